// The registration record of the library.
#include "ffgl/FFGLPluginInfo.h"

#include <cstddef>

namespace ffgl {

namespace {

// Constant-initialised, so it is null before any static constructor runs and
// whatever the order in which the library's units are initialised.
CFFGLPluginInfo* registeredRecord = nullptr;

// Copies up to the first NUL or `size` characters and pads with zeros; a full
// field carries no terminating NUL, as the host expects.
template <std::size_t N> void copyField(char (&field)[N], const char* text) {
  std::size_t i = 0;
  for (; text != nullptr && i < N && text[i] != '\0'; ++i) {
    field[i] = text[i];
  }
  for (; i < N; ++i) {
    field[i] = '\0';
  }
}

} // namespace

CFFGLPluginInfo::CFFGLPluginInfo(PluginFactory factoryFunction, const char* uniqueId,
                                 const char* name, FFUInt32 apiMajor, FFUInt32 apiMinor,
                                 FFUInt32 pluginMajor, FFUInt32 pluginMinor, FFUInt32 pluginType,
                                 const char* description, const char* about,
                                 FFUInt32 extendedDataSize, const void* extendedData,
                                 PluginHook onLoad, PluginHook onUnload)
    : factory_(factoryFunction), loadHook_(onLoad), unloadHook_(onUnload),
      description_(description != nullptr ? description : ""),
      about_(about != nullptr ? about : "") {
  info_.APIMajorVersion = apiMajor;
  info_.APIMinorVersion = apiMinor;
  copyField(info_.PluginUniqueID, uniqueId);
  copyField(info_.PluginName, name);
  info_.PluginType = pluginType;

  extended_.PluginMajorVersion = pluginMajor;
  extended_.PluginMinorVersion = pluginMinor;
  extended_.Description = description_.c_str();
  extended_.About = about_.c_str();
  extended_.FreeFrameExtendedDataSize = extendedDataSize;
  // The host only reads the block; the struct's field is not const.
  extended_.FreeFrameExtendedDataBlock = const_cast<void*>(extendedData);

  registeredRecord = this;
}

CFFGLPluginInfo::~CFFGLPluginInfo() {
  if (registeredRecord == this) {
    registeredRecord = nullptr;
  }
}

CFFGLPluginInfo* CFFGLPluginInfo::instance() {
  return registeredRecord;
}

} // namespace ffgl
