// The effect class: one per host layer, plus the prototype the kit keeps for
// the host's parameter queries. Construction touches no OpenGL state.
#pragma once

#include "ffgl/FFGLPlugin.h"
#include "params/ParamTable.h"

#include <array>

namespace morvanta {

struct ContextResources;

class Morvanta : public ffgl::CFFGLPlugin {
public:
  Morvanta();
  ~Morvanta() override = default;

  FFResult InitGL(const FFGLViewportStruct* viewport) override; // attach
  FFResult DeInitGL() override;                                 // detach
  FFResult SetFloatParameter(FFUInt32 index, float value) override;
  FFResult SetTextParameter(FFUInt32 index, const char* text) override;
  float GetFloatParameter(FFUInt32 index) override;
  char* GetTextParameter(FFUInt32 index) override;
  FFResult ProcessOpenGL(ProcessOpenGLStruct* process) override;

private:
  // The shared GPU record of the instance's context; null while detached.
  ContextResources* resources_ = nullptr;
  ParamValues paramValues_{};
  char textBuffer_[1] = {'\0'};
};

// The kit's factory: stores a new Morvanta in *instance and answers 0, or
// answers FF_FAIL and hands out nothing when memory runs out.
FFResult createMorvanta(ffgl::CFFGLPlugin** instance);

} // namespace morvanta
