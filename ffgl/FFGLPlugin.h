// The base of an effect: the operations the kit's dispatch calls on an
// instance. An effect overrides what it needs; the rest keep these defaults.
#pragma once

#include "ffgl/FFGLPluginManager.h"

namespace ffgl {

class CFFGLPlugin : public CFFGLPluginManager {
public:
  // `supportTopLeftTextureOrientation` answers capability 16.
  explicit CFFGLPlugin(bool supportTopLeftTextureOrientation);
  ~CFFGLPlugin() override = default;

  // The overridable operations, in slot order after the destructors.
  virtual FFResult InitGL(const FFGLViewportStruct* viewport);
  virtual FFResult DeInitGL();
  // Text shown by the host for a parameter: the text value for text types,
  // the float value printed "%f" otherwise, in a buffer of this instance.
  virtual const char* GetParameterDisplay(FFUInt32 index);
  virtual FFResult SetFloatParameter(FFUInt32 index, float value);
  virtual FFResult SetTextParameter(FFUInt32 index, const char* text);
  virtual float GetFloatParameter(FFUInt32 index);
  virtual char* GetTextParameter(FFUInt32 index);
  virtual FFResult ProcessOpenGL(ProcessOpenGLStruct* process);
  virtual FFResult Connect();
  virtual FFResult Disconnect();
  virtual FFResult Resize(const FFGLViewportStruct* viewport);

  bool supportsTopLeftTextureOrientation() const { return topLeft_; }
  const FFGLViewportStruct& currentViewport() const { return currentViewport_; }

protected:
  FFGLViewportStruct currentViewport_{0, 0, 0, 0};

private:
  bool topLeft_;
  // Large enough for "%f" of the largest float (39 digits, sign, point, 6 decimals).
  char displayBuffer_[64] = {};
};

} // namespace ffgl
