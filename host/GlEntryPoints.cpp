#include "host/GlEntryPoints.h"

#include <GL/glew.h>

#include <mutex>

namespace host {

namespace {

// The functions the host's own GL code needs beyond OpenGL 1.1; a driver that
// lacks one of them cannot run the host at all.
bool requiredFunctionsPresent() {
  return glCreateShader && glGenFramebuffers && glGenVertexArrays && glClearBufferfv &&
         glBlendFuncSeparate && glBlendEquationSeparate && glActiveTexture;
}

} // namespace

// GLEW keeps its entry points in process-wide variables, and every context
// hands out the same functions (Mesa's dispatch stubs under EGL; one ICD for
// one pixel format under WGL), so one successful load serves them all.
// Debian's GLEW is built for GLX: after loading the core entry points it looks
// for a GLX display and reports GLEW_ERROR_NO_GLX_DISPLAY, which under EGL is
// expected and harmless as long as the entry points arrived.
bool loadGlEntryPoints(std::string& error) {
  static std::mutex mutex;
  static bool loaded = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (loaded) {
    return true;
  }
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  const bool accepted = result == GLEW_OK
#ifdef GLEW_ERROR_NO_GLX_DISPLAY
                        || result == GLEW_ERROR_NO_GLX_DISPLAY
#endif
      ;
  if (!accepted || !requiredFunctionsPresent()) {
    error = std::string("GLEW could not load the OpenGL 4.1 entry points (") +
            reinterpret_cast<const char*>(glewGetErrorString(result)) + ")";
    return false;
  }
  loaded = true;
  return true;
}

} // namespace host
