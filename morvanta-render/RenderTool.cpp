#include "morvanta-render/RenderTool.h"

#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/HostSession.h"
#include "host/Image.h"
#include "morvanta-render/FaceDriver.h"
#include "morvanta-render/FrameLoop.h"
#include "morvanta-render/FrameSource.h"
#include "morvanta-render/OutputFile.h"
#include "morvanta-render/OutputWriter.h"
#include "morvanta-render/ParamListing.h"
#include "morvanta-render/Progress.h"
#include "morvanta-render/RenderPlan.h"
#include "morvanta-render/SequenceWriter.h"
#include "morvanta-render/os/Platform.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#ifndef MORVANTA_PLUGIN_FILE_NAME
#define MORVANTA_PLUGIN_FILE_NAME "Morvanta.so"
#endif

namespace render {

namespace {

void say(const std::string& line) {
  std::fprintf(stderr, "morvanta-render: %s\n", line.c_str());
}

// The plugin's last log line, appended to a failure it may explain.
std::string withPluginLog(std::string message, const host::HostSession& plugin) {
  const std::vector<std::string> lines = plugin.logLines();
  if (!lines.empty()) {
    message += " (the plugin logged: \"" + lines.back() + "\")";
  }
  return message;
}

// Warns about values outside the ranges the plugin reports (code 41); the
// values still go to the plugin, which clamps them as for any host.
void warnAboutRanges(const std::vector<ParamSetting>& settings,
                     const std::vector<host::ParameterInfo>& parameters) {
  for (const ParamSetting& setting : settings) {
    for (std::size_t k = 0; k < setting.rowCount(); ++k) {
      const host::ParameterInfo& info = parameters[setting.target.firstRow + k];
      for (double value : {setting.from[k], setting.to[k]}) {
        // Compared as given: 1e40 is out of range even though no float holds it.
        const float v = static_cast<float>(
            std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
        if (v < info.range.min || v > info.range.max) {
          say("warning: " + describeRow(setting, k) + " = " + numberText(value) +
              " is outside its range " + shortFloat(info.range.min) + ".." +
              shortFloat(info.range.max) + "; clamped to " +
              shortFloat(v < info.range.min ? info.range.min : info.range.max));
        }
        if (!setting.animated) {
          break;
        }
      }
    }
  }
}

// Test seam: with MORVANTA_RENDER_TEST_HOLD_BEFORE_MOVE set, the tool says so
// once the finished file is complete and waits (up to a minute) for an
// interrupt before moving it into place, so that a test can interrupt it in
// that window without guessing when it comes.
void holdBeforeMoveForTests() {
  if (std::getenv("MORVANTA_RENDER_TEST_HOLD_BEFORE_MOVE") == nullptr) {
    return;
  }
  say("test seam: holding before the move into place");
  for (int waited = 0; waited < 60'000 && !interrupted(); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A sequence OUTPUT's pictures are numbered from 1, as editors and VJ hosts
// number an export.
constexpr long long SEQUENCE_FIRST = 1;

// One run of the tool, stage by stage: the plugin, the input, the plan, the
// checks that the output can be written, the streams, OpenGL and the
// instance, the frames (FrameLoop.h), and the finished file. A stage answers
// an exit code to end the run there, or nothing to go on. The command line
// is read up to the plan; from there on the plan says everything.
class ToolRun : private FrameDrawer {
public:
  explicit ToolRun(const Options& options) : options_(options), outputName_(options.output) {}
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;
  int run();

private:
  using Outcome = std::optional<int>;

  Outcome loadPlugin();
  int listParams();
  Outcome readSource();
  Outcome planFrames();
  Outcome checkOutput();
  Outcome awaitFormatCheck();
  Outcome startInstance();
  Outcome renderFrames();
  int finish();

  // The plugin in OpenGL, as the frame loop draws with it.
  bool setRow(std::uint32_t row, float value) override;
  bool draw(long long index, const host::Rgba8Image& input, bool fresh, host::Rgba8Image& rendered,
            std::string& error) override;

  int stopped() const;
  int fail(const std::string& message) const;

  const Options& options_; // read up to the plan only
  const std::string outputName_;
  std::string error_;

  std::optional<SequencePattern> inputPattern_; // a sequence INPUT
  std::vector<std::string> inputPictures_;      // its pictures
  InputFacts facts_;
  host::Rgba8Image picture_; // a still input, until its source has it
  RenderPlan plan_;
  std::shared_ptr<FaceDriver> faces_;
  FrameRun frames_;

  // Released in the reverse of this order: the instance (with the plugin)
  // and the GL objects while the context they live in still exists, the
  // pending file after the encoder that writes it, the face detector's
  // thread (with the source) before the plan its rows read.
  std::unique_ptr<host::GlContext> context_;
  std::unique_ptr<host::HostSession> plugin_;
  std::unique_ptr<host::OutputFramebuffer> output_;
  FFInstanceID instance_ = nullptr;
  std::optional<PendingFile> pending_;      // a one-file OUTPUT
  std::optional<SequencePattern> sequence_; // a sequence OUTPUT
  std::unique_ptr<OutputWriter> writer_;
  std::unique_ptr<FrameSource> source_;
  std::unique_ptr<host::InputTexture> input_;

  // Whether ffmpeg can write the output (checkOutput), answered on its own
  // thread; destroyed first, so a run that ends early waits for it.
  struct FormatCheck {
    bool ok = false;
    std::string error;
  };
  std::future<FormatCheck> formatCheck_;
};

int ToolRun::run() {
  if (Outcome end = loadPlugin()) {
    return *end;
  }
  if (options_.listParams) {
    return listParams();
  }
  // An interrupt is noticed between stages too: one that lands while a
  // stage cannot see it (loading, compiling shaders) still stops the run
  // before the next.
  for (Outcome (ToolRun::*stage)() :
       {&ToolRun::readSource, &ToolRun::planFrames, &ToolRun::checkOutput, &ToolRun::startInstance,
        &ToolRun::renderFrames}) {
    if (interrupted()) {
      return stopped();
    }
    if (Outcome end = (this->*stage)()) {
      return *end;
    }
  }
  if (interrupted()) {
    return stopped();
  }
  return finish();
}

int ToolRun::stopped() const {
  say("interrupted; " + outputName_ + " not written");
  return EXIT_INTERRUPTED;
}

// A failure seen after Ctrl-C is the interrupt's doing, not its own.
int ToolRun::fail(const std::string& message) const {
  if (interrupted()) {
    return stopped();
  }
  say(message);
  return EXIT_RUNTIME;
}

ToolRun::Outcome ToolRun::loadPlugin() {
  // A bare file name is a file in the working folder, as for every other
  // path the tool takes: the system's loader would search its library path.
  const std::string pluginPath = options_.plugin.empty()               ? defaultPluginPath()
                                 : fileNameStart(options_.plugin) == 0 ? "./" + options_.plugin
                                                                       : options_.plugin;
  plugin_ = host::HostSession::load(pluginPath, error_);
  if (!plugin_) {
    const std::vector<std::string> log = host::pluginLogLines();
    say("cannot load the plugin: " + error_ +
        (log.empty() ? std::string() : " (the plugin logged: \"" + log.back() + "\")"));
    return EXIT_RUNTIME;
  }
  // The tool wants the plugin's pictures; checking the GL state it leaves
  // around each call is the tests' business, and costs time on every frame.
  plugin_->setStateChecks(false);
  const std::string difference = compareWithOwnTable(plugin_->facts().parameters);
  if (!difference.empty()) {
    say(pluginPath + " is not the Morvanta this tool was built for: " + difference);
    return EXIT_RUNTIME;
  }
  return std::nullopt;
}

int ToolRun::listParams() {
  std::fputs(formatParamList(plugin_->facts().parameters).c_str(), stdout);
  return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_RUNTIME;
}

ToolRun::Outcome ToolRun::readSource() {
  // A name keeps its plain meaning first: only one that names no file can
  // be a pattern of numbered pictures.
  std::string patternError;
  if (!namesExistingFile(options_.input)) {
    inputPattern_ = parseSequencePattern(options_.input, &patternError);
  }
  if (!patternError.empty()) {
    say(patternError);
    return EXIT_USAGE;
  }
  const PathFacts input = pathFacts(options_.input);
  if (!inputPattern_ && input.kind == PathKind::Missing) {
    return fail("cannot read " + options_.input + ": " + input.reason);
  }
  if (!inputPattern_ && input.kind == PathKind::Directory) {
    return fail(options_.input + " is a directory, not a picture or a video");
  }
  if (inputPattern_) {
    SequenceFrames frames;
    if (!findSequenceFrames(*inputPattern_, frames, error_)) {
      say(error_);
      return EXIT_USAGE;
    }
    for (long long k = 0; k < frames.count; ++k) {
      inputPictures_.push_back(sequencePath(*inputPattern_, frames.first + k));
    }
    // Pictures have no rate of their own: they are read at the render's.
    const FrameRate rate = options_.fps ? *options_.fps : FrameRate{};
    if (!readSequenceInput(*inputPattern_, frames, rate, facts_, error_)) {
      return fail(error_);
    }
    return std::nullopt;
  }
  if (!readInput(options_.input, facts_, picture_, error_)) {
    return fail(error_);
  }
  return std::nullopt;
}

// How many frames, how fast, which rows each frame sets and where from,
// where the picture sits in the frame the plugin is handed, and what the
// file gets: the plan, made once.
ToolRun::Outcome ToolRun::planFrames() {
  // The face rows' tracks go into the plan, so the detector or the track
  // file is opened first; a failure to open it is said only after planning,
  // so that a usage error (exit 2) still wins over it.
  std::string faceError;
  if (wantsFaces(options_)) {
    faces_ = FaceDriver::open(faceSettings(options_, isStill(facts_.kind)), faceError);
  }
  if (!planRender(options_, facts_, plan_, error_, faceRowTracks(faces_, options_.faceTrack))) {
    say(error_);
    return EXIT_USAGE;
  }
  if (plan_.output.sequence) {
    sequence_ = parseSequencePattern(plan_.outputPath);
  }
  // Before anything is written or removed, with everything the run reads
  // and writes known: rendering onto what it reads would destroy it,
  // however the paths are spelled.
  RenderFiles files;
  files.input = options_.input;
  files.inputPattern = inputPattern_ ? &*inputPattern_ : nullptr;
  files.inputPictures = inputPictures_;
  files.faceTrack = options_.faceTrack;
  files.output = plan_.outputPath;
  files.outputPattern = sequence_ ? &*sequence_ : nullptr;
  files.outputFirst = SEQUENCE_FIRST;
  files.outputCount = plan_.limit;
  files.faceLog = plan_.faceLogPath;
  if (!checkRenderFiles(files, error_)) {
    say(error_);
    return EXIT_USAGE;
  }
  if (wantsFaces(options_) && !faces_) {
    return fail(faceError);
  }
  return std::nullopt;
}

ToolRun::Outcome ToolRun::checkOutput() {
  if (sequence_) {
    if (!checkSequenceOutput(*sequence_, SEQUENCE_FIRST, plan_.limit, error_)) {
      return fail(error_);
    }
  } else if (!checkOutputWritable(plan_.outputPath, error_)) {
    return fail(error_);
  }
  // The face log is written after the last frame: whether it can be is
  // asked now, as for OUTPUT, not after a render that would then be lost.
  if (!plan_.faceLogPath.empty() && !checkFaceLogWritable(plan_.faceLogPath, error_)) {
    return fail(error_);
  }
  if (plan_.checkFormat) {
    // Whether ffmpeg can write this format at this size takes it most of a
    // second (one black frame encoded to a scratch file); it runs while
    // OpenGL starts and the plugin compiles, and its answer is awaited
    // before anything is said or rendered. The sound goes in too, a frame's
    // worth of it, so that a sound the container cannot hold fails here,
    // not once every frame is rendered.
    EncoderSettings settings = plan_.encoder;
    if (settings.audio.on) {
      settings.audio.seconds = 1.0 / settings.fps.value();
    }
    // A sequence is asked about its first picture's name.
    const std::string output =
        sequence_ ? sequencePath(*sequence_, SEQUENCE_FIRST) : plan_.outputPath;
    formatCheck_ = std::async(std::launch::async, [output, settings] {
      FormatCheck check;
      check.ok = checkFfmpegCanWrite(output, settings, check.error);
      return check;
    });
  }
  return std::nullopt;
}

ToolRun::Outcome ToolRun::awaitFormatCheck() {
  if (!formatCheck_.valid()) {
    return std::nullopt;
  }
  const FormatCheck check = formatCheck_.get();
  if (!check.ok) {
    return fail(check.error);
  }
  return std::nullopt;
}

ToolRun::Outcome ToolRun::startInstance() {
  // ffmpeg starts first: it sets up its codecs while OpenGL compiles the
  // plugin's shaders.
  if (sequence_) {
    // Its pictures have temporary names of their own until finish.
    writer_ = makeSequenceWriter(*sequence_, SEQUENCE_FIRST, plan_.encoder, plan_.straightAlpha,
                                 processId());
  } else {
    pending_.emplace(plan_.outputPath);
    writer_ = makeOutputWriter(pending_->path(), plan_.output, plan_.encoder, plan_.straightAlpha);
  }
  source_ = makeFrameSource(plan_, std::move(picture_), faces_);
  if (!writer_->open(error_) || !source_->open(error_)) {
    say(error_);
    return EXIT_RUNTIME;
  }
  context_ = host::GlContext::create(error_);
  if (!context_ || !context_->makeCurrent()) {
    say("no OpenGL 4.1 context available: " + (context_ ? "cannot make it current" : error_));
    return EXIT_RUNTIME;
  }
  output_ = host::OutputFramebuffer::create(plan_.width, plan_.height, host::TextureFormat::Rgba8,
                                            error_);
  if (!output_) {
    say(error_);
    return EXIT_RUNTIME;
  }
  instance_ = plugin_->instantiate(FFGLViewportStruct{0, 0, static_cast<FFGLuint>(plan_.width),
                                                      static_cast<FFGLuint>(plan_.height)});
  if (instance_ == nullptr) {
    say(withPluginLog("the plugin failed to instantiate", *plugin_));
    return EXIT_RUNTIME;
  }
  if (Outcome end = awaitFormatCheck()) {
    return end;
  }
  // Only now, so that a run failing before it says one line, not a warning too.
  warnAboutRanges(plan_.settings, plugin_->facts().parameters);
  for (const std::string& note : plan_.notes) {
    say(note);
  }
  return std::nullopt;
}

bool ToolRun::setRow(std::uint32_t row, float value) {
  return plugin_->setParameter(instance_, row, value) == FF_SUCCESS;
}

bool ToolRun::draw(long long index, const host::Rgba8Image& input, bool fresh,
                   host::Rgba8Image& rendered, std::string& error) {
  if (!input_) {
    input_ = host::InputTexture::create(input, error);
  } else if (fresh && !input_->upload(input, error)) {
    input_.reset();
  }
  if (!input_) {
    return false;
  }
  if (plugin_->processFrame(instance_, *input_, *output_) != FF_SUCCESS) {
    error =
        withPluginLog("the plugin failed to render frame " + std::to_string(index + 1), *plugin_);
    return false;
  }
  // Read straight into the bytes ffmpeg takes, which the encoder's thread
  // writes while the next frame renders.
  output_->readRgba8(rendered);
  return true;
}

ToolRun::Outcome ToolRun::renderFrames() {
  std::optional<ProgressReporter> progress;
  if (!plan_.output.oneFrame()) {
    progress.emplace(stderr, stderrIsTerminal(), plan_.planned);
  }
  frames_ = runFrames(plan_, *source_, *this, *writer_, progress ? &*progress : nullptr,
                      [] { return interrupted(); });
  if (progress && frames_.end != FrameRun::End::Done && frames_.end != FrameRun::End::NoFrames) {
    progress->stopped(); // not "0:00 left", or a time it will not take
  }
  switch (frames_.end) {
  case FrameRun::End::Done:
    return std::nullopt;
  case FrameRun::End::Stopped:
    return stopped();
  case FrameRun::End::InputFailed:
  case FrameRun::End::WriteFailed:
    return fail(frames_.error);
  case FrameRun::End::DrawFailed:
  case FrameRun::End::NoFrames:
    break;
  }
  say(frames_.error);
  return EXIT_RUNTIME;
}

// Writes a still (or closes the video), then moves the file onto its name.
int ToolRun::finish() {
  // A sequence's pictures are moved into place as its writer finishes: the
  // face log is written first, so that a failure to write it still leaves
  // the folder as it was.
  const bool logFirst = !pending_;
  if (logFirst && !plan_.faceLogPath.empty() && !faces_->writeLog(plan_.faceLogPath, error_)) {
    return fail(error_ + "; " + plan_.outputPath + " not written");
  }
  const bool written = writer_->finish(error_);
  if (!written) {
    return fail("cannot write " + plan_.outputPath + ": " + error_);
  }
  holdBeforeMoveForTests();
  // An interrupt while ffmpeg finished the file still leaves OUTPUT as it
  // was (a sequence is in place by now: the render is done).
  if (pending_ && interrupted()) {
    return stopped();
  }
  if (!logFirst && !plan_.faceLogPath.empty() && !faces_->writeLog(plan_.faceLogPath, error_)) {
    return fail(error_ + "; " + plan_.outputPath + " not written");
  }
  if (pending_ && !pending_->commit(error_)) {
    say(error_);
    return EXIT_RUNTIME;
  }
  for (const std::string& note : source_->closingNotes()) {
    say(note);
  }
  if (frames_.alphaDropped) {
    say("the render has transparent pixels, which " +
        withoutAlphaName(plan_.outputPath, plan_.output) + " stores as black; " +
        alphaKeepers(plan_.outputPath, plan_.output) + " keep them");
  }
  for (const std::string& line : plugin_->logLines()) {
    say("the plugin logged: " + line);
  }
  if (faces_ && faces_->following()) {
    say(faces_->summary(frames_.frames));
  }
  return EXIT_OK;
}

} // namespace

std::string defaultPluginPath() {
  const std::string self = executablePath();
  const std::string dir = self.empty() ? std::string("./") : self.substr(0, fileNameStart(self));
  const std::string beside = dir + MORVANTA_PLUGIN_FILE_NAME;
#ifndef _WIN32
  // Installed as a system package the tool is in <prefix>/bin and the plugin
  // in <prefix>/share/morvanta; a plugin beside the tool still comes first.
  std::error_code error;
  const std::string installed = dir + "../share/morvanta/" MORVANTA_PLUGIN_FILE_NAME;
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) {
    return installed;
  }
#endif
  return beside;
}

int runTool(const Options& options) {
  return ToolRun(options).run();
}

} // namespace render
