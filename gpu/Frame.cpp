// Placeholder until frame rendering lands.
#include "gpu/Frame.h"

namespace morvanta {
FFResult processFrame(Morvanta&, const ProcessOpenGLStruct&) { return FF_FAIL; }
void uploadParamUniforms(const std::array<float, PARAM_COUNT>&,
                         const std::array<std::int32_t, PARAM_COUNT>&) {}
} // namespace morvanta
