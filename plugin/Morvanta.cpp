// The effect class, its factory and its registration with the kit.
#include "plugin/Morvanta.h"

#include "ffgl/FFGLPluginInfo.h"
#include "gpu/ContextResources.h"
#include "gpu/Frame.h"
#include "morvanta/Version.h"
#include "plugin/ParamTypes.h"

#include <cmath>
#include <new>

namespace morvanta {

namespace {

// The library's registration record: built during static initialisation, so
// the host's first information query finds it, and destroyed on unload.
const ffgl::CFFGLPluginInfo pluginInfo(createMorvanta, "MV27", "Kiv Morvanta", 2,
                                       1, // FFGL API version
                                       MORVANTA_VERSION_MAJOR,
                                       MORVANTA_VERSION_MINOR, // plugin version
                                       FF_EFFECT,
                                       "Kiv Morvanta - red tritone face + one echo that slides "
                                       "left/right",
                                       "KivCollective - kivcollective.net", 0, nullptr, nullptr,
                                       nullptr);

} // namespace

Morvanta::Morvanta() : CFFGLPlugin(false) {
  setMinInputs(1);
  setMaxInputs(1);
  for (FFUInt32 i = 0; i < PARAM_COUNT; ++i) {
    const ParamSpec& row = PARAM_SPECS[i];
    paramValues_[i] = row.defaultValue;
    const HostName name = hostName(row);
    switch (row.kind) {
    case ParamKind::Float:
      // Registered with its range, so that hosts see the real default (1.15
      // for Echo Scale, 1.35 for Contrast), not one clamped into [0, 1].
      setParamInfo(i, name.c_str(), ffglType(row.kind), row.defaultValue,
                   {row.minValue, row.maxValue});
      break;
    case ParamKind::Bool:
      setParamInfo(i, name.c_str(), ffglType(row.kind), row.defaultValue > 0.5f);
      break;
    default:
      setParamInfo(i, name.c_str(), ffglType(row.kind), row.defaultValue);
      break;
    }
    setParamGroup(i, row.group);
  }
}

FFResult Morvanta::InitGL(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr) {
    return FF_FAIL;
  }
  resources_ = attach(this);
  if (resources_ == nullptr) {
    return FF_FAIL; // the viewport is kept only by a successful set-up
  }
  currentViewport_ = *viewport;
  return FF_SUCCESS;
}

FFResult Morvanta::DeInitGL() {
  detach(resources_);
  resources_ = nullptr;
  return FF_SUCCESS;
}

FFResult Morvanta::SetFloatParameter(FFUInt32 index, float value) {
  if (!std::isfinite(value) || index >= PARAM_COUNT) {
    return FF_FAIL;
  }
  paramValues_[index] = clampToRow(PARAM_SPECS[index], value);
  return FF_SUCCESS;
}

FFResult Morvanta::SetTextParameter(FFUInt32, const char*) {
  return FF_FAIL;
}

float Morvanta::GetFloatParameter(FFUInt32 index) {
  return index < PARAM_COUNT ? paramValues_[index] : 0.0f;
}

char* Morvanta::GetTextParameter(FFUInt32) {
  textBuffer_[0] = '\0';
  return textBuffer_;
}

FFResult Morvanta::ProcessOpenGL(ProcessOpenGLStruct* process) {
  if (process == nullptr) {
    return FF_FAIL;
  }
  return processFrame(resources_, paramValues_, currentViewport_, *process);
}

FFResult createMorvanta(ffgl::CFFGLPlugin** instance) {
  if (instance == nullptr) {
    return FF_FAIL;
  }
  *instance = nullptr;
  try {
    // If the constructor runs out of memory part-way, new frees the storage
    // and its members release what they had built.
    *instance = new Morvanta();
  } catch (const std::bad_alloc&) {
    return FF_FAIL;
  }
  return FF_SUCCESS;
}

} // namespace morvanta
