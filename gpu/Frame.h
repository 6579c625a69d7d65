// One output frame of an instance: the trail pass when the window is large,
// then the main pass over the host's viewport.
#pragma once

#include "ffgl/FFGL.h"
#include "params/ParamTable.h"

#include <cstdint>

namespace morvanta {

struct ContextResources;

// Draws one frame of an instance attached to `resources` (null: refused) with
// its parameter values, into its viewport of the host's framebuffer.
FFResult processFrame(ContextResources* resources, const ParamValues& values,
                      const FFGLViewportStruct& viewport, const ProcessOpenGLStruct& process);

} // namespace morvanta
