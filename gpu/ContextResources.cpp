// Placeholder until the per-context registry lands: instances attach to nothing.
#include "gpu/ContextResources.h"
#include "plugin/Morvanta.h"

namespace morvanta {
FFResult attach(Morvanta& instance, const FFGLViewportStruct& viewport) {
  instance.setViewport(viewport);
  return FF_SUCCESS;
}
FFResult detach(Morvanta& instance) {
  instance.setResources(nullptr);
  return FF_SUCCESS;
}
} // namespace morvanta
