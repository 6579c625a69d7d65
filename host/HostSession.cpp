/*
 * Drives a loaded plugin the way a host does: it scans the plugin's facts, creates instances, has
 * them draw frames, and shuts down in reverse order. Plugin functions are called through
 * checkedCall, which with state checks on sets up the GL state, makes the call, lists what differs
 * from the expected state and restores the caller's. Frames, resizes and removals first pass
 * inInstanceContext, which uses the context that instantiate recorded in instances_. Faults pile
 * up in stateFaults_ until taken, and log lines go to one mutex-guarded sink shared by the
 * sessions of the process.
 */
#include "host/HostSession.h"

#include <GL/glew.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace host {

namespace {

// ---- the plugin log sink ---------------------------------------------------

std::mutex& logMutex() {
  // Not deleted, like the sink it guards, so a line logged during static destruction still finds a
  // live mutex.
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// Lines in arrival order; `cleared` counts the lines dropped by
// clearPluginLogLines, so that a position in the whole stream stays valid.
struct LogSink {
  std::vector<std::string> lines;
  std::size_t cleared = 0;
};

LogSink& logSink() {
  // Never destroyed: a plugin may log from its static destructors at exit.
  static LogSink* sink = new LogSink();
  return *sink;
}

// The callback carries no session, so the lines of several plugins share one stream. The text is
// copied, and a null line is stored as an empty one.
void FFGL_CALL collectLogLine(const char* line) {
  std::lock_guard<std::mutex> lock(logMutex());
  logSink().lines.emplace_back(line ? line : "");
}

// ---- small conversions -------------------------------------------------------

std::string boundedText(const char* text, std::size_t size) {
  std::size_t length = 0;
  while (length < size && text[length] != '\0') {
    ++length;
  }
  return std::string(text, length);
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::array<int, 4> boxOf(const FFGLViewportStruct& viewport) {
  return {static_cast<int>(viewport.x), static_cast<int>(viewport.y),
          static_cast<int>(viewport.width), static_cast<int>(viewport.height)};
}

} // namespace

std::vector<std::string> pluginLogLines() {
  std::lock_guard<std::mutex> lock(logMutex());
  return logSink().lines;
}

void clearPluginLogLines() {
  std::lock_guard<std::mutex> lock(logMutex());
  LogSink& sink = logSink();
  // Has to come before the clear, or it would add 0. With 5 lines held, `cleared` grows by 5 and
  // stream positions keep their meaning.
  sink.cleared += sink.lines.size();
  sink.lines.clear();
}

// ---- loading and scanning ----------------------------------------------------

std::unique_ptr<HostSession> HostSession::load(const std::string& path, std::string& error) {
  std::unique_ptr<HostSession> host(new HostSession());
  host->library_ = PluginLibrary::load(path, error);
  if (!host->library_) {
    return nullptr;
  }
  {
    // The lock ends with this block: a plugin that logs while its callback is being set would
    // otherwise wait on a mutex its own thread holds.
    std::lock_guard<std::mutex> lock(logMutex());
    // The session's start in the whole stream: 10 lines cleared and 4 held give 14.
    host->firstLogLine_ = logSink().cleared + logSink().lines.size();
  }
  host->library_->setLogCallback(collectLogLine);
  // Runs after the callback is set, so lines logged during the scan are collected.
  if (!host->scan(error)) {
    return nullptr;
  }
  return host;
}

namespace {
// A pointer answer; FF_FAIL in the low half (a refusal some plugins give
// instead of null) counts as none, never as an address.
template <typename T> const T* asPointer(FFMixed answer) {
  const auto bits = reinterpret_cast<std::uintptr_t>(answer.PointerValue);
  if (bits == 0 || bits == FF_FAIL_INSTANCE) {
    return nullptr;
  }
  return static_cast<const T*>(answer.PointerValue);
}
} // namespace

// The order matters: the API version is checked before initialise is sent, and the later questions
// wait for initialise to succeed. initialised_ is set at once, so the destructor still
// deinitialises the plugin if the parameter count then fails.
bool HostSession::scan(std::string& error) {
  auto call = [&](FFUInt32 code, FFMixed input, const char* what) {
    return checkedCall(code, input, nullptr, what);
  };

  const auto* info = asPointer<PluginInfoStruct>(call(FF_GET_INFO, mixedFromUInt(0), "0 get info"));
  if (!info) {
    error = library_->path() + ": get info (0) answered no info block";
    return false;
  }
  facts_.info = *info;
  facts_.uniqueId = boundedText(info->PluginUniqueID, sizeof info->PluginUniqueID);
  facts_.name = boundedText(info->PluginName, sizeof info->PluginName);
  if (info->APIMajorVersion != 2) {
    error =
        library_->path() + ": FFGL API " + std::to_string(info->APIMajorVersion) + " is not 2.x";
    return false;
  }
  if (call(FF_INITIALISE_V2, mixedFromUInt(0), "34 initialise").UIntValue != FF_SUCCESS) {
    error = library_->path() + ": initialise (34) failed";
    return false;
  }
  initialised_ = true;

  const auto* extended = asPointer<PluginExtendedInfoStruct>(
      call(FF_GET_EXTENDED_INFO, mixedFromUInt(0), "13 get extended info"));
  if (extended) {
    facts_.hasExtendedInfo = true;
    // A shallow copy whose text pointers still lead into the plugin; the strings below own their
    // text, with null turned into empty.
    facts_.extendedInfo = *extended;
    facts_.description = extended->Description ? extended->Description : "";
    facts_.about = extended->About ? extended->About : "";
  }
  auto capability = [&](FFUInt32 code) {
    return call(FF_GET_PLUGIN_CAPS, mixedFromUInt(code), "10 capability").UIntValue;
  };
  facts_.minimumInputs = capability(FF_CAP_MINIMUM_INPUT_FRAMES);
  facts_.maximumInputs = capability(FF_CAP_MAXIMUM_INPUT_FRAMES);
  facts_.setTimeSupport = capability(FF_CAP_SET_TIME);
  facts_.topLeftOrientation = capability(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION);

  const FFUInt32 count =
      call(FF_GET_NUM_PARAMETERS, mixedFromUInt(0), "4 parameter count").UIntValue;
  // A refusal arrives in the same field as a count, so it has to be caught before it sizes the
  // list.
  if (count == FF_FAIL) {
    error = library_->path() + ": parameter count (4) failed";
    return false;
  }
  facts_.parameters.resize(count);
  for (FFUInt32 index = 0; index < count; ++index) {
    ParameterInfo& parameter = facts_.parameters[index];
    const auto* name = asPointer<const char>(
        call(FF_GET_PARAMETER_NAME, mixedFromUInt(index), "5 parameter name"));
    parameter.name = name ? name : "";
    parameter.type =
        call(FF_GET_PARAMETER_TYPE, mixedFromUInt(index), "15 parameter type").UIntValue;
    parameter.defaultResult =
        call(FF_GET_PARAMETER_DEFAULT, mixedFromUInt(index), "6 parameter default").UIntValue;
    // The answer holds a float's bits, not a number to convert: 0x3F800000 becomes 1.0. The raw
    // bits are kept too, so a refusal code can still be recognised.
    parameter.defaultValue = floatFromBits(parameter.defaultResult);
    GetRangeStruct range{};
    range.parameterNumber = index;
    parameter.rangeResult =
        call(FF_GET_RANGE, mixedFromPointer(&range), "41 parameter range").UIntValue;
    parameter.range = range.range;
    // Hosts hand over a zeroed buffer and keep its last byte for the NUL.
    char group[256] = {};
    GetStringStruct groupRequest{};
    groupRequest.parameterNumber = index;
    groupRequest.stringBuffer.address = group;
    groupRequest.stringBuffer.maxToWrite = sizeof group - 1;
    parameter.groupResult =
        call(FF_GET_PARAMETER_GROUP, mixedFromPointer(&groupRequest), "50 parameter group")
            .UIntValue;
    parameter.group = group;
  }
  return true;
}

HostSession::~HostSession() {
  if (!library_) {
    return;
  }
  // Starts from begin() again each round because deinstantiate erases the record. It does so even
  // when the call is refused, so the loop ends.
  while (!instances_.empty()) {
    deinstantiate(instances_.begin()->first);
  }
  if (initialised_) {
    deinitialise();
  }
}

// ---- the checked call ----------------------------------------------------------

FFMixed HostSession::checkedCall(FFUInt32 code, FFMixed input, FFInstanceID instance,
                                 const char* what, const FrameTarget* target,
                                 const std::function<void(GlState&, FFMixed)>& expect) {
  // With no current context there is no GL state to set up or compare, so the call goes straight
  // through and `target` is ignored.
  if (!GlContext::current()) {
    return library_->call(code, input, instance);
  }
  if (!stateChecks_) {
    if (target) {
      glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
      const std::array<int, 4> box = boxOf(target->viewport);
      glViewport(box[0], box[1], box[2], box[3]);
    }
    return library_->call(code, input, instance);
  }
  const GlState callerState = captureGlState();
  GlState hostState = callerState;
  if (dressState_) {
    dressState_(hostState);
  }
  // Comes after the dressing, so the frame's own framebuffer and viewport win over whatever
  // dressState_ set.
  if (target) {
    hostState.drawFramebuffer = static_cast<int>(target->framebuffer);
    hostState.readFramebuffer = static_cast<int>(target->framebuffer);
    hostState.viewport = boxOf(target->viewport);
  }
  applyGlState(hostState);
  while (glGetError() != GL_NO_ERROR) {
    // errors of the host's own making are not the plugin's
  }

  const FFMixed result = library_->call(code, input, instance);

  // Without `expect` the plugin has to leave the state exactly as it met it. The answer is passed
  // along because a refused call may be allowed fewer changes than a successful one.
  GlState expected = hostState;
  if (expect) {
    expect(expected, result);
  }
  const GlState actual = captureGlState(hostState.vertexArray);
  for (const std::string& line : compareGlState(expected, actual)) {
    stateFaults_.push_back(std::string(what) + ": " + line);
  }
  for (GLenum glError = glGetError(); glError != GL_NO_ERROR; glError = glGetError()) {
    stateFaults_.push_back(std::string(what) + ": GL error " + hex(glError));
  }
  // Also undoes what the plugin left changed, so one call's faults do not show up again in the
  // next.
  applyGlState(callerState);
  return result;
}

std::vector<std::string> HostSession::takeStateFaults() {
  std::vector<std::string> faults;
  faults.swap(stateFaults_);
  return faults;
}

// A record with no context, as for an unknown instance or one made without GL, runs the call in
// whatever context is current. A live context other than the current one is switched to for the
// call and switched back from after it.
FFResult HostSession::inInstanceContext(const InstanceRecord& record, bool runWhenGone,
                                        const char* refusal,
                                        const std::function<FFResult()>& call) {
  GlContext* const previous = GlContext::current();
  const bool switching = record.context && previous != record.context;
  // The weak lifetime tells whether the context still exists; the stored pointer cannot, and must
  // not be followed once this is true.
  const bool gone = record.context && record.contextLifetime.expired();
  if (gone && runWhenGone) {
    // With nothing current, checkedCall makes no GL calls of its own and the plugin can still drop
    // the instance, without its deletes reaching names in the caller's context.
    GlContext::releaseCurrent();
  } else if (switching && (gone || !record.context->makeCurrent())) {
    stateFaults_.push_back(refusal);
    return FF_FAIL;
  }
  const FFResult result = call();
  if (switching) {
    if (previous) {
      previous->makeCurrent();
    } else {
      GlContext::releaseCurrent();
    }
  }
  return result;
}

// ---- instances -------------------------------------------------------------------

FFInstanceID HostSession::instantiate(const FFGLViewportStruct& viewport) {
  const FFMixed result =
      checkedCall(FF_INSTANTIATE_GL, mixedFromPointer(&viewport), nullptr, "18 instantiate");
  const auto value = reinterpret_cast<std::uintptr_t>(result.PointerValue);
  if (value == 0 || value == FF_FAIL_INSTANCE) {
    return nullptr;
  }
  InstanceRecord record;
  record.viewport = viewport;
  record.context = GlContext::current();
  if (record.context) {
    record.contextLifetime = record.context->lifetime();
  }
  instances_[result.PointerValue] = record;
  return result.PointerValue;
}

FFResult HostSession::setParameter(FFInstanceID instance, FFUInt32 index, float value) {
  SetParameterStruct change{};
  change.ParameterNumber = index;
  // A float travels as its bits in the integer field: 0.5 is sent as 0x3F000000. No context switch
  // happens here, so the call runs in the one the caller has current.
  change.NewParameterValue = mixedFromUInt(bitsFromFloat(value));
  return checkedCall(FF_SET_PARAMETER, mixedFromPointer(&change), instance, "8 set parameter")
      .UIntValue;
}

float HostSession::getParameter(FFInstanceID instance, FFUInt32 index) {
  return floatFromBits(
      checkedCall(FF_GET_PARAMETER, mixedFromUInt(index), instance, "9 get parameter").UIntValue);
}

FFResult HostSession::processFrame(FFInstanceID instance, InputTexture& input,
                                   OutputFramebuffer& output) {
  FFGLTextureStruct record = input.record();
  return processFrame(instance, std::vector<FFGLTextureStruct*>{&record}, output);
}

FFResult HostSession::processFrame(FFInstanceID instance, std::vector<FFGLTextureStruct*> inputs,
                                   OutputFramebuffer& output) {
  ProcessOpenGLStruct record{};
  record.numInputTextures = static_cast<FFUInt32>(inputs.size());
  record.inputTextures = inputs.empty() ? nullptr : inputs.data();
  record.HostFBO = output.framebuffer();
  return processFrameRecord(instance, &record, output);
}

FFResult HostSession::processFrameRecord(FFInstanceID instance, const ProcessOpenGLStruct* record,
                                         OutputFramebuffer& output) {
  const auto found = instances_.find(instance);
  // An unknown instance gets an empty record, so the call still reaches the plugin, in whatever
  // context is current.
  const InstanceRecord known = found != instances_.end() ? found->second : InstanceRecord{};
  // The viewport is the one from instantiate or the last successful resize, not the size of
  // `output`.
  const FrameTarget target{output.framebuffer(), known.viewport};
  // What a frame leaves: its scissor off with the box on the viewport,
  // nothing bound on the units and vertex array it used, unit 0 active, no
  // program; the host's framebuffer and viewport are the ones the host bound,
  // and everything else is as the host had it. A refused frame touches nothing.
  const auto frameLeaves = [&](GlState& state, FFMixed answer) {
    if (answer.UIntValue != FF_SUCCESS) {
      return;
    }
    state.scissorTest = false;
    state.scissorBox = boxOf(target.viewport);
    state.program = 0;
    state.activeTexture = GL_TEXTURE0;
    state.textureUnit0 = 0;
    state.textureUnit1 = 0;
    state.vertexArray = 0;
  };
  return inInstanceContext(known, false, "17 process frame: the instance's context is gone or busy",
                           [&] {
                             return checkedCall(FF_PROCESS_OPENGL, mixedFromPointer(record),
                                                instance, "17 process frame", &target, frameLeaves)
                                 .UIntValue;
                           });
}

FFResult HostSession::resize(FFInstanceID instance, const FFGLViewportStruct& viewport) {
  const auto found = instances_.find(instance);
  const InstanceRecord known = found != instances_.end() ? found->second : InstanceRecord{};
  const FFResult result =
      inInstanceContext(known, false, "23 resize: the instance's context is gone or busy", [&] {
        return checkedCall(FF_RESIZE, mixedFromPointer(&viewport), instance, "23 resize").UIntValue;
      });
  // A refused resize keeps the old viewport, so later frames are still set up for the size the
  // plugin last accepted.
  if (result == FF_SUCCESS && found != instances_.end()) {
    found->second.viewport = viewport;
  }
  return result;
}

FFResult HostSession::deinstantiate(FFInstanceID instance) {
  const auto found = instances_.find(instance);
  // Copied before the erase, which destroys the record. Erasing first means the instance is
  // forgotten whatever the plugin answers.
  const InstanceRecord known = found != instances_.end() ? found->second : InstanceRecord{};
  if (found != instances_.end()) {
    instances_.erase(found);
  }
  return inInstanceContext(
      known, true, "19 deinstantiate: the instance's context is busy on another thread", [&] {
        return checkedCall(FF_DEINSTANTIATE_GL, mixedFromUInt(0), instance, "19 deinstantiate")
            .UIntValue;
      });
}

FFResult HostSession::deinitialise() {
  // Cleared before the call and whatever it answers, so the destructor does not deinitialise a
  // second time.
  initialised_ = false;
  return checkedCall(FF_DEINITIALISE, mixedFromUInt(0), nullptr, "2 deinitialise").UIntValue;
}

FFGLViewportStruct HostSession::viewportOf(FFInstanceID instance) const {
  const auto found = instances_.find(instance);
  return found != instances_.end() ? found->second.viewport : FFGLViewportStruct{};
}

std::vector<std::string> HostSession::logLines() const {
  std::lock_guard<std::mutex> lock(logMutex());
  const LogSink& sink = logSink();
  // Turns a stream position into an index. With a start of 14 and 10 lines cleared it is 4; with
  // 20 cleared it is 0, where the unsigned subtraction would wrap. Lines logged since by other
  // sessions' plugins are included, as the sink is shared.
  const std::size_t first = firstLogLine_ > sink.cleared ? firstLogLine_ - sink.cleared : 0;
  if (first >= sink.lines.size()) {
    return {};
  }
  return std::vector<std::string>(sink.lines.begin() + static_cast<std::ptrdiff_t>(first),
                                  sink.lines.end());
}

} // namespace host
