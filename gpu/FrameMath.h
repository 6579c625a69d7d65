// The frame's arithmetic, kept free of OpenGL so it can be tested on tables
// of cases: the window's pixel rectangle, the echo mode, the picture's share
// of its texture and the trail pass's sizes.
#pragma once

#include "params/ParamTable.h"

#include <array>
#include <cstdint>

namespace morvanta {

inline constexpr std::int64_t TRAIL_AREA_THRESHOLD = 2560 * 1440; // 3686400 pixels
inline constexpr std::int64_t TRAIL_TEXEL_BUDGET = 1105920;       // 0.3 of the threshold
inline constexpr std::int64_t ECHO_TARGET_AREA_CAP = 4 * TRAIL_TEXEL_BUDGET;
inline constexpr float SMEAR_THRESHOLD = 0.001f;

enum class EchoMode : int { None = 0, Inline = 1, Trail = 2 };

// Pixels x0 <= x < x1, y0 <= y < y1 of the viewport, origin lower-left.
struct PixelRect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::int64_t area() const {
    return static_cast<std::int64_t>(x1 - x0) * static_cast<std::int64_t>(y1 - y0);
  }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The window widened outward to whole pixels (single precision, as the
// shaders see it) and clipped to a W x H viewport; the whole viewport when
// fullFrame is on.
PixelRect windowPixelRect(const ParamValues& values, std::int32_t W, std::int32_t H);

// The part of a W x H viewport the main program can paint differently from
// the clear: the window rectangle united with the outline's band when the
// outline is drawn (its centre line at the pads, half its thickness and the
// anti-aliasing ramp on either side), a pixel of margin around each for the
// shader's rounding, clipped to the viewport. Every pixel outside it is the
// background colour, which the clear has already written.
PixelRect shadedBox(const ParamValues& values, const PixelRect& window, std::int32_t W,
                    std::int32_t H);

// The echo mode before the trail pass: None, Inline, or Trail meaning "try the
// trail pass" (which falls back to Inline on failure).
EchoMode chooseEchoMode(const ParamValues& values, const PixelRect& rect);

// Share of the texture the picture fills; a hardware size of 0 counts as the
// picture's own size, never a division by zero.
struct MaxUV {
  float x = 1.0f, y = 1.0f;
};
MaxUV pictureMaxUV(std::uint32_t width, std::uint32_t height, std::uint32_t hardwareWidth,
                   std::uint32_t hardwareHeight);

struct TrailSize {
  std::int32_t J = 0, K = 0;
  friend bool operator==(const TrailSize&, const TrailSize&) = default;
};
// Texels of the trail for a window of that many pixels across and up, each
// side clamped to 1..maxTextureSize.
TrailSize trailSize(std::int64_t windowWidth, std::int64_t windowHeight,
                    std::int32_t maxTextureSize);

struct TextureSize {
  std::int32_t width = 0, height = 0;
  friend bool operator==(const TextureSize&, const TextureSize&) = default;
};
// Size to allocate for a trail that does not fit the current texture (0 x 0
// when none): rounded up to multiples of 64, grown to cover the old size while
// the area stays within ECHO_TARGET_AREA_CAP, each side at most maxTextureSize.
TextureSize echoTargetSize(TrailSize need, TextureSize current, std::int32_t maxTextureSize);
// Whether a trail fits the allocated texture as it is.
bool trailFits(TrailSize need, TextureSize current);

struct Vec4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
  friend bool operator==(const Vec4&, const Vec4&) = default;
};
// fxRect of the trail program: the rectangle in output-normalised units.
Vec4 trailRectUniform(const PixelRect& rect, std::int32_t W, std::int32_t H);
// fxEchoMap of the main program: the rectangle's lower-left corner and trail
// texels per output pixel, the quotients taken in double precision.
Vec4 echoMapUniform(const PixelRect& rect, TrailSize used);
// fxEchoSize of the main program: texels in use and the reciprocals of the
// allocated size.
Vec4 echoSizeUniform(TrailSize used, TextureSize allocated);

} // namespace morvanta
