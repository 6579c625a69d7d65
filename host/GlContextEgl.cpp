// Headless OpenGL contexts through EGL on Mesa's surfaceless platform: no X
// server, no window, no config. Each context renders only into framebuffer
// objects, which is all a host needs to drive an FFGL plugin.
#include "host/GlContext.h"
#include "host/GlEntryPoints.h"

#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace host {

struct GlContext::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
};

namespace {

constexpr const char* MESA_PACKAGES = "Debian packages libegl-mesa0 and libgl1-mesa-dri";

bool hasExtension(const char* list, const char* name) {
  if (!list) {
    return false;
  }
  const std::size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
    const bool starts = at == list || at[-1] == ' ';
    const bool ends = at[length] == '\0' || at[length] == ' ';
    if (starts && ends) {
      return true;
    }
  }
  return false;
}

std::string hex(EGLint code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(code));
  return text;
}

// One display for the whole process. eglInitialize is not reference counted,
// so terminating it for one context would pull the rug from the others; it is
// initialised once and left for process exit.
EGLDisplay processDisplay(std::string& error) {
  static std::mutex mutex;
  static EGLDisplay display = EGL_NO_DISPLAY;
  static std::string failure;
  std::lock_guard<std::mutex> lock(mutex);
  if (display != EGL_NO_DISPLAY || !failure.empty()) {
    error = failure;
    return display;
  }
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless") || !getPlatformDisplay) {
    failure = std::string("EGL: no surfaceless Mesa display (EGL_MESA_platform_surfaceless is "
                          "missing); the ") +
              MESA_PACKAGES + " provide it";
    error = failure;
    return EGL_NO_DISPLAY;
  }
  EGLDisplay candidate =
      getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0;
  EGLint minor = 0;
  if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, &major, &minor)) {
    failure = "EGL: cannot initialise the surfaceless Mesa display (error " + hex(eglGetError()) +
              "); the " + MESA_PACKAGES + " provide it";
    error = failure;
    return EGL_NO_DISPLAY;
  }
  const char* displayExtensions = eglQueryString(candidate, EGL_EXTENSIONS);
  for (const char* needed : {"EGL_KHR_no_config_context", "EGL_KHR_surfaceless_context"}) {
    if (!hasExtension(displayExtensions, needed)) {
      failure = std::string("EGL: the display lacks ") + needed + "; the " + MESA_PACKAGES +
                " provide it";
      error = failure;
      return EGL_NO_DISPLAY;
    }
  }
  display = candidate;
  return display;
}

} // namespace

GlContext::GlContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<GlContext> GlContext::create(std::string& error) {
  EGLDisplay display = processDisplay(error);
  if (display == EGL_NO_DISPLAY) {
    return nullptr;
  }
  // The bound API is per thread, so it is set on every creating thread.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error = "EGL: desktop OpenGL is not available (eglBindAPI error " + hex(eglGetError()) +
            "); the " + MESA_PACKAGES + " provide it";
    return nullptr;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                               4,
                               EGL_CONTEXT_MINOR_VERSION,
                               1,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
                               EGL_TRUE,
                               EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    error = "EGL: no OpenGL 4.1 core context (eglCreateContext error " + hex(eglGetError()) +
            "); Mesa's llvmpipe in the " + MESA_PACKAGES + " provides one";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->context = context;
  std::unique_ptr<GlContext> created(new GlContext(std::move(impl)));
  if (!created->makeCurrent()) {
    error = "EGL: cannot make the new context current without a surface (error " +
            hex(eglGetError()) + ")";
    return nullptr;
  }
  if (!loadGlEntryPoints(error)) {
    return nullptr;
  }
  return created;
}

GlContext::~GlContext() {
  if (!impl_) {
    return;
  }
  if (eglGetCurrentContext() == impl_->context) {
    releaseCurrent();
  }
  // A context still current on another thread is only marked for deletion
  // here; EGL frees it when that thread lets go.
  eglDestroyContext(impl_->display, impl_->context);
}

bool GlContext::makeCurrent() {
  if (!eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl_->context)) {
    return false;
  }
  currentSlot() = this;
  return true;
}

void GlContext::releaseCurrent() {
  EGLDisplay display = eglGetCurrentDisplay();
  if (display != EGL_NO_DISPLAY) {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  currentSlot() = nullptr;
}

void* GlContext::nativeHandle() const {
  return impl_->context;
}

} // namespace host
