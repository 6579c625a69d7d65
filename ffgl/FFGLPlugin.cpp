// Default behaviour of the operations an effect may override.
#include "ffgl/FFGLPlugin.h"

#include <cstdio>

namespace ffgl {

namespace {
bool isTextType(FFUInt32 type) {
  return type == FF_TYPE_TEXT || type == FF_TYPE_FILE;
}
} // namespace

CFFGLPlugin::CFFGLPlugin(bool supportTopLeftTextureOrientation)
    : topLeft_(supportTopLeftTextureOrientation) {}

// Copies the viewport, so the host's struct need not outlive the call. An override that skips this
// base version leaves `currentViewport_` at zeros until a `Resize` fills it.
FFResult CFFGLPlugin::InitGL(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr) {
    return FF_FAIL;
  }
  currentViewport_ = *viewport;
  return FF_SUCCESS;
}

// The dispatch also calls this after a failed `InitGL`, so an override must cope with resources
// that were only partly created.
FFResult CFFGLPlugin::DeInitGL() {
  return FF_SUCCESS;
}

// The getters are virtual, so an override's value is what gets printed: 0.5 becomes "0.500000".
// The next numeric query on this instance overwrites that text.
const char* CFFGLPlugin::GetParameterDisplay(FFUInt32 index) {
  const ParamRecord* record = findParam(index);
  if (record != nullptr && isTextType(record->type)) {
    return GetTextParameter(index);
  }
  // Bounded: the buffer holds "%f" of the largest float, and snprintf cuts
  // rather than overruns whatever an override answers.
  std::snprintf(displayBuffer_, sizeof(displayBuffer_), "%f",
                static_cast<double>(GetFloatParameter(index)));
  return displayBuffer_;
}

// Instantiation sends every registered default through the setters and gives up on the first
// failure, so an effect with parameters must override the matching setter.
FFResult CFFGLPlugin::SetFloatParameter(FFUInt32, float) {
  return FF_FAIL;
}

FFResult CFFGLPlugin::SetTextParameter(FFUInt32, const char*) {
  return FF_FAIL;
}

float CFFGLPlugin::GetFloatParameter(FFUInt32) {
  return 0.0f;
}

char* CFFGLPlugin::GetTextParameter(FFUInt32) {
  return nullptr;
}

FFResult CFFGLPlugin::ProcessOpenGL(ProcessOpenGLStruct*) {
  return FF_FAIL;
}

FFResult CFFGLPlugin::Connect() {
  return FF_SUCCESS;
}

FFResult CFFGLPlugin::Disconnect() {
  return FF_SUCCESS;
}

FFResult CFFGLPlugin::Resize(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr) {
    return FF_FAIL;
  }
  currentViewport_ = *viewport;
  return FF_SUCCESS;
}

} // namespace ffgl
