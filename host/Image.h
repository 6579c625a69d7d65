// A picture in memory: linear RGBA floats, row 0 at the bottom (OpenGL's texel
// order), so texel (x, y) of a texture made from it is at(x, y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> rgba; // width * height * 4

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0.0f) {}
  float* at(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
  const float* at(int x, int y) const {
    return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  }
};

// The same picture as 8-bit RGBA, rows in the same order: what files, ffmpeg's
// raw frames and RGBA8 textures hold, at a quarter of Image's memory, so a
// picture that goes from a file through the plugin to a file is never widened.
struct Rgba8Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba; // width * height * 4

  Rgba8Image() = default;
  Rgba8Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}
  std::uint8_t* row(int y) { return &rgba[static_cast<std::size_t>(y) * width * 4]; }
  const std::uint8_t* row(int y) const { return &rgba[static_cast<std::size_t>(y) * width * 4]; }
};

// The largest side an OpenGL 4.1 driver promises a texture (and so the
// largest picture worth loading).
inline constexpr int MAX_IMAGE_SIDE = 16384;

// PNG and JPEG stills. Loading converts to RGBA (grey, RGB and CMYK get alpha
// 1) with values c / 255; saving writes 8-bit RGBA PNG (rounded, clamped). On
// failure they answer false / an empty image with a one-line reason in
// `error`. A file whose header declares more than `maxSide` pixels a side, or
// more pixels than its bytes could hold (truncated), is refused before its
// pixels are allocated; so is a file that ends before its pixels do.
Image loadImage(const std::string& path, std::string& error, int maxSide = MAX_IMAGE_SIDE);
bool savePng(const Image& image, const std::string& path, std::string& error);
// The same at 8 bits: 16-bit PNGs are rounded to 8 bits on loading.
Rgba8Image loadImageRgba8(const std::string& path, std::string& error,
                          int maxSide = MAX_IMAGE_SIDE);
bool savePngRgba8(const Rgba8Image& image, const std::string& path, std::string& error);

} // namespace host
