// A host that releases its last layer while the process exits: the object
// that owns the layer was built before the plugin was loaded, so its
// destructor runs after the plugin library's own static destructors. The
// release must still be recognised and succeed. Exits 0 when it does, 1 with
// one line on standard error when any step fails.
#include "ffgl/FFGL.h"
#include "host/GlContext.h"
#include "host/PluginLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "late release host: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Built during this executable's static initialisation, long before main
// loads the plugin; destroyed in the reverse order, after the plugin's
// statics are gone.
struct Layer {
  const host::PluginLibrary* library = nullptr;
  FFInstanceID instance = nullptr;
  ~Layer() {
    if (instance == nullptr) {
      return;
    }
    const FFResult released = library->call(FF_DEINSTANTIATE_GL, FFUInt32{0}, instance).UIntValue;
    if (released != FF_SUCCESS) {
      fail("releasing the layer at exit answered " + std::to_string(released));
    }
    std::fprintf(stderr, "late release host: released at exit\n");
  }
} layer;

} // namespace

int main() {
  std::string error;
  auto context = host::GlContext::create(error);
  if (!context) {
    fail("no OpenGL context: " + error);
  }
  // Kept loaded until the process ends, as a host keeps its plugins.
  const host::PluginLibrary* library =
      host::PluginLibrary::load(MORVANTA_PLUGIN_PATH, error).release();
  if (library == nullptr) {
    fail(error);
  }
  if (library->call(FF_INITIALISE_V2, FFUInt32{0}).UIntValue != FF_SUCCESS) {
    fail("initialise failed");
  }
  const FFGLViewportStruct viewport{0, 0, 64, 64};
  const FFMixed instance = library->call(FF_INSTANTIATE_GL, &viewport);
  if (instance.UIntValue == FF_FAIL || instance.PointerValue == nullptr) {
    fail("instantiate failed");
  }
  layer.library = library;
  layer.instance = instance.PointerValue;
  // The host's context is gone before its layers are released.
  context.reset();
  return 0;
}
