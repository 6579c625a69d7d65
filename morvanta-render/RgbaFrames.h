// Between ffmpeg's raw frames (8-bit RGBA, top row first) and the host
// library's pictures (float RGBA in 0..1, bottom row first, as OpenGL stores
// texels).
#pragma once

#include "host/Image.h"

#include <cstdint>
#include <vector>

namespace render {

void imageFromRgba8(const std::vector<std::uint8_t>& rgba, int width, int height,
                    host::Image& image);
// Values are clamped to 0..1 and rounded to the nearest of 256 levels.
void rgba8FromImage(const host::Image& image, std::vector<std::uint8_t>& rgba);

} // namespace render
