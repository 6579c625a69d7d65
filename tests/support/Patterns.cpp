/*
 * Fills images texel by texel from plain formulas, so a test can work out the expected value at
 * any position. Nothing is random or kept between calls.
 */
#include "tests/support/Patterns.h"

#include <cmath>

namespace support {

using host::Image;

namespace {

void setTexel(Image& image, int x, int y, float r, float g, float b, float a) {
  float* texel = image.at(x, y);
  texel[0] = r;
  texel[1] = g;
  texel[2] = b;
  texel[3] = a;
}

} // namespace

Image makeSolid(int width, int height, float r, float g, float b, float a) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      setTexel(image, x, y, r, g, b, a);
    }
  }
  return image;
}

Image makeGradient(int width, int height) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // At width 4, red is 0.125, 0.375, 0.625 and 0.875: the half-texel offset keeps it off 0 and
      // 1.
      setTexel(image, x, y, (static_cast<float>(x) + 0.5f) / static_cast<float>(width),
               (static_cast<float>(y) + 0.5f) / static_cast<float>(height), 0.5f, 1.0f);
    }
  }
  return image;
}

Image makeWaves(int width, int height) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
      // The product of sine and cosine lies within -1 to 1, so wave stays within 0 to 1.
      const float wave = 0.5f + 0.5f * std::sin(20.0f * u) * std::cos(14.0f * v);
      setTexel(image, x, y, wave, 0.5f * (u + v), 1.0f - wave * v, 1.0f);
    }
  }
  return image;
}

Image makeChecker(int width, int height, int cell, float dark, float light) {
  Image image(width, height);
  // A cell of 0 would divide by zero below.
  cell = cell < 1 ? 1 : cell;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // With cell 2, texel (3, 0) sums to 1 + 0, odd and light; (3, 2) sums to 1 + 1, even and
      // dark.
      const float value = ((x / cell + y / cell) % 2 == 0) ? dark : light;
      setTexel(image, x, y, value, value, value, 1.0f);
    }
  }
  return image;
}

Image makeDisc(int width, int height, float cx, float cy, float radius, float ground, float disc) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float dx = static_cast<float>(x) - cx;
      const float dy = static_cast<float>(y) - cy;
      // Squared distances avoid a root, and the rim counts as disc: with radius 2 around (5, 5),
      // texel (7, 5) gives 4 <= 4.
      const float value = dx * dx + dy * dy <= radius * radius ? disc : ground;
      setTexel(image, x, y, value, value, value, 1.0f);
    }
  }
  return image;
}

} // namespace support
