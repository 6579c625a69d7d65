// WGL backend of GlContext: every context gets its own hidden window, since a
// pixel format can be set only once per window and a host may want contexts
// that do not share objects. The 4.1 core context comes from
// wglCreateContextAttribsARB, which is reachable only through a legacy context
// made current first; that bootstrap context is deleted again at once.
#include "host/GlContext.h"
#include "host/GlEntryPoints.h"

#include <GL/glew.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>
#include <string>

namespace {

// From the WGL_ARB_create_context(_profile) extensions; declared here so the
// backend needs no extension header.
constexpr int WGL_CONTEXT_MAJOR_VERSION = 0x2091;
constexpr int WGL_CONTEXT_MINOR_VERSION = 0x2092;
constexpr int WGL_CONTEXT_FLAGS = 0x2094;
constexpr int WGL_CONTEXT_PROFILE_MASK = 0x9126;
constexpr int WGL_CONTEXT_FORWARD_COMPATIBLE_BIT = 0x0002;
constexpr int WGL_CONTEXT_CORE_PROFILE_BIT = 0x00000001;

using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

constexpr wchar_t WINDOW_CLASS[] = L"MorvantaHostGlWindow";

bool registerWindowClass(std::string& error) {
  static std::once_flag once;
  static DWORD failure = 0;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = WINDOW_CLASS;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      failure = GetLastError();
    }
  });
  if (failure != 0) {
    error = "RegisterClassExW failed (error " + std::to_string(failure) + ")";
    return false;
  }
  return true;
}

std::string lastErrorText(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

} // namespace

namespace host {

struct GlContext::Impl {
  HWND window = nullptr;
  HDC dc = nullptr;
  HGLRC context = nullptr;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (context != nullptr) {
      if (wglGetCurrentContext() == context) {
        wglMakeCurrent(nullptr, nullptr);
      }
      wglDeleteContext(context);
    }
    if (dc != nullptr) {
      ReleaseDC(window, dc);
    }
    if (window != nullptr) {
      DestroyWindow(window);
    }
  }
};

std::unique_ptr<GlContext> GlContext::create(std::string& error) {
  if (!registerWindowClass(error)) {
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->window = CreateWindowExW(0, WINDOW_CLASS, L"Morvanta host", WS_OVERLAPPEDWINDOW, 0, 0, 64,
                                 64, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (impl->window == nullptr) {
    error = lastErrorText("CreateWindowExW");
    return nullptr;
  }
  impl->dc = GetDC(impl->window);
  if (impl->dc == nullptr) {
    error = lastErrorText("GetDC");
    return nullptr;
  }

  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof(pfd);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.cDepthBits = 24;
  pfd.cStencilBits = 8;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(impl->dc, &pfd);
  if (format == 0) {
    error = lastErrorText("ChoosePixelFormat");
    return nullptr;
  }
  if (!SetPixelFormat(impl->dc, format, &pfd)) {
    error = lastErrorText("SetPixelFormat");
    return nullptr;
  }

  CreateContextAttribsFn createContextAttribs = nullptr;
  {
    HGLRC bootstrap = wglCreateContext(impl->dc);
    if (bootstrap == nullptr) {
      error = lastErrorText("wglCreateContext");
      return nullptr;
    }
    if (wglMakeCurrent(impl->dc, bootstrap)) {
      // Through void(*)(): the generic function pointer type that converts
      // to any other without a warning about incompatible signatures.
      createContextAttribs = reinterpret_cast<CreateContextAttribsFn>(
          reinterpret_cast<void (*)()>(wglGetProcAddress("wglCreateContextAttribsARB")));
    }
    // The bootstrap replaced whatever the thread had current.
    wglMakeCurrent(nullptr, nullptr);
    currentSlot() = nullptr;
    wglDeleteContext(bootstrap);
  }
  if (createContextAttribs == nullptr) {
    error = "the OpenGL driver offers no wglCreateContextAttribsARB";
    return nullptr;
  }
  const int attributes[] = {WGL_CONTEXT_MAJOR_VERSION,
                            4,
                            WGL_CONTEXT_MINOR_VERSION,
                            1,
                            WGL_CONTEXT_PROFILE_MASK,
                            WGL_CONTEXT_CORE_PROFILE_BIT,
                            WGL_CONTEXT_FLAGS,
                            WGL_CONTEXT_FORWARD_COMPATIBLE_BIT,
                            0};
  impl->context = createContextAttribs(impl->dc, nullptr, attributes);
  if (impl->context == nullptr) {
    error = lastErrorText("wglCreateContextAttribsARB for OpenGL 4.1 core");
    return nullptr;
  }
  std::unique_ptr<GlContext> created(new GlContext(std::move(impl)));
  if (!created->makeCurrent()) {
    error = lastErrorText("wglMakeCurrent on the new context");
    return nullptr;
  }
  if (!loadGlEntryPoints(error)) {
    return nullptr;
  }
  return created;
}

GlContext::GlContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GlContext::~GlContext() {
  if (currentSlot() == this) {
    currentSlot() = nullptr;
  }
  // Impl's destructor lets go of the context first when it is current.
}

bool GlContext::makeCurrent() {
  if (!wglMakeCurrent(impl_->dc, impl_->context)) {
    return false;
  }
  currentSlot() = this;
  return true;
}

void GlContext::releaseCurrent() {
  wglMakeCurrent(nullptr, nullptr);
  currentSlot() = nullptr;
}

void* GlContext::nativeHandle() const {
  return impl_->context;
}

} // namespace host
