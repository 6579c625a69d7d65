#include "morvanta-render/RenderTool.h"

#include "morvanta-render/FrameLoop.h"
#include "morvanta-render/PluginDrawer.h"
#include "morvanta-render/cli/ParamListing.h"
#include "morvanta-render/cli/Progress.h"
#include "morvanta-render/os/Platform.h"
#include "morvanta-render/os/Subprocess.h"
#include "morvanta-render/outputs/FormatCheck.h"
#include "morvanta-render/outputs/OutputFile.h"
#include "morvanta-render/outputs/OutputWriter.h"
#include "morvanta-render/outputs/SequenceWriter.h"
#include "morvanta-render/plan/RenderPlan.h"
#include "morvanta-render/sources/FaceSource.h"
#include "morvanta-render/sources/FrameSource.h"
#include "morvanta-render/sources/InputOpen.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace render {

namespace {

void say(const std::string& line) {
  std::fprintf(stderr, "morvanta-render: %s\n", line.c_str());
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

// One run of the tool, stage by stage: the plugin, the input, the plan, the
// checks that the output can be written, the streams, OpenGL and the
// instance, the frames (FrameLoop.h), and the finished file. A stage answers
// an exit code to end the run there, or nothing to go on. The command line
// is read up to the plan; from there on the plan says everything.
class ToolRun {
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
  Outcome startInstance();
  Outcome renderFrames();
  int finish();

  int stopped() const;
  int fail(const std::string& message) const;

  const Options& options_; // read up to the plan only
  const std::string outputName_;
  std::string error_;

  OpenedInput opened_; // a still's picture in it until its source has it
  FaceInput faces_;    // what the face rows come from, until the source has it
  RenderPlan plan_;
  FrameRun frames_;

  // Released in the reverse of this order: the face detector's thread
  // (with the source) before the plan it reads, the plugin and its OpenGL
  // context last.
  std::unique_ptr<PluginDrawer> plugin_;
  std::unique_ptr<OutputWriter> writer_;
  std::unique_ptr<FrameSource> source_;

  // Whether ffmpeg can write the output (checkOutput); destroyed first, so
  // a run that ends early waits for it.
  FormatCheck formatCheck_;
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
  plugin_ = PluginDrawer::load(options_.plugin, error_);
  if (!plugin_) {
    say(error_);
    return EXIT_RUNTIME;
  }
  return std::nullopt;
}

int ToolRun::listParams() {
  std::fputs(formatParamList(plugin_->parameters()).c_str(), stdout);
  return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_RUNTIME;
}

ToolRun::Outcome ToolRun::readSource() {
  switch (openInput(options_.input, options_.fps, opened_, error_)) {
  case InputOpened::Opened:
    return std::nullopt;
  case InputOpened::Refused:
    say(error_);
    return EXIT_USAGE;
  case InputOpened::Failed:
    break;
  }
  return fail(error_);
}

// How many frames, how fast, which rows each frame sets and where from,
// where the picture sits in the frame the plugin is handed, and what the
// file gets: the plan, made once.
ToolRun::Outcome ToolRun::planFrames() {
  // What the face rows come from is opened first, since a track's length
  // goes into the plan; a failure to open it is said only after planning,
  // so that a usage error (exit 2) still wins over it.
  std::string faceError;
  const bool facesOpened =
      openFaceInput(options_.followFace, options_.faceModel, options_.faceTrack, faces_, faceError);
  FaceRowsGiven faces{faces_.any(), -1, -1};
  if (faces_.track) {
    faces.trackFirst = faces_.track->firstFrame();
    faces.trackLast = faces_.track->lastFrame();
  }
  if (!planRender(options_, opened_.facts, plan_, error_, faces)) {
    say(error_);
    return EXIT_USAGE;
  }
  // Before anything is written or removed, with everything the run reads
  // and writes known: rendering onto what it reads would destroy it,
  // however the paths are spelled.
  RenderFiles files;
  files.input = options_.input;
  files.inputPattern = opened_.pattern ? &*opened_.pattern : nullptr;
  files.inputPictures = opened_.pictures;
  files.faceTrack = options_.faceTrack;
  files.output = plan_.outputPath;
  files.outputPattern = plan_.outputSequence ? &*plan_.outputSequence : nullptr;
  files.outputFirst = plan_.firstPicture;
  files.outputCount = plan_.limit;
  files.faceLog = plan_.faceLogPath;
  if (!checkRenderFiles(files, error_)) {
    say(error_);
    return EXIT_USAGE;
  }
  if (!facesOpened) {
    return fail(faceError);
  }
  return std::nullopt;
}

ToolRun::Outcome ToolRun::checkOutput() {
  if (const std::optional<SequencePattern>& sequence = plan_.outputSequence) {
    if (!checkSequenceOutput(*sequence, plan_.firstPicture, plan_.limit, error_)) {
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
    // A sequence is asked about its first picture's name.
    formatCheck_.start(plan_.outputSequence
                           ? sequencePath(*plan_.outputSequence, plan_.firstPicture)
                           : plan_.outputPath,
                       plan_.encoder);
  }
  return std::nullopt;
}

ToolRun::Outcome ToolRun::startInstance() {
  // ffmpeg starts first: it sets up its codecs while OpenGL compiles the
  // plugin's shaders.
  // Written under temporary names until the writer commits.
  writer_ =
      plan_.outputSequence
          ? makeSequenceWriter(*plan_.outputSequence, plan_.firstPicture, plan_.encoder,
                               plan_.straightAlpha, processId())
          : makeOutputWriter(plan_.outputPath, plan_.output, plan_.encoder, plan_.straightAlpha);
  source_ = makeFrameSource(plan_, std::move(opened_.picture), std::move(faces_));
  if (!writer_->open(error_) || !source_->open(error_)) {
    say(error_);
    return EXIT_RUNTIME;
  }
  if (!plugin_->start(plan_.width, plan_.height, error_)) {
    say(error_);
    return EXIT_RUNTIME;
  }
  if (!formatCheck_.answer(error_)) {
    return fail(error_);
  }
  // Only now, so that a run failing before it says one line, not a warning too.
  for (const std::string& warning : rangeWarnings(plan_.settings, plugin_->parameters())) {
    say(warning);
  }
  for (const std::string& note : plan_.notes) {
    say(note);
  }
  return std::nullopt;
}

ToolRun::Outcome ToolRun::renderFrames() {
  std::optional<ProgressReporter> progress;
  if (!plan_.output.oneFrame()) {
    progress.emplace(stderr, stderrIsTerminal(), plan_.planned);
  }
  frames_ = runFrames(plan_, *source_, *plugin_, *writer_, progress ? &*progress : nullptr,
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

// Completes the output, writes the face log, then moves the output into
// place: a failure or an interrupt before that leaves OUTPUT as it was.
int ToolRun::finish() {
  if (!writer_->finish(error_)) {
    return fail("cannot write " + plan_.outputPath + ": " + error_);
  }
  holdBeforeMoveForTests();
  if (interrupted()) {
    return stopped();
  }
  if (!plan_.faceLogPath.empty() && !writeFaceLog(plan_.faceLogPath, frames_.faceLog, error_)) {
    return fail(error_ + "; " + plan_.outputPath + " not written");
  }
  if (!writer_->commit(error_)) {
    return fail(error_);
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
  if (plan_.followsFace) {
    say(faceSummary(frames_.facesFound, frames_.frames));
  }
  return EXIT_OK;
}

} // namespace

int runTool(const Options& options) {
  return ToolRun(options).run();
}

} // namespace render
