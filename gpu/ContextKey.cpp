// The current context's handle as the platform names it. Only the identity
// matters; the handle is never dereferenced.
#include "gpu/ContextKey.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <OpenGL/OpenGL.h>
#else
#include <EGL/egl.h>
#include <GL/glx.h>
#endif

namespace morvanta {

namespace {
void* platformContextKey() {
#if defined(_WIN32)
  return wglGetCurrentContext();
#elif defined(__APPLE__)
  return CGLGetCurrentContext();
#else
  // A host renders through EGL or through GLX; at most one of them has a
  // context current on this thread.
  if (EGLContext context = eglGetCurrentContext(); context != EGL_NO_CONTEXT) {
    return context;
  }
  return glXGetCurrentContext();
#endif
}

#ifdef MORVANTA_TEST_CONTEXT_KEY
bool keyForced = false;
void* forcedKey = nullptr;
#endif
} // namespace

void* currentContextKey() {
#ifdef MORVANTA_TEST_CONTEXT_KEY
  if (keyForced) {
    return forcedKey;
  }
#endif
  return platformContextKey();
}

#ifdef MORVANTA_TEST_CONTEXT_KEY
void forceContextKeyForTesting(void* key) {
  keyForced = true;
  forcedKey = key;
}
void restoreContextKeyForTesting() {
  keyForced = false;
  forcedKey = nullptr;
}
#endif

} // namespace morvanta
