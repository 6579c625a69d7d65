// A headless FFGL host session: drives a plugin binary through plugMain in
// the order real hosts use, and (unless its caller turns that off) checks
// after every call that the plugin left the OpenGL state as hosts rely on.
// What it finds is collected as readable lines (stateFaults) for tests to
// assert empty, next to the plugin's own log lines.
#pragma once

#include "ffgl/FFGL.h"
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/GlState.h"
#include "host/PluginLibrary.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace host {

struct ParameterInfo {
  std::string name;        // code 5 (empty when it answered null)
  FFUInt32 type = FF_FAIL; // code 15
  float defaultValue = 0;  // code 6, as float bits
  FFResult defaultResult = FF_FAIL;
  RangeStruct range{}; // code 41
  FFResult rangeResult = FF_FAIL;
  std::string group; // code 50
  FFResult groupResult = FF_FAIL;
};

// What a host learns while scanning the plugin, before any instance exists.
struct PluginFacts {
  PluginInfoStruct info{}; // code 0
  std::string uniqueId;    // info.PluginUniqueID up to its first NUL
  std::string name;        // info.PluginName up to its first NUL
  bool hasExtendedInfo = false;
  PluginExtendedInfoStruct extendedInfo{}; // code 13; its text pointers are copied below
  std::string description;
  std::string about;
  FFUInt32 minimumInputs = 0;      // code 10 with 10
  FFUInt32 maximumInputs = 0;      // code 10 with 11
  FFUInt32 setTimeSupport = 0;     // code 10 with 5
  FFUInt32 topLeftOrientation = 0; // code 10 with 16
  std::vector<ParameterInfo> parameters;
};

// The plugin log lines received through SetLogCallback, in arrival order.
// Every plugin loaded in the process shares this sink (the callback carries
// no context to tell them apart).
std::vector<std::string> pluginLogLines();
void clearPluginLogLines();

class HostSession {
public:
  // Loads the binary and scans it (two sessions on one path share the one
  // loaded library and its statics, as in any host process): 0 (API major must be 2), 34 (must
  // succeed), 13, 10 with 10/11/5/16, 4, then 5/15/6/41/50 per parameter.
  // Installs the log callback first when the plugin exports one.
  static std::unique_ptr<HostSession> load(const std::string& path, std::string& error);
  // Deinstantiates the instances still alive (each in its own context) and
  // deinitialises, as a host quitting does.
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  const PluginFacts& facts() const { return facts_; }
  const PluginLibrary& library() const { return *library_; }

  // 18 with `viewport`, in the current context, which becomes the instance's
  // context. Answers the instance id, or null when the plugin refused.
  FFInstanceID instantiate(const FFGLViewportStruct& viewport);
  // 8 and 9 with a float value (no context needed).
  FFResult setParameter(FFInstanceID instance, FFUInt32 index, float value);
  float getParameter(FFInstanceID instance, FFUInt32 index);
  // 17 with the given inputs, drawing into `output`: the instance's context is
  // made current (if another one is), `output` is bound as the draw and read
  // framebuffer with the instance's viewport, and the process record names it
  // as the host framebuffer.
  FFResult processFrame(FFInstanceID instance, InputTexture& input, OutputFramebuffer& output);
  FFResult processFrame(FFInstanceID instance, std::vector<FFGLTextureStruct*> inputs,
                        OutputFramebuffer& output);
  // 17 with a process record of the caller's making (null allowed), the
  // framebuffer `output` and viewport bound as above.
  FFResult processFrameRecord(FFInstanceID instance, const ProcessOpenGLStruct* record,
                              OutputFramebuffer& output);
  // 23 in the instance's context; the instance's viewport follows on success.
  FFResult resize(FFInstanceID instance, const FFGLViewportStruct& viewport);
  // 19 in the instance's context.
  FFResult deinstantiate(FFInstanceID instance);
  // 2. Later calls into the plugin are the caller's own business.
  FFResult deinitialise();

  // The viewport the instance was made with or last resized to.
  FFGLViewportStruct viewportOf(FFInstanceID instance) const;

  // The plugin's log lines received since this host was loaded (and not
  // cleared since).
  std::vector<std::string> logLines() const;

  // Lines like "17 process frame: current program: expected 0, got 3" or
  // "18 instantiate: GL error 0x0502", one per difference found after a call,
  // in call order. Calls made with no context current are not checked.
  const std::vector<std::string>& stateFaults() const { return stateFaults_; }
  std::vector<std::string> takeStateFaults();

  // How the host dresses the GL state before each call, starting from the
  // state the caller had (which is put back after the call). Defaults to
  // makeBusyHostState; an empty function leaves the caller's state as it is.
  void setHostState(std::function<void(GlState&)> dress) { dressState_ = std::move(dress); }

  // Whether calls are checked: on (the default), each call in a context runs
  // under the dressed host state and costs two captures of the GL state and
  // a comparison, and the caller's state is put back after it. Off, for a
  // caller that wants only the plugin's output: a frame gets its output
  // framebuffer and viewport bound, nothing else is set, checked or put back,
  // and stateFaults stays empty.
  void setStateChecks(bool on) { stateChecks_ = on; }
  bool stateChecks() const { return stateChecks_; }

private:
  struct InstanceRecord {
    FFGLViewportStruct viewport{};
    GlContext* context = nullptr;
    std::weak_ptr<void> contextLifetime;
  };

  // Where a frame draws: the framebuffer bound for drawing and reading, and
  // the viewport.
  struct FrameTarget {
    unsigned framebuffer = 0;
    FFGLViewportStruct viewport{};
  };

  HostSession() = default;
  bool scan(std::string& error);
  // Calls plugMain, with `target` (if any) bound. With state checks on, the
  // call runs under the dressed host state and what it left is checked:
  // `expect` (if any) turns the state before the call into what the call may
  // leave, given its result; without it the call may change nothing.
  FFMixed checkedCall(FFUInt32 code, FFMixed input, FFInstanceID instance, const char* what,
                      const FrameTarget* target = nullptr,
                      const std::function<void(GlState&, FFMixed)>& expect = {});
  // Runs `call` with the instance's context current, then makes the caller's
  // context current again. When that context is gone, `call` runs with no
  // context current if `runWhenGone` (the plugin still frees its memory; its
  // GL objects died with the context); otherwise, and when the context cannot
  // be made current (busy on another thread), `refusal` is recorded as a
  // state fault and the answer is FF_FAIL.
  FFResult inInstanceContext(const InstanceRecord& record, bool runWhenGone, const char* refusal,
                             const std::function<FFResult()>& call);

  std::unique_ptr<PluginLibrary> library_;
  PluginFacts facts_;
  std::map<FFInstanceID, InstanceRecord> instances_;
  std::vector<std::string> stateFaults_;
  std::function<void(GlState&)> dressState_ = makeBusyHostState;
  bool stateChecks_ = true;
  std::size_t firstLogLine_ = 0;
  bool initialised_ = false;
};

} // namespace host
