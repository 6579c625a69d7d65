// A plugin binary loaded the way a VJ host loads it: by path, resolving
// plugMain and SetLogCallback, and speaking only through plugMain.
#pragma once

#include "ffgl/FFGL.h"

#include <memory>
#include <string>

namespace host {

class PluginLibrary {
public:
  // Loads the binary at `path` (dlopen / LoadLibrary). On failure answers null
  // and puts a one-line reason into `error`.
  static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string& error);
  ~PluginLibrary(); // unloads the binary
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // The raw entry point.
  FFMixed call(FFUInt32 code, FFMixed input, FFInstanceID instance = nullptr) const;
  FFMixed call(FFUInt32 code, FFUInt32 value, FFInstanceID instance = nullptr) const;
  FFMixed call(FFUInt32 code, const void* pointer, FFInstanceID instance = nullptr) const;

  bool hasLogCallbackExport() const { return setLogCallback_ != nullptr; }
  // Installs the host's log function in the plugin (when it exports one).
  void setLogCallback(FFLogFunction log) const;

  const std::string& path() const { return path_; }

private:
  PluginLibrary() = default;
  void* handle_ = nullptr;
  PlugMainFunction plugMain_ = nullptr;
  SetLogCallbackFunction setLogCallback_ = nullptr;
  std::string path_;
};

} // namespace host
