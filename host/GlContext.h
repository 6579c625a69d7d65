// Headless OpenGL 4.1 core contexts: EGL surfaceless on Mesa (no X server),
// WGL with a hidden window on Windows. Several may exist at once; each is
// made current on the calling thread.
#pragma once

#include <memory>
#include <string>

namespace host {

class GlContext {
public:
  // Creates a 4.1 core context (debug-free, forward-compatible) and leaves it
  // current on the calling thread, with the GL entry points loaded (GLEW). On
  // failure answers null with a one-line reason in `error`.
  static std::unique_ptr<GlContext> create(std::string& error);
  ~GlContext(); // releases the context (made not current first if it is)
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  bool makeCurrent();
  // Leaves no context current on this thread.
  static void releaseCurrent();
  // The native handle (EGLContext / HGLRC), as the plugin keys its records.
  void* nativeHandle() const;
  // The context made current on this thread through this class (create or
  // makeCurrent), or null when none is.
  static GlContext* current() { return currentSlot(); }
  // Expires when this context is destroyed, so that GL objects outliving it
  // know their names died with it.
  std::weak_ptr<void> lifetime() const { return lifetime_; }

  struct Impl;

private:
  explicit GlContext(std::unique_ptr<Impl> impl);
  static GlContext*& currentSlot() {
    thread_local GlContext* slot = nullptr;
    return slot;
  }
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace host
