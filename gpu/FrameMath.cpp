#include "gpu/FrameMath.h"

#include <algorithm>
#include <cmath>

namespace morvanta {

namespace {

// A whole number held in a float, limited to 0..limit before it becomes an
// integer: a window reaching far past the viewport must not overflow the
// conversion. Written so that NaN, and any value on a viewport of negative
// size, lands on 0 (an empty rectangle).
std::int32_t clampToExtent(float wholeNumber, std::int32_t limit) {
  const double value = wholeNumber;
  if (!(value > 0.0) || limit <= 0) {
    return 0;
  }
  if (value >= static_cast<double>(limit)) {
    return limit;
  }
  return static_cast<std::int32_t>(value);
}

// A side of the trail, in texels: at least 1, at most the largest texture side.
std::int32_t clampTrailSide(double texels, std::int32_t maxTextureSize) {
  if (!(texels >= 1.0)) {
    return 1;
  }
  if (texels >= static_cast<double>(maxTextureSize)) {
    return maxTextureSize;
  }
  return static_cast<std::int32_t>(texels);
}

std::int32_t roundUpToGranule(std::int32_t texels) {
  constexpr std::int64_t granule = 64;
  const std::int64_t rounded = (static_cast<std::int64_t>(texels) + granule - 1) & ~(granule - 1);
  return static_cast<std::int32_t>(std::min<std::int64_t>(rounded, INT32_MAX));
}

} // namespace

PixelRect windowPixelRect(const ParamValues& values, std::int32_t W, std::int32_t H) {
  if (values[IDX_FULL_FRAME] > 0.5f) {
    return {0, 0, W, H};
  }
  // Single precision throughout: the shaders place the window with float
  // arithmetic, and the rectangle must cover exactly the pixels they treat as
  // inside. Double precision would give a different edge pixel (1537 instead
  // of 1536 for the default window on 1920 x 1080).
  const float fW = static_cast<float>(W);
  const float fH = static_cast<float>(H);
  const float windowX = values[IDX_WINDOW_X];
  const float windowY = values[IDX_WINDOW_Y];
  const float halfWidth = values[IDX_WINDOW_WIDTH] * 0.5f;
  const float halfHeight = values[IDX_WINDOW_HEIGHT] * 0.5f;
  const float xMin = (windowX - halfWidth) * fW;
  const float xMax = (windowX + halfWidth) * fW;
  const float yMin = (windowY - halfHeight) * fH;
  const float yMax = (windowY + halfHeight) * fH;
  return {clampToExtent(std::floor(xMin), W), clampToExtent(std::floor(yMin), H),
          clampToExtent(std::ceil(xMax), W), clampToExtent(std::ceil(yMax), H)};
}

PixelRect shadedBox(const ParamValues& values, const PixelRect& window, std::int32_t W,
                    std::int32_t H) {
  if (W <= 0 || H <= 0) {
    return {};
  }
  const bool fullFrame = values[IDX_FULL_FRAME] > 0.5f;
  // Extents in pixel coordinates of the viewport, unclipped until the end.
  double x0 = window.x0, y0 = window.y0, x1 = window.x1, y1 = window.y1;
  bool any = !window.empty();
  if (values[IDX_SHOW_FRAME] > 0.5f && !fullFrame && values[IDX_FRAME_THICKNESS] > 0.0f) {
    // Where the program draws the outline: a band of thickness t (at least a
    // pixel) centred on the window's border pushed out by the pads, with a
    // 0.75-pixel ramp on either side.
    const double fW = W, fH = H;
    const double halfWidth = values[IDX_WINDOW_WIDTH] * 0.5 + values[IDX_FRAME_PAD_X];
    const double halfHeight = values[IDX_WINDOW_HEIGHT] * 0.5 + values[IDX_FRAME_PAD_Y];
    const double thickness = std::max(static_cast<double>(values[IDX_FRAME_THICKNESS]) * fH, 1.0);
    const double reach = thickness * 0.5 + 0.75;
    const double bx0 = std::floor((values[IDX_WINDOW_X] - halfWidth) * fW - reach);
    const double bx1 = std::ceil((values[IDX_WINDOW_X] + halfWidth) * fW + reach);
    const double by0 = std::floor((values[IDX_WINDOW_Y] - halfHeight) * fH - reach);
    const double by1 = std::ceil((values[IDX_WINDOW_Y] + halfHeight) * fH + reach);
    if (any) {
      x0 = std::min(x0, bx0);
      y0 = std::min(y0, by0);
      x1 = std::max(x1, bx1);
      y1 = std::max(y1, by1);
    } else {
      x0 = bx0, y0 = by0, x1 = bx1, y1 = by1;
      any = true;
    }
  }
  if (!any) {
    return {};
  }
  const auto clip = [](double value, std::int32_t limit) {
    return static_cast<std::int32_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
  };
  PixelRect box{clip(x0 - 1.0, W), clip(y0 - 1.0, H), clip(x1 + 1.0, W), clip(y1 + 1.0, H)};
  if (box.empty()) {
    return {};
  }
  return box;
}

EchoMode chooseEchoMode(const ParamValues& values, const PixelRect& rect) {
  if (rect.empty()) {
    return EchoMode::None;
  }
  if (values[IDX_ECHO_AMOUNT] <= 0.0f) {
    return EchoMode::None;
  }
  if (values[IDX_ECHO_COLOR + 3] <= 0.0f) { // the echo colour's alpha
    return EchoMode::None;
  }
  if (values[IDX_ECHO_SMEAR] <= SMEAR_THRESHOLD) {
    return EchoMode::Inline;
  }
  if (rect.area() <= TRAIL_AREA_THRESHOLD) {
    return EchoMode::Inline;
  }
  return EchoMode::Trail;
}

MaxUV pictureMaxUV(std::uint32_t width, std::uint32_t height, std::uint32_t hardwareWidth,
                   std::uint32_t hardwareHeight) {
  MaxUV maxUV;
  if (hardwareWidth != 0) {
    maxUV.x = static_cast<float>(width) / static_cast<float>(hardwareWidth);
  }
  if (hardwareHeight != 0) {
    maxUV.y = static_cast<float>(height) / static_cast<float>(hardwareHeight);
  }
  return maxUV;
}

TrailSize trailSize(std::int64_t windowWidth, std::int64_t windowHeight,
                    std::int32_t maxTextureSize) {
  const double width = static_cast<double>(windowWidth);
  const double height = static_cast<double>(windowHeight);
  // The same scale on both axes keeps the window's aspect; the product comes
  // to about the budget whatever the window's size.
  const double scale = std::sqrt(static_cast<double>(TRAIL_TEXEL_BUDGET) / (width * height));
  return {clampTrailSide(std::ceil(width * scale), maxTextureSize),
          clampTrailSide(std::ceil(height * scale), maxTextureSize)};
}

bool trailFits(TrailSize need, TextureSize current) {
  return current.width > 0 && current.height > 0 && need.J <= current.width &&
         need.K <= current.height;
}

TextureSize echoTargetSize(TrailSize need, TextureSize current, std::int32_t maxTextureSize) {
  const std::int32_t roundedWidth = roundUpToGranule(need.J);
  const std::int32_t roundedHeight = roundUpToGranule(need.K);
  const std::int32_t grownWidth = std::max(roundedWidth, current.width);
  const std::int32_t grownHeight = std::max(roundedHeight, current.height);
  // Growing to cover both the old and the new need lets windows of changing
  // shape share one allocation; past the cap that would waste memory, so the
  // texture then gets only what this trail needs.
  TextureSize size{roundedWidth, roundedHeight};
  if (static_cast<std::int64_t>(grownWidth) * static_cast<std::int64_t>(grownHeight) <=
      ECHO_TARGET_AREA_CAP) {
    size = {grownWidth, grownHeight};
  }
  size.width = std::min(size.width, maxTextureSize);
  size.height = std::min(size.height, maxTextureSize);
  return size;
}

Vec4 trailRectUniform(const PixelRect& rect, std::int32_t W, std::int32_t H) {
  const float fW = static_cast<float>(W);
  const float fH = static_cast<float>(H);
  return {static_cast<float>(rect.x0) / fW, static_cast<float>(rect.y0) / fH,
          static_cast<float>(rect.x1) / fW, static_cast<float>(rect.y1) / fH};
}

Vec4 echoMapUniform(const PixelRect& rect, TrailSize used) {
  const double texelsPerPixelX =
      static_cast<double>(used.J) / static_cast<double>(rect.x1 - rect.x0);
  const double texelsPerPixelY =
      static_cast<double>(used.K) / static_cast<double>(rect.y1 - rect.y0);
  return {static_cast<float>(rect.x0), static_cast<float>(rect.y0),
          static_cast<float>(texelsPerPixelX), static_cast<float>(texelsPerPixelY)};
}

Vec4 echoSizeUniform(TrailSize used, TextureSize allocated) {
  return {static_cast<float>(used.J), static_cast<float>(used.K),
          1.0f / static_cast<float>(allocated.width), 1.0f / static_cast<float>(allocated.height)};
}

} // namespace morvanta
