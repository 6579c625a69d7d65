// Checks of the CPU reference itself, limited to what the render tests rely on
// and could not notice on their own: the texture and half-float emulation, and
// cases where the programs' result is known without running them.
#include "tests/reference/Reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using reference::EchoMode;
using reference::InputTexture;
using reference::MainProgram;
using reference::Params;
using reference::PixelRect;
using reference::Vec2;
using reference::Vec4;

float& param(Params& values, const char* name) {
  return values[morvanta::findParamIndex(name)];
}

// A smooth picture of w x h texels in the lower-left corner of a texture of
// hwW x hwH texels; the padding holds `padding` in every channel.
host::Image picture(int w, int h, int hwW, int hwH, float padding) {
  host::Image image(hwW, hwH);
  for (int y = 0; y < hwH; ++y) {
    for (int x = 0; x < hwW; ++x) {
      float* p = image.at(x, y);
      if (x >= w || y >= h) {
        p[0] = p[1] = p[2] = p[3] = padding;
        continue;
      }
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
      p[0] = 0.5f + 0.5f * std::sin(6.0f * u + 1.0f);
      p[1] = 0.5f + 0.5f * std::cos(5.0f * v);
      p[2] = u * v;
      p[3] = 1.0f;
    }
  }
  return image;
}

void expectNear(const Vec4& actual, const Vec4& expected, float tolerance) {
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(actual[c], expected[c], tolerance) << "channel " << c;
  }
}

TEST(ReferenceSampling, LinearFilterAndEdgeClampAsOpenGL) {
  // Texel (x, y) holds x + 10 y in every channel.
  host::Image texture(4, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      float* p = texture.at(x, y);
      p[0] = p[1] = p[2] = p[3] = static_cast<float>(x + 10 * y);
    }
  }
  struct Case {
    Vec2 coord;
    float expected;
  };
  const Case cases[] = {
      {{0.125f, 0.25f}, 0.0f},  // centre of texel (0, 0)
      {{0.625f, 0.75f}, 12.0f}, // centre of texel (2, 1)
      {{0.25f, 0.25f}, 0.5f},   // halfway between texels 0 and 1
      {{0.25f, 0.5f}, 5.5f},    // between four texels
      {{0.0f, 0.0f}, 0.0f},     // the corner clamps to the edge texel
      {{1.0f, 1.0f}, 13.0f},    // likewise at the far corner
      {{-3.0f, 0.75f}, 10.0f},  // far outside: the edge texel of that row
      {{0.9375f, 0.25f}, 3.0f}, // beyond the last centre: no wrap to texel 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at (" << c.coord.x << ", " << c.coord.y << ")");
    EXPECT_FLOAT_EQ(reference::sampleLinear(texture, c.coord).x, c.expected);
  }
}

TEST(ReferenceHalf, RoundsAsAnRgba16fTextureStores) {
  using reference::HalfRounding;
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    float nearest;
    float towardZero;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f},
      {1.0f / 3.0f, 0.333251953125f, 0.333251953125f},
      {5.0f / 6.0f, 0.83349609375f, 0.8330078125f},
      {1.0f + 0x1p-11f, 1.0f, 1.0f},                          // a tie stays on the even 1.0
      {1.0f + 3 * 0x1p-11f, 1.0f + 0x1p-9f, 1.0f + 0x1p-10f}, // a tie goes up to the even step
      {0x1p-25f, 0.0f, 0.0f},                                 // a tie below the smallest subnormal
      {3 * 0x1p-25f, 0x1p-23f, 0x1p-24f},                     // a subnormal tie
      {-0.1f, -0.0999755859375f, -0.0999755859375f},
      {-0.5002451f, -0.50048828125f, -0.5f},
      {65519.0f, 65504.0f, 65504.0f},
      {65520.0f, inf, 65504.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reference::roundToHalf(c.in, HalfRounding::NearestEven), c.nearest) << c.in;
    EXPECT_EQ(reference::roundToHalf(c.in, HalfRounding::TowardZero), c.towardZero) << c.in;
  }
}

TEST(ReferenceHash, StaysInZeroToOne) {
  // The hash is only ever called with integer positions: pixel indices up to
  // the largest outputs, and texel indices offset by (41, 289).
  for (int y = 0; y < 8192; y += 37) {
    for (int x = 0; x < 8192; x += 29) {
      for (const Vec2 p : {Vec2{static_cast<float>(x), static_cast<float>(y)},
                           Vec2{static_cast<float>(x) + 41.0f, static_cast<float>(y) + 289.0f}}) {
        const float h = reference::hash12(p);
        ASSERT_GE(h, 0.0f) << "at " << p.x << ", " << p.y;
        ASSERT_LT(h, 1.0f) << "at " << p.x << ", " << p.y;
      }
    }
  }
}

TEST(ReferenceMain, KnownColorsOutsideTheWindowAndOutsideThePicture) {
  const host::Image image = picture(64, 48, 64, 48, 0.0f);
  const InputTexture input{&image, {1.0f, 1.0f}};
  const Params defaults = reference::defaultParams();

  // Outside the window (default window, pixel (0, 0) of 96 x 64), without the
  // outline: the background alone.
  for (const bool black : {false, true}) {
    Params values = defaults;
    param(values, "showFrame") = 0.0f;
    param(values, "blackBackground") = black ? 1.0f : 0.0f;
    const MainProgram program(values, input, 96, 64, EchoMode::Inline);
    expectNear(program.pixel(0, 0), Vec4{0.0f, 0.0f, 0.0f, black ? 1.0f : 0.0f}, 0.0f);
  }

  // faceX 0 puts the left part of the face outside the picture: a transparent
  // black sample, graded to the shadow colour at the default tone settings.
  Params values = defaults;
  param(values, "faceX") = 0.0f;
  const MainProgram program(values, input, 96, 64, EchoMode::None);
  // Window x from 0.2 to 0.8 of 96 pixels, the face anchor at 0.3 of it.
  const std::uint32_t shadow = morvanta::findParamIndex("shadowColor");
  const Vec4 shadowColor{values[shadow], values[shadow + 1], values[shadow + 2], 1.0f};
  expectNear(program.pixel(22, 32), shadowColor, 1e-6f); // through the screen blend
}

TEST(ReferenceMain, NoEchoAmountOrNoEchoAlphaLeavesTheFace) {
  const host::Image image = picture(64, 48, 64, 48, 0.0f);
  const InputTexture input{&image, {1.0f, 1.0f}};
  for (const char* silencer : {"echoAmount", "echoColor+3"}) {
    SCOPED_TRACE(silencer);
    Params values = reference::defaultParams();
    if (std::string(silencer) == "echoAmount") {
      param(values, "echoAmount") = 0.0f;
    } else {
      values[morvanta::findParamIndex("echoColor") + 3] = 0.0f;
    }
    param(values, "echoThreshold") = 0.0f; // a strong echo wherever it would show
    const host::Image silent = reference::renderMain(values, input, 48, 32, EchoMode::Inline);
    const host::Image face = reference::renderMain(values, input, 48, 32, EchoMode::None);
    EXPECT_EQ(silent.rgba, face.rgba);
  }
}

TEST(ReferenceMain, PaddedTextureFramesTheFaceAsATightOne) {
  // The picture fills 40 x 30 of a 64 x 32 texture whose padding is far out of
  // range; sampled through maxUV the face must not see it. The face and echo
  // are kept away from the picture's edges, where the filter would reach into
  // the padding.
  const host::Image tight = picture(40, 30, 40, 30, 0.0f);
  const host::Image padded = picture(40, 30, 64, 32, 100.0f);
  Params values = reference::defaultParams();
  param(values, "faceSize") = 0.2f;
  param(values, "echoX") = 0.0f;
  param(values, "echoStretch") = 0.0f;
  param(values, "echoScale") = 1.0f;
  const host::Image a =
      reference::renderMain(values, {&tight, {1.0f, 1.0f}}, 48, 32, EchoMode::Inline);
  const host::Image b = reference::renderMain(values, {&padded, {40.0f / 64.0f, 30.0f / 32.0f}}, 48,
                                              32, EchoMode::Inline);
  EXPECT_EQ(a.rgba, b.rgba);
}

// A trail that makes every key reach 1: a white picture, no threshold.
Params brightTrailParams() {
  Params values = reference::defaultParams();
  param(values, "echoThreshold") = 0.0f;
  param(values, "contrast") = 3.0f;
  param(values, "brightness") = 0.5f;
  param(values, "blackCut") = 0.0f;
  param(values, "echoSmear") = 1.0f;
  param(values, "fullFrame") = 1.0f;
  return values;
}

TEST(ReferenceTrail, StoredValuesLieBetweenZeroAndFiveSixths) {
  const host::Image white = [] {
    host::Image image(32, 32);
    for (float& v : image.rgba) {
      v = 1.0f;
    }
    return image;
  }();
  const host::Image textured = picture(32, 32, 32, 32, 0.0f);
  const float top = reference::roundToHalf(5.0f / 6.0f); // 5/6 as a half stores it
  for (const host::Image* image : {&white, &textured}) {
    for (const float smear : {0.0f, 1.0f}) {
      Params values = brightTrailParams();
      param(values, "echoSmear") = smear;
      const reference::Trail trail = reference::renderTrail(
          values, {image, {1.0f, 1.0f}}, 64, 48, PixelRect{0, 0, 64, 48}, 20, 15, 64, 64);
      float highest = 0.0f;
      for (const float v : trail.texture.rgba) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, top);
        highest = std::max(highest, v);
      }
      if (image == &white) {
        EXPECT_GT(highest, 0.7f) << "the bright case should come close to the bound";
      }
    }
  }
}

TEST(ReferenceTrail, DitherBelowThresholdStoresOneTrailInAllChannels) {
  const host::Image image = picture(32, 32, 32, 32, 0.0f);
  struct Case {
    float dither;
    bool channelsEqual;
  };
  for (const Case c : {Case{0.0f, true}, Case{0.0004f, true}, Case{0.5f, false}}) {
    SCOPED_TRACE(testing::Message() << "echoDither " << c.dither);
    Params values = reference::defaultParams();
    param(values, "fullFrame") = 1.0f;
    param(values, "echoThreshold") = 0.0f;
    param(values, "echoDither") = c.dither;
    const reference::Trail trail = reference::renderTrail(values, {&image, {1.0f, 1.0f}}, 64, 48,
                                                          PixelRect{0, 0, 64, 48}, 32, 24, 64, 64);
    bool allEqual = true;
    for (int j = 0; j < trail.K; ++j) {
      for (int i = 0; i < trail.J; ++i) {
        const float* t = trail.texture.at(i, j);
        allEqual = allEqual && t[0] == t[1] && t[1] == t[2] && t[2] == t[3];
      }
    }
    EXPECT_EQ(allEqual, c.channelsEqual);
  }
}

TEST(ReferenceTrail, FullResolutionTrailWithoutDitherMatchesTheInlineSmear) {
  // With a trail texel on every output pixel and no dither, the trail lookup
  // and the inline smear compute the same echo, up to the half rounding of the
  // stored trail. This ties the trail mapping, fxEchoMap, fxEchoSize and the
  // lookup together.
  const host::Image image = picture(64, 48, 64, 48, 0.0f);
  const int W = 80;
  const int H = 60;
  for (const bool fullFrame : {true, false}) {
    SCOPED_TRACE(fullFrame ? "full frame" : "window");
    Params values = reference::defaultParams();
    param(values, "fullFrame") = fullFrame ? 1.0f : 0.0f;
    param(values, "echoDither") = 0.0f;
    param(values, "echoThreshold") = 0.1f;
    param(values, "showFrame") = 0.0f;
    // The window widened outward to whole pixels, as the frame does.
    PixelRect rect{0, 0, W, H};
    if (!fullFrame) {
      const float x = param(values, "windowX"), y = param(values, "windowY");
      const float w = param(values, "windowWidth"), h = param(values, "windowHeight");
      rect = {static_cast<int>(std::floor((x - w * 0.5f) * W)),
              static_cast<int>(std::floor((y - h * 0.5f) * H)),
              static_cast<int>(std::ceil((x + w * 0.5f) * W)),
              static_cast<int>(std::ceil((y + h * 0.5f) * H))};
    }
    const int J = rect.x1 - rect.x0;
    const int K = rect.y1 - rect.y0;
    const InputTexture input{&image, {1.0f, 1.0f}};
    const reference::Trail trail = reference::renderTrail(values, input, W, H, rect, J, K, 128, 64);
    const host::Image viaTrail =
        reference::renderMain(values, input, W, H, EchoMode::Trail, &trail);
    const host::Image inlineSmear = reference::renderMain(values, input, W, H, EchoMode::Inline);
    float largest = 0.0f;
    for (std::size_t i = 0; i < viaTrail.rgba.size(); ++i) {
      largest = std::max(largest, std::fabs(viaTrail.rgba[i] - inlineSmear.rgba[i]));
    }
    EXPECT_LT(largest, 2e-3f);
    // And the echo is really there: the two differ from the echo-free face.
    const host::Image face = reference::renderMain(values, input, W, H, EchoMode::None);
    EXPECT_NE(face.rgba, inlineSmear.rgba);
  }
}

} // namespace
