// The registration record: the plugin's identity and factory, constructed once
// at load time by the effect. The dispatch reads it for codes 0, 13 and to build
// every instance.
#pragma once

#include "ffgl/FFGL.h"

#include <string>

namespace ffgl {

class CFFGLPlugin;

using PluginFactory = FFResult (*)(CFFGLPlugin** instance);
using PluginHook = FFResult (*)();

class CFFGLPluginInfo {
public:
  CFFGLPluginInfo(PluginFactory factory, const char* uniqueId, const char* name, FFUInt32 apiMajor,
                  FFUInt32 apiMinor, FFUInt32 pluginMajor, FFUInt32 pluginMinor,
                  FFUInt32 pluginType, const char* description, const char* about,
                  FFUInt32 extendedDataSize = 0, const void* extendedData = nullptr,
                  PluginHook loadHook = nullptr, PluginHook unloadHook = nullptr);
  ~CFFGLPluginInfo();
  CFFGLPluginInfo(const CFFGLPluginInfo&) = delete;
  CFFGLPluginInfo& operator=(const CFFGLPluginInfo&) = delete;

  // The library's one record, or null before static initialisation made it.
  static CFFGLPluginInfo* instance();

  PluginFactory factory() const { return factory_; }
  PluginHook loadHook() const { return loadHook_; }
  PluginHook unloadHook() const { return unloadHook_; }
  const PluginInfoStruct* info() const { return &info_; }
  const PluginExtendedInfoStruct* extendedInfo() const { return &extended_; }

private:
  PluginFactory factory_;
  PluginHook loadHook_;
  PluginHook unloadHook_;
  std::string description_;
  std::string about_;
  PluginInfoStruct info_{};
  PluginExtendedInfoStruct extended_{};
};

} // namespace ffgl
