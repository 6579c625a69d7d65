// A host that makes its own OpenGL context with EGL and never starts GLEW, so
// the plugin's GLEW start is the only one in the process. The host first
// instantiates with no context current, which must fail, and then with its
// context current, which must start GLEW after all and succeed (a start
// wrongly remembered as done would leave GLEW's entry points null, and the
// plugin would crash on its first GL call). Exits 0 when both go as they
// should, 1 with one line on standard error otherwise.
#include "ffgl/FFGL.h"
#include "host/PluginLibrary.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "GLEW retry host: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// A surfaceless OpenGL 4.1 core context, made and left not current.
EGLContext makeContext(EGLDisplay& display) {
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) {
    fail("no eglGetPlatformDisplayEXT");
  }
  display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) ||
      !eglBindAPI(EGL_OPENGL_API)) {
    fail("no surfaceless EGL display");
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                               4,
                               EGL_CONTEXT_MINOR_VERSION,
                               1,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};
  const EGLContext context =
      eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    fail("cannot make an OpenGL 4.1 context");
  }
  return context;
}

} // namespace

int main() {
  std::string error;
  const auto library = host::PluginLibrary::load(MORVANTA_PLUGIN_PATH, error);
  if (!library) {
    fail(error);
  }
  if (library->call(FF_INITIALISE_V2, FFUInt32{0}).UIntValue != FF_SUCCESS) {
    fail("initialise failed");
  }
  EGLDisplay display = EGL_NO_DISPLAY;
  const EGLContext context = makeContext(display);
  const FFGLViewportStruct viewport{0, 0, 64, 64};
  const FFMixed without = library->call(FF_INSTANTIATE_GL, &viewport);
  if (without.UIntValue != FF_FAIL) {
    fail("instantiate with no context current did not fail");
  }
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    fail("cannot make the context current");
  }
  const FFMixed with = library->call(FF_INSTANTIATE_GL, &viewport);
  if (with.UIntValue == FF_FAIL || with.PointerValue == nullptr) {
    fail("instantiate with a context current failed after one without");
  }
  if (library->call(FF_DEINSTANTIATE_GL, FFUInt32{0}, with.PointerValue).UIntValue != FF_SUCCESS) {
    fail("deinstantiate failed");
  }
  library->call(FF_DEINITIALISE, FFUInt32{0});
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  return 0;
}
