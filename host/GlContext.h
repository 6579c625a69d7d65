// Headless OpenGL 4.1 core contexts: EGL surfaceless on Mesa (no X server),
// WGL with a hidden window on Windows. Several may exist at once; each is
// made current on the calling thread.
#pragma once

#include <memory>
#include <string>

namespace host {

class GlContext {
public:
  // Creates a 4.1 core context (debug-free, forward-compatible). On failure
  // answers null with a one-line reason in `error`.
  static std::unique_ptr<GlContext> create(std::string& error);
  ~GlContext(); // releases the context (made not current first if it is)
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  bool makeCurrent();
  // Leaves no context current on this thread.
  static void releaseCurrent();
  // The native handle (EGLContext / HGLRC), as the plugin keys its records.
  void* nativeHandle() const;

  struct Impl;

private:
  explicit GlContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace host
