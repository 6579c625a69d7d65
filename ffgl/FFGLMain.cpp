// The two exports and the dispatch of host calls. Every call is checked here
// before it reaches an instance: hosts differ in how carefully they call, and
// a plugin that crashes takes the whole show down with it.
#include "ffgl/FFGL.h"
#include "ffgl/FFGLLog.h"
#include "ffgl/FFGLPlugin.h"
#include "ffgl/FFGLPluginInfo.h"

#include <GL/glew.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

using namespace ffgl;

namespace {

// The instance that answers the host's parameter queries; built by code 34,
// deleted by code 2. Hosts build it while scanning, with no GL context.
std::unique_ptr<CFFGLPlugin> prototype;

// Ids this library handed out and has not taken back. Hosts instantiate from
// several render threads, so the set has its own small lock; a lookup neither
// allocates nor calls into an instance under it.
// The hasher is ours so that the set's template code stays inside the library
// instead of joining plugMain and SetLogCallback in the exported symbols.
struct InstanceIdHash {
  std::size_t operator()(const void* id) const noexcept { return std::hash<const void*>{}(id); }
};
struct LiveInstances {
  std::mutex mutex;
  std::unordered_set<const void*, InstanceIdHash> ids;
};
// Never destroyed: a host may release its last layer from its own static
// destructors or an atexit handler, after this library's statics are gone.
// Built in the library's own storage, and the set gives its memory back when
// it empties, so that unloading the library after the last instance leaves
// nothing of it on the heap.
LiveInstances& liveInstances() {
  alignas(LiveInstances) static unsigned char storage[sizeof(LiveInstances)];
  static LiveInstances* const live = new (storage) LiveInstances;
  return *live;
}

// GLEW is started once per process, by the first successful code 18.
std::mutex glewMutex;
bool glewStarted = false;

bool isTextType(FFUInt32 type) {
  return type == FF_TYPE_TEXT || type == FF_TYPE_FILE;
}

CFFGLPlugin* liveInstance(FFInstanceID id) {
  if (id == nullptr) {
    return nullptr;
  }
  LiveInstances& live = liveInstances();
  std::lock_guard<std::mutex> lock(live.mutex);
  return live.ids.count(id) != 0 ? static_cast<CFFGLPlugin*>(id) : nullptr;
}

// Debian's GLEW is built for GLX. Under an EGL context glewInit loads the core
// entry points and then fails on the missing GLX display; that is a working
// GLEW as long as the entry points the effect needs are there.
bool entryPointsLoaded() {
  return glCreateProgram != nullptr && glGenVertexArrays != nullptr &&
         glGenFramebuffers != nullptr && glClearBufferfv != nullptr && glActiveTexture != nullptr;
}

bool ensureGlew() {
  std::lock_guard<std::mutex> lock(glewMutex);
  if (glewStarted) {
    return true;
  }
  glewExperimental = GL_TRUE;
  const GLenum status = glewInit();
  bool ok = status == GLEW_OK;
#if defined(GLEW_ERROR_NO_GLX_DISPLAY)
  ok = ok || status == GLEW_ERROR_NO_GLX_DISPLAY;
#endif
  ok = ok && entryPointsLoaded();
  // Only success is remembered: a later instantiate, perhaps in a better
  // context, tries again.
  glewStarted = ok;
  return ok;
}

FFMixed failedInstance() {
  return mixedFromUInt(FF_FAIL);
} // the pointer value 0x00000000FFFFFFFF

FFResult initialise() {
  if (prototype) {
    return FF_SUCCESS;
  }
  CFFGLPluginInfo* info = CFFGLPluginInfo::instance();
  if (info == nullptr || info->factory() == nullptr) {
    return FF_FAIL;
  }
  if (info->loadHook() != nullptr && info->loadHook()() != FF_SUCCESS) {
    return FF_FAIL;
  }
  CFFGLPlugin* built = nullptr;
  if (info->factory()(&built) != FF_SUCCESS || built == nullptr) {
    return FF_FAIL;
  }
  prototype.reset(built);
  return FF_SUCCESS;
}

FFResult deinitialise() {
  if (prototype) {
    prototype.reset();
    CFFGLPluginInfo* info = CFFGLPluginInfo::instance();
    if (info != nullptr && info->unloadHook() != nullptr) {
      info->unloadHook()();
    }
  }
  return FF_SUCCESS;
}

FFMixed instantiate(const FFGLViewportStruct* viewport) {
  CFFGLPluginInfo* info = CFFGLPluginInfo::instance();
  if (viewport == nullptr || info == nullptr || info->factory() == nullptr) {
    return failedInstance();
  }
  CFFGLPlugin* built = nullptr;
  if (info->factory()(&built) != FF_SUCCESS || built == nullptr) {
    return failedInstance();
  }
  std::unique_ptr<CFFGLPlugin> instance(built);

  // Every registered default reaches the instance as if the host had set it,
  // so the effect validates its own defaults the same way as host values.
  for (const ParamRecord& record : instance->params()) {
    const FFResult set = isTextType(record.type)
                             ? instance->SetTextParameter(record.index, "")
                             : instance->SetFloatParameter(record.index, record.defaultValue);
    if (set != FF_SUCCESS) {
      return failedInstance();
    }
  }

  if (!ensureGlew()) {
    return failedInstance();
  }

  FFResult initialised = FF_FAIL;
  try {
    initialised = instance->InitGL(viewport);
  } catch (...) {
    initialised = FF_FAIL;
  }
  if (initialised != FF_SUCCESS) {
    instance->DeInitGL();
    return failedInstance();
  }

  try {
    LiveInstances& live = liveInstances();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.ids.insert(instance.get());
  } catch (...) {
    instance->DeInitGL();
    return failedInstance();
  }
  return mixedFromPointer(instance.release());
}

FFResult deinstantiate(FFInstanceID id) {
  std::unique_ptr<CFFGLPlugin> instance;
  {
    LiveInstances& live = liveInstances();
    std::lock_guard<std::mutex> lock(live.mutex);
    if (id == nullptr || live.ids.erase(id) == 0) {
      return FF_FAIL;
    }
    if (live.ids.empty()) {
      std::unordered_set<const void*, InstanceIdHash>().swap(live.ids);
    }
    instance.reset(static_cast<CFFGLPlugin*>(id));
  }
  instance->DeInitGL();
  return FF_SUCCESS;
}

FFMixed pluginCapability(FFUInt32 capability) {
  if (!prototype) {
    return mixedFromUInt(FF_FAIL);
  }
  switch (capability) {
  case FF_CAP_MINIMUM_INPUT_FRAMES:
    return mixedFromUInt(prototype->minInputs());
  case FF_CAP_MAXIMUM_INPUT_FRAMES:
    return mixedFromUInt(prototype->maxInputs());
  case FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION:
    return mixedFromUInt(prototype->supportsTopLeftTextureOrientation() ? FF_SUPPORTED
                                                                        : FF_UNSUPPORTED);
  case FF_CAP_SET_TIME: // the effect keeps no time
  default:
    return mixedFromUInt(FF_UNSUPPORTED);
  }
}

const ParamRecord* prototypeParam(FFUInt32 index) {
  return prototype ? prototype->findParam(index) : nullptr;
}

FFMixed parameterGroup(GetStringStruct* query) {
  if (query == nullptr || query->stringBuffer.address == nullptr ||
      query->stringBuffer.maxToWrite == 0) {
    return mixedFromUInt(FF_FAIL);
  }
  const ParamRecord* record = prototypeParam(query->parameterNumber);
  if (record == nullptr) {
    return mixedFromUInt(FF_FAIL);
  }
  // Hosts pass a zeroed buffer and expect no terminating NUL from us.
  std::size_t count = record->group.size();
  if (count > query->stringBuffer.maxToWrite) {
    count = query->stringBuffer.maxToWrite;
  }
  std::memcpy(query->stringBuffer.address, record->group.data(), count);
  return mixedFromUInt(FF_SUCCESS);
}

FFMixed dispatch(FFUInt32 code, FFMixed input, FFInstanceID id) {
  switch (code) {
  case FF_GET_INFO: {
    CFFGLPluginInfo* info = CFFGLPluginInfo::instance();
    return info != nullptr ? mixedFromPointer(info->info()) : mixedFromUInt(FF_FAIL);
  }
  case FF_GET_EXTENDED_INFO: {
    CFFGLPluginInfo* info = CFFGLPluginInfo::instance();
    return info != nullptr ? mixedFromPointer(info->extendedInfo()) : mixedFromUInt(FF_FAIL);
  }
  case FF_INITIALISE_V2:
    return mixedFromUInt(initialise());
  case FF_DEINITIALISE:
    return mixedFromUInt(deinitialise());

  case FF_GET_NUM_PARAMETERS:
    return prototype ? mixedFromUInt(prototype->paramCount()) : mixedFromUInt(FF_FAIL);
  case FF_GET_PARAMETER_NAME: {
    // NULL, not FF_FAIL, so that a host reading the name never dereferences
    // the failure value.
    const ParamRecord* record = prototypeParam(input.UIntValue);
    return mixedFromPointer(record != nullptr ? record->name.c_str() : nullptr);
  }
  case FF_GET_PARAMETER_DEFAULT: {
    const ParamRecord* record = prototypeParam(input.UIntValue);
    return record != nullptr ? mixedFromFloat(record->defaultValue) : mixedFromUInt(FF_FAIL);
  }
  case FF_GET_PARAMETER_TYPE: {
    const ParamRecord* record = prototypeParam(input.UIntValue);
    return record != nullptr ? mixedFromUInt(record->type) : mixedFromUInt(FF_FAIL);
  }
  case FF_GET_RANGE: {
    auto* query = static_cast<GetRangeStruct*>(input.PointerValue);
    const ParamRecord* record = query != nullptr ? prototypeParam(query->parameterNumber) : nullptr;
    if (record == nullptr) {
      return mixedFromUInt(FF_FAIL);
    }
    query->range = record->range;
    return mixedFromUInt(FF_SUCCESS);
  }
  case FF_GET_PARAMETER_GROUP:
    return parameterGroup(static_cast<GetStringStruct*>(input.PointerValue));
  case FF_GET_PLUGIN_CAPS:
    return pluginCapability(input.UIntValue);

  case FF_INSTANTIATE_GL:
    return instantiate(static_cast<const FFGLViewportStruct*>(input.PointerValue));
  case FF_DEINSTANTIATE_GL:
    return mixedFromUInt(deinstantiate(id));

  case FF_GET_PARAMETER_DISPLAY: {
    CFFGLPlugin* instance = liveInstance(id);
    return instance != nullptr ? mixedFromPointer(instance->GetParameterDisplay(input.UIntValue))
                               : mixedFromUInt(FF_FAIL);
  }
  case FF_SET_PARAMETER: {
    CFFGLPlugin* instance = liveInstance(id);
    const auto* set = static_cast<const SetParameterStruct*>(input.PointerValue);
    if (instance == nullptr || set == nullptr) {
      return mixedFromUInt(FF_FAIL);
    }
    const ParamRecord* record = instance->findParam(set->ParameterNumber);
    if (record != nullptr && isTextType(record->type)) {
      return mixedFromUInt(instance->SetTextParameter(
          set->ParameterNumber, static_cast<const char*>(set->NewParameterValue.PointerValue)));
    }
    return mixedFromUInt(instance->SetFloatParameter(
        set->ParameterNumber, floatFromBits(set->NewParameterValue.UIntValue)));
  }
  case FF_GET_PARAMETER: {
    CFFGLPlugin* instance = liveInstance(id);
    if (instance == nullptr) {
      return mixedFromUInt(FF_FAIL);
    }
    const ParamRecord* record = instance->findParam(input.UIntValue);
    if (record != nullptr && isTextType(record->type)) {
      return mixedFromPointer(instance->GetTextParameter(input.UIntValue));
    }
    return mixedFromFloat(instance->GetFloatParameter(input.UIntValue));
  }
  case FF_GET_INPUT_STATUS: {
    CFFGLPlugin* instance = liveInstance(id);
    return (instance != nullptr && input.UIntValue < instance->maxInputs())
               ? mixedFromUInt(1)
               : mixedFromUInt(FF_FAIL);
  }
  case FF_PROCESS_OPENGL: {
    CFFGLPlugin* instance = liveInstance(id);
    auto* process = static_cast<ProcessOpenGLStruct*>(input.PointerValue);
    return (instance != nullptr && process != nullptr)
               ? mixedFromUInt(instance->ProcessOpenGL(process))
               : mixedFromUInt(FF_FAIL);
  }
  case FF_RESIZE: {
    CFFGLPlugin* instance = liveInstance(id);
    const auto* viewport = static_cast<const FFGLViewportStruct*>(input.PointerValue);
    return (instance != nullptr && viewport != nullptr) ? mixedFromUInt(instance->Resize(viewport))
                                                        : mixedFromUInt(FF_FAIL);
  }

  // FFGL 1.x calls (1, 3, 11, 12, 14) and every code this plugin does not
  // implement: refusing them makes 1.x hosts reject the plugin cleanly.
  default:
    return mixedFromUInt(FF_FAIL);
  }
}

} // namespace

extern "C" {

FFGL_EXPORT FFMixed FFGL_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue,
                                       FFInstanceID instanceID) {
  // An exception must never unwind into a host that knows nothing of C++.
  try {
    return dispatch(functionCode, inputValue, instanceID);
  } catch (...) {
    return mixedFromUInt(FF_FAIL);
  }
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(FFLogFunction log) {
  setHostLogCallback(log);
}

} // extern "C"
