// A minimal FFGL 2.x effect that lets the host tests provoke, on purpose, the
// faults the host's GL state check exists to catch. Its one parameter, "Fault",
// picks what a frame does wrong; at 0 the frame clears the output to
// PROBE_COLOR and leaves the state exactly as a well-behaved frame must.
#include "ffgl/FFGL.h"
#include "tests/support/Mixed.h"
#include "tests/support/WhiteProgram.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Implements an FFGL effect behind one entry point, plugMain, which switches on the call code and
// hands frame work to processFrame. Instantiation loads the GL functions, copies the viewport and
// builds a program; the pointer it returns is the handle that later calls cast back to an
// Instance, until FF_DEINSTANTIATE_GL deletes it. A parameter change is stored in the instance and
// takes effect at its next frame. The log callback and the info structs are shared between
// instances.
constexpr float PROBE_COLOR[4] = {0.25f, 0.5f, 0.75f, 1.0f};

enum Fault { None = 0, ProgramLeftBound = 1, BlendDisabled = 2, UnitOneLeftBound = 3, GlError = 4 };

// Null until the host calls SetLogCallback, so it is tested before use.
FFLogFunction hostLog = nullptr;

struct Instance {
  FFGLViewportStruct viewport{};
  float fault = 0.0f;
  // Owned by the instance. No draw uses it; it exists to be left bound by ProgramLeftBound.
  GLuint program = 0;
};

PluginInfoStruct INFO = {2, 1, {'H', '2', 'P', 'R'}, "State Probe", FF_EFFECT};
PluginExtendedInfoStruct EXTENDED_INFO = {1, 0,      "Provokes GL state faults", "Host tests",
                                          0, nullptr};

FFResult processFrame(Instance& instance, const ProcessOpenGLStruct* record) {
  // Rejected before the first GL call, so a failed frame leaves the state untouched. The input is
  // required whatever the fault, though only UnitOneLeftBound reads its handle.
  if (!record || record->numInputTextures == 0 || !record->inputTextures ||
      !record->inputTextures[0]) {
    return FF_FAIL;
  }
  const FFGLViewportStruct& vp = instance.viewport;
  glActiveTexture(GL_TEXTURE0);
  // A buffer clear ignores the GL viewport but obeys the scissor box, so this keeps the clear
  // inside the host's rectangle.
  glEnable(GL_SCISSOR_TEST);
  glScissor(static_cast<GLint>(vp.x), static_cast<GLint>(vp.y), static_cast<GLsizei>(vp.width),
            static_cast<GLsizei>(vp.height));
  // Takes the colour as an argument, so the host's glClearColor value is not disturbed.
  glClearBufferfv(GL_COLOR, 0, PROBE_COLOR);
  // The cast truncates: 2.9 picks BlendDisabled, and 5 to 8, which the range allows, reach default
  // and act like 0.
  switch (static_cast<int>(instance.fault)) {
  case ProgramLeftBound:
    glUseProgram(instance.program);
    break;
  case BlendDisabled:
    // Shows as a change only if blending was on when the frame began.
    glDisable(GL_BLEND);
    break;
  case UnitOneLeftBound:
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, record->inputTextures[0]->Handle);
    // Back to unit 0, so the binding on unit 1 is the one difference left and the unbinding below
    // does not remove it.
    glActiveTexture(GL_TEXTURE0);
    break;
  case GlError:
    // An invalid capability raises GL_INVALID_ENUM and changes no state. Nothing here calls
    // glGetError, so the error waits for the host.
    glEnable(0xFFFF);
    break;
  default:
    break;
  }
  glDisable(GL_SCISSOR_TEST);
  glBindTexture(GL_TEXTURE_2D, 0);
  return FF_SUCCESS;
}

} // namespace

extern "C" FFGL_EXPORT void FFGL_CALL SetLogCallback(FFLogFunction log) {
  hostLog = log;
}

extern "C" FFGL_EXPORT FFMixed FFGL_CALL plugMain(FFUInt32 code, FFMixed input,
                                                  FFInstanceID instanceId) {
  auto* instance = static_cast<Instance*>(instanceId);
  switch (code) {
  case FF_GET_INFO:
    return mixedFromPointer(&INFO);
  case FF_INITIALISE_V2:
  case FF_DEINITIALISE:
    return mixedFromUInt(FF_SUCCESS);
  case FF_GET_EXTENDED_INFO:
    return mixedFromPointer(&EXTENDED_INFO);
  case FF_GET_PLUGIN_CAPS:
    // One for both the minimum and the maximum: the effect takes exactly one input.
    return mixedFromUInt(input.UIntValue == FF_CAP_MINIMUM_INPUT_FRAMES ||
                                 input.UIntValue == FF_CAP_MAXIMUM_INPUT_FRAMES
                             ? 1
                             : 0);
  case FF_GET_NUM_PARAMETERS:
    return mixedFromUInt(1);
  case FF_GET_PARAMETER_NAME:
    return input.UIntValue == 0 ? mixedFromPointer("Fault") : mixedFromPointer(nullptr);
  case FF_GET_PARAMETER_TYPE:
    return mixedFromUInt(input.UIntValue == 0 ? FF_TYPE_STANDARD : FF_FAIL);
  case FF_GET_PARAMETER_DEFAULT:
    return mixedFromUInt(input.UIntValue == 0 ? bitsFromFloat(0.0f) : FF_FAIL);
  case FF_GET_RANGE: {
    auto* range = static_cast<GetRangeStruct*>(input.PointerValue);
    if (!range || range->parameterNumber != 0) {
      return mixedFromUInt(FF_FAIL);
    }
    range->range = {0.0f, 8.0f};
    return mixedFromUInt(FF_SUCCESS);
  }
  case FF_GET_PARAMETER_GROUP: {
    auto* request = static_cast<GetStringStruct*>(input.PointerValue);
    if (!request || !request->stringBuffer.address || request->stringBuffer.maxToWrite == 0) {
      return mixedFromUInt(FF_FAIL);
    }
    const char group[] = "Probe";
    // Copies at most the five letters and no terminator; a limit of 3 gives "Pro".
    const std::size_t count = std::min<std::size_t>(request->stringBuffer.maxToWrite, 5);
    std::memcpy(request->stringBuffer.address, group, count);
    return mixedFromUInt(FF_SUCCESS);
  }
  case FF_INSTANTIATE_GL: {
    const auto* viewport = static_cast<const FFGLViewportStruct*>(input.PointerValue);
    glewExperimental = GL_TRUE;
    glewInit(); // under EGL this reports the missing GLX display after loading
    // glewInit's result is not used; a loaded glCreateProgram is the sign that the functions can
    // be called.
    if (!viewport || !glCreateProgram) {
      return mixedFromPointer(reinterpret_cast<void*>(FF_FAIL_INSTANCE));
    }
    // An allocation failure becomes FF_FAIL_INSTANCE instead of an exception leaving a C entry
    // point.
    auto* created = new (std::nothrow) Instance();
    if (!created) {
      return mixedFromPointer(reinterpret_cast<void*>(FF_FAIL_INSTANCE));
    }
    created->viewport = *viewport;
    created->program = support::buildWhiteProgram();
    if (hostLog) {
      hostLog("State Probe: instance ready");
    }
    return mixedFromPointer(created);
  }
  case FF_DEINSTANTIATE_GL:
    if (!instance) {
      return mixedFromUInt(FF_FAIL);
    }
    // Needs the GL context current, and must come before the delete that frees the stored name.
    glDeleteProgram(instance->program);
    delete instance;
    return mixedFromUInt(FF_SUCCESS);
  case FF_SET_PARAMETER: {
    const auto* change = static_cast<const SetParameterStruct*>(input.PointerValue);
    if (!instance || !change || change->ParameterNumber != 0) {
      return mixedFromUInt(FF_FAIL);
    }
    instance->fault = floatFromBits(change->NewParameterValue.UIntValue);
    return mixedFromUInt(FF_SUCCESS);
  }
  case FF_GET_PARAMETER:
    return mixedFromUInt(instance && input.UIntValue == 0 ? bitsFromFloat(instance->fault)
                                                          : FF_FAIL);
  case FF_RESIZE: {
    const auto* viewport = static_cast<const FFGLViewportStruct*>(input.PointerValue);
    if (!instance || !viewport) {
      return mixedFromUInt(FF_FAIL);
    }
    instance->viewport = *viewport;
    return mixedFromUInt(FF_SUCCESS);
  }
  case FF_PROCESS_OPENGL:
    if (!instance) {
      return mixedFromUInt(FF_FAIL);
    }
    return mixedFromUInt(
        processFrame(*instance, static_cast<const ProcessOpenGLStruct*>(input.PointerValue)));
  default:
    return mixedFromUInt(FF_FAIL);
  }
}
