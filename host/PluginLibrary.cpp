// Loading a plugin binary the way a host does: by path, through the platform's
// dynamic loader, with the two exports resolved by their plain names.
#include "host/PluginLibrary.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>

namespace host {

namespace {

#if defined(_WIN32)
void* openLibrary(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
  }
  return reinterpret_cast<void*>(module);
}
void* findSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) {
  FreeLibrary(static_cast<HMODULE>(handle));
}
#else
void* openLibrary(const std::string& path, std::string& error) {
  // RTLD_LOCAL keeps the plugin's symbols out of the global namespace, as a
  // host that loads many plugins must; RTLD_NOW surfaces missing symbols here
  // rather than in the middle of a frame.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = "cannot load " + path + ": " + (reason ? reason : "unknown dlopen error");
  }
  return handle;
}
void* findSymbol(void* handle, const char* name) {
  return dlsym(handle, name);
}
void closeLibrary(void* handle) {
  dlclose(handle);
}
#endif

// Function pointers and object pointers are both pointer-sized on every
// platform we load plugins on; memcpy avoids the conversion warning.
template <typename Function> Function asFunction(void* symbol) {
  static_assert(sizeof(Function) == sizeof(void*));
  Function function = nullptr;
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

} // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, std::string& error) {
  void* handle = openLibrary(path, error);
  if (!handle) {
    return nullptr;
  }
  void* plugMain = findSymbol(handle, "plugMain");
  if (!plugMain) {
    closeLibrary(handle);
    error = path + " exports no plugMain: not an FFGL plugin";
    return nullptr;
  }
  std::unique_ptr<PluginLibrary> library(new PluginLibrary());
  library->handle_ = handle;
  library->plugMain_ = asFunction<PlugMainFunction>(plugMain);
  // SetLogCallback is optional: older plugins do not export it.
  library->setLogCallback_ =
      asFunction<SetLogCallbackFunction>(findSymbol(handle, "SetLogCallback"));
  library->path_ = path;
  return library;
}

PluginLibrary::~PluginLibrary() {
  if (handle_) {
    closeLibrary(handle_);
  }
}

FFMixed PluginLibrary::call(FFUInt32 code, FFMixed input, FFInstanceID instance) const {
  return plugMain_(code, input, instance);
}

FFMixed PluginLibrary::call(FFUInt32 code, FFUInt32 value, FFInstanceID instance) const {
  return plugMain_(code, mixedFromUInt(value), instance);
}

FFMixed PluginLibrary::call(FFUInt32 code, const void* pointer, FFInstanceID instance) const {
  return plugMain_(code, mixedFromPointer(pointer), instance);
}

void PluginLibrary::setLogCallback(FFLogFunction log) const {
  if (setLogCallback_) {
    setLogCallback_(log);
  }
}

} // namespace host
