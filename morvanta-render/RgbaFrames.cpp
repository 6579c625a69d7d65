/*
 * Converts pixels both ways, turning bytes into floats and the row order upside down; alpha is
 * scaled like the colours. Rows are walked as one run of width * 4 values.
 */
#include "morvanta-render/RgbaFrames.h"

#include <algorithm>

namespace render {

void imageFromRgba8(const std::vector<std::uint8_t>& rgba, int width, int height,
                    host::Image& image) {
  // An image already of this size is reused, so its pixels are overwritten in place frame after
  // frame.
  if (image.width != width || image.height != height) {
    image = host::Image(width, height);
  }
  const std::size_t rowFloats = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    // At height 1080, y = 0 reads row 1079.
    const std::uint8_t* from = &rgba[static_cast<std::size_t>(height - 1 - y) * rowFloats];
    float* to = image.at(0, y);
    for (std::size_t i = 0; i < rowFloats; ++i) {
      to[i] = static_cast<float>(from[i]) / 255.0f;
    }
  }
}

void rgba8FromImage(const host::Image& image, std::vector<std::uint8_t>& rgba) {
  const std::size_t rowFloats = static_cast<std::size_t>(image.width) * 4;
  rgba.resize(rowFloats * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    const float* from = image.at(0, y);
    std::uint8_t* to = &rgba[static_cast<std::size_t>(image.height - 1 - y) * rowFloats];
    for (std::size_t i = 0; i < rowFloats; ++i) {
      // Written so that NaN lands on 0 instead of in an undefined cast.
      const float v = from[i] > 0.0f ? std::min(from[i], 1.0f) : 0.0f;
      // Adding 0.5 makes the truncating cast round: 0.5 gives 128.0, so 128; 1.0 gives 255.5, so
      // 255.
      to[i] = static_cast<std::uint8_t>(v * 255.0f + 0.5f);
    }
  }
}

} // namespace render
