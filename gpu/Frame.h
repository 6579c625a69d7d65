// One output frame of an instance: the trail pass when the window is large,
// then the main pass over the host's viewport.
#pragma once

#include "ffgl/FFGL.h"
#include "plugin/ParamSpecs.h"

#include <array>
#include <cstdint>

namespace morvanta {

struct ContextResources;

// Draws one frame of an instance attached to `resources` (null: refused) with
// its parameter values, into its viewport of the host's framebuffer.
FFResult processFrame(ContextResources* resources, const ParamValues& values,
                      const FFGLViewportStruct& viewport, const ProcessOpenGLStruct& process);

// Sets the parameter uniforms of the program in use; a location below 0 is
// skipped, a colour travels as one vec4 at its red row's location.
void uploadParamUniforms(const std::array<float, PARAM_COUNT>& values,
                         const std::array<std::int32_t, PARAM_COUNT>& locations);

} // namespace morvanta
