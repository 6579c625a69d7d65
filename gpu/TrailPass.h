// The echo trail pass: the smear of a large window drawn at reduced
// resolution into the shared record's echo trail texture before the main pass.
#pragma once

#include "gpu/FrameMath.h"

#include <cstdint>

namespace morvanta {

struct ContextResources;

struct TrailPassInput {
  PixelRect rect;
  std::int32_t vpX = 0, vpY = 0, W = 0, H = 0;
  MaxUV maxUV;
  std::uint32_t inputTexture = 0;
  std::uint32_t hostFramebuffer = 0;
};

// Draws the trail and answers its size, or answers false; in both outcomes the
// host framebuffer is bound and the viewport is (vpX, vpY, W, H) on return.
bool runTrailPass(ContextResources& resources, const ParamValues& values,
                  const TrailPassInput& input, TrailSize& used);

} // namespace morvanta
