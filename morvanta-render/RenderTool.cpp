#include "morvanta-render/RenderTool.h"

#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/HostSession.h"
#include "host/Image.h"
#include "morvanta-render/FfmpegDecode.h"
#include "morvanta-render/FfmpegProbe.h"
#include "morvanta-render/MediaPath.h"
#include "morvanta-render/Orientation.h"
#include "morvanta-render/OutputWriter.h"
#include "morvanta-render/ParamListing.h"
#include "morvanta-render/Progress.h"
#include "morvanta-render/RenderPlan.h"
#include "morvanta-render/face/FaceDriver.h"
#include "morvanta-render/os/Platform.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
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

// Removes the temporary files beside `target` left by runs that were killed
// (their process is gone), never another's still being written.
void removeStaleTemporaryFiles(const std::string& target) {
  namespace fs = std::filesystem;
  const std::string dir = parentDirectory(target);
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const long owner = temporaryFileOwner(name, target);
    if (owner != 0 && owner != processId() && !processRunning(owner)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// A file written under a hidden temporary name beside its target and renamed
// onto the target once complete; removed on every other way out, so a failed
// or interrupted render never leaves a partial file under the target's name.
// An output that is a symbolic link writes the file it points to: the
// temporary file goes beside that file, and replaces it, not the link. An
// output that is a device or a FIFO (/dev/null) is written directly, under
// the name given, whose extension names the format: there is nothing to
// rename onto it, and nothing partial to leave behind.
class PendingFile {
public:
  explicit PendingFile(const std::string& target)
      : target_(linkTarget(target)), direct_(pathFacts(target_).kind == PathKind::Device),
        path_(direct_ ? target : temporaryPathBeside(target_, "partial", processId())) {
    if (!direct_) {
      removeStaleTemporaryFiles(target_);
    }
  }
  ~PendingFile() {
    if (!committed_ && !direct_) {
      std::remove(path_.c_str());
    }
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& path() const { return path_; }
  bool commit(std::string& error) {
    std::string reason;
    if (!direct_ && !replaceFile(path_, target_, reason)) {
      error = "cannot move the finished file onto " + target_ + ": " + reason;
      return false;
    }
    committed_ = true;
    return true;
  }

private:
  std::string target_;
  bool direct_;
  std::string path_;
  bool committed_ = false;
};

// Whether writing `a` and `b` would touch the same file, however each is
// spelled, also when neither exists yet: the same file now, or the same
// canonical path once symbolic links (dangling ones too) are followed.
bool samePlace(const std::string& a, const std::string& b) {
  if (sameFile(a, b)) {
    return true;
  }
  std::error_code ec;
  const std::filesystem::path first = std::filesystem::weakly_canonical(linkTarget(a), ec);
  if (ec) {
    return false;
  }
  const std::filesystem::path second = std::filesystem::weakly_canonical(linkTarget(b), ec);
  return !ec && first == second;
}

bool outputDirectoryWritable(const std::string& output, std::string& error) {
  const std::string dir = parentDirectory(linkTarget(output));
  std::string reason;
  if (!directoryWritable(dir, reason)) {
    error = "cannot write " + output + ": directory " + dir + ": " + reason;
    return false;
  }
  return true;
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

// One run of the tool, stage by stage: the plugin, the input and the frames
// it gives, the checks that the output can be written, OpenGL and the
// instance, the frame loop, and the finished file. A stage answers an exit
// code to end the run there, or nothing to go on.
class ToolRun {
public:
  explicit ToolRun(const Options& options) : options_(options) {}
  // The face detector's thread stops before the frames it reads are freed.
  ~ToolRun() {
    if (faces_) {
      faces_->stop();
    }
  }
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;
  int run();

private:
  using Outcome = std::optional<int>;

  Outcome loadPlugin();
  int listParams();
  Outcome readInput();
  Outcome planFrames();
  Outcome checkOutput();
  Outcome awaitFormatCheck();
  Outcome startInstance();
  Outcome renderFrames();
  int finish();

  Outcome openStreams();
  Outcome nextInput(bool& ended);
  Outcome nextFollowedInput(bool& ended);
  Outcome inputFailed();
  Outcome renderFrame(long long frame);
  bool setRow(std::uint32_t row, long long frame);
  face::FaceRows faceRowsGiven(long long frame) const;
  void noteDroppedAlpha();
  int stopped() const;
  int fail(const std::string& message) const;

  const Options& options_;
  std::string error_;

  // The input and what it gives, and what the render does with it.
  InputFacts facts_;
  host::Rgba8Image picture_;
  RenderPlan plan_;
  bool alphaChecked_ = false; // transparent pixels were looked for, or need not be
  bool alphaDropped_ = false; // the render has some and the codec stores none

  // Released in the reverse of this order: the instance (with the plugin)
  // and the GL objects while the context they live in still exists, the
  // pending file after the encoder that writes it.
  std::unique_ptr<host::GlContext> context_;
  std::unique_ptr<host::HostSession> plugin_;
  std::unique_ptr<host::OutputFramebuffer> output_;
  FFInstanceID instance_ = nullptr;
  std::optional<PendingFile> pending_;
  std::unique_ptr<OutputWriter> writer_;
  std::unique_ptr<VideoDecoder> decoder_;
  std::unique_ptr<host::InputTexture> input_;
  host::Rgba8Image frame_;    // the frame the plugin is handed
  host::Rgba8Image rendered_; // what it drew

  // The face rows' driver (--follow-face, --face-track, --face-log); while
  // following a video, the frames decoded ahead of the one drawn, which the
  // face detector reads on its own thread, and emptied buffers to decode
  // into.
  std::shared_ptr<face::FaceDriver> faces_;
  std::deque<std::vector<std::uint8_t>> ahead_;
  std::vector<std::vector<std::uint8_t>> spare_;
  long long decoded_ = 0;
  bool decodeEnded_ = false;
  long long renderedFrames_ = 0;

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
       {&ToolRun::readInput, &ToolRun::planFrames, &ToolRun::checkOutput, &ToolRun::startInstance,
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
  say("interrupted; " + options_.output + " not written");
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

ToolRun::Outcome ToolRun::readInput() {
  const PathFacts input = pathFacts(options_.input);
  if (input.kind == PathKind::Missing) {
    return fail("cannot read " + options_.input + ": " + input.reason);
  }
  if (input.kind == PathKind::Directory) {
    return fail(options_.input + " is a directory, not a picture or a video");
  }
  // Before anything is read or written: rendering onto the input would
  // destroy it, however the two paths are spelled.
  if (sameFile(options_.input, options_.output)) {
    say("OUTPUT " + options_.output + " is the same file as INPUT " + options_.input +
        "; choose another OUTPUT");
    return EXIT_USAGE;
  }
  // Likewise a face log written over the footage or the render (the render
  // would be renamed over the log), or a face track read from either.
  for (const auto& [option, path] :
       {std::pair<const char*, const std::string&>{"--face-log", options_.faceLog},
        {"--face-track", options_.faceTrack}}) {
    for (const auto& [role, other] :
         {std::pair<const char*, const std::string&>{"INPUT", options_.input},
          {"OUTPUT", options_.output}}) {
      if (!path.empty() && samePlace(path, other)) {
        say(std::string(option) + " " + path + " is the same file as " + role + " " + other +
            "; choose another file");
        return EXIT_USAGE;
      }
    }
  }
  StillInfo still;
  if (!probeInputKind(options_.input, facts_.kind, still, error_)) {
    return fail("cannot read " + options_.input + ": " + error_);
  }
  if (facts_.kind == MediaKind::Png || facts_.kind == MediaKind::Jpeg) {
    picture_ = host::loadImageRgba8(options_.input, error_, MAX_SIZE);
    if (picture_.width == 0) {
      return fail(error_); // names the file
    }
  } else if (facts_.kind == MediaKind::Still) {
    facts_.video.hdr = still.hdr;
  } else if (!probeVideo(options_.input, facts_.video, error_)) {
    return fail("cannot read " + options_.input + ": " + error_);
  }
  // Whether this ffmpeg can bring HDR to standard range, asked only of HDR.
  facts_.toneMaps = !facts_.video.hdr.empty() && ffmpegCanToneMap();
  if (facts_.kind == MediaKind::Still &&
      !readStillWithFfmpeg(options_.input, still.width, still.height,
                           PictureFixes{false, facts_.toneMaps}, picture_, error_)) {
    return fail("cannot read " + options_.input + ": " + error_);
  }
  if (isStill(facts_.kind)) {
    // Upright as a camera's picture is meant to be seen, as a video's
    // rotation is honoured.
    picture_ = orientImage(picture_, fileOrientation(options_.input));
  }
  facts_.width = isStill(facts_.kind) ? picture_.width : facts_.video.width;
  facts_.height = isStill(facts_.kind) ? picture_.height : facts_.video.height;
  return std::nullopt;
}

// How many frames, how fast, which rows each frame sets, where the picture
// sits in the frame the plugin is handed, and what the file gets: the plan.
ToolRun::Outcome ToolRun::planFrames() {
  if (!planRender(options_, facts_, plan_, error_)) {
    say(error_);
    return EXIT_USAGE;
  }
  if (options_.followFace || !options_.faceTrack.empty() || !options_.faceLog.empty()) {
    std::unique_ptr<face::FaceDriver> faces =
        face::FaceDriver::open(options_, isStill(facts_.kind), error_);
    if (!faces) {
      return fail(error_);
    }
    faces_ = std::move(faces);
    face::FaceDriver::drive(faces_, plan_);
    const std::string note = faces_->trackNote(options_.faceTrack, plan_.planned);
    if (!note.empty()) {
      plan_.notes.push_back(note);
    }
  }
  return std::nullopt;
}

ToolRun::Outcome ToolRun::checkOutput() {
  // What is at the output now, through any symbolic link: the render will
  // replace a file (keeping its permissions), write into a device, and
  // refuse anything else before a frame is rendered.
  const PathFacts output = pathFacts(linkTarget(options_.output));
  if (output.kind == PathKind::Directory) {
    return fail("OUTPUT " + options_.output + " is a directory; give a file name to write");
  }
  if (output.kind == PathKind::File && output.readOnly) {
    return fail("cannot write " + options_.output +
                ": the file is read-only; make it writable or choose another OUTPUT");
  }
  if (output.kind != PathKind::Device && !outputDirectoryWritable(options_.output, error_)) {
    return fail(error_);
  }
  // The face log is written after the last frame: whether it can be is
  // asked now, as for OUTPUT, not after a render that would then be lost.
  if (!options_.faceLog.empty()) {
    const std::string& log = options_.faceLog;
    const PathFacts facts = pathFacts(linkTarget(log));
    if (facts.kind == PathKind::Directory) {
      return fail("--face-log " + log + " is a directory; give a file name to write");
    }
    if (facts.kind == PathKind::File && facts.readOnly) {
      return fail("cannot write the face log " + log +
                  ": the file is read-only; make it writable or choose another file");
    }
    const std::string dir = parentDirectory(linkTarget(log));
    std::string reason;
    if (facts.kind != PathKind::Device && !directoryWritable(dir, reason)) {
      return fail("cannot write the face log " + log + ": directory " + dir + ": " + reason);
    }
  }
  if (plan_.output.kind != MediaKind::Png) {
    // Whether ffmpeg can write this format at this size takes it most of a
    // second (one black frame encoded to a scratch file); it runs while
    // OpenGL starts and the plugin compiles, and its answer is awaited
    // before anything is said or rendered.
    formatCheck_ = std::async(std::launch::async,
                              [output = options_.output, settings = plan_.encoder(std::string())] {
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
  if (Outcome end = openStreams()) {
    return end;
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
  warnAboutRanges(options_.settings, plugin_->facts().parameters);
  for (const std::string& note : plan_.notes) {
    say(note);
  }
  for (std::uint32_t row = 0; row < morvanta::PARAM_COUNT; ++row) {
    // A tracked row is set with each frame, once the input it follows is read.
    if (plan_.setsRow(row) && plan_.rows[row].kind != RowSource::Kind::Track && !setRow(row, 0)) {
      return EXIT_RUNTIME;
    }
  }
  return std::nullopt;
}

bool ToolRun::setRow(std::uint32_t row, long long frame) {
  const float value = plan_.rowValue(row, frame);
  if (plugin_->setParameter(instance_, row, value) != FF_SUCCESS) {
    say("the plugin refused " + plan_.rowName(row) + " = " + shortFloat(value));
    return false;
  }
  return true;
}

// The file the frames go to, and the video they come from.
ToolRun::Outcome ToolRun::openStreams() {
  pending_.emplace(options_.output);
  writer_ = makeOutputWriter(pending_->path(), plan_.encoder(options_.input), plan_.straightAlpha);
  if (!writer_->open(error_)) {
    say(error_);
    return EXIT_RUNTIME;
  }
  if (!isStill(facts_.kind)) {
    decoder_ = VideoDecoder::open(options_.input, plan_.fps, plan_.place, error_, plan_.fixes);
    if (!decoder_) {
      say(error_);
      return EXIT_RUNTIME;
    }
  }
  return std::nullopt;
}

ToolRun::Outcome ToolRun::renderFrames() {
  const bool showProgress = !isStill(plan_.output.kind);
  ProgressReporter progress(stderr, stderrIsTerminal(), plan_.planned);
  long long frame = 0;
  for (; frame < plan_.limit && !interrupted(); ++frame) {
    bool ended = false;
    if (Outcome end = nextInput(ended)) {
      return end;
    }
    if (ended) {
      break;
    }
    if (Outcome end = renderFrame(frame)) {
      return end;
    }
    if (showProgress) {
      progress.frameDone();
    }
  }
  if (decoder_ && !options_.frames && !interrupted()) {
    // The whole video was asked for: what ffmpeg still has past its duration
    // is read and dropped, so that damage it reports at the end is heard.
    std::vector<std::uint8_t> rest;
    VideoDecoder::Read read = VideoDecoder::Read::Frame;
    while (read == VideoDecoder::Read::Frame) {
      read = decoder_->next(rest, error_);
    }
    if (read == VideoDecoder::Read::Failed) {
      return inputFailed();
    }
    // ffmpeg said nothing, but the probe promised more: frames went missing
    // on the way (timestamps that jump back, say), as in a damaged file.
    if (plan_.promised > 0 && frame + std::max(2LL, plan_.promised / 20) < plan_.promised) {
      decoder_->stop();
      return fail(options_.input + " is damaged: ffmpeg read " + std::to_string(frame) + " of " +
                  std::to_string(plan_.promised) + " frames, saying nothing of the rest; " +
                  options_.output + " not written");
    }
  }
  if (decoder_) {
    decoder_->stop();
  }
  if (showProgress) {
    progress.finish();
  }
  if (interrupted()) {
    return stopped();
  }
  if (frame == 0) {
    say(options_.input + " has no video frames");
    return EXIT_RUNTIME;
  }
  renderedFrames_ = frame;
  return std::nullopt;
}

// The picture in a frame of its placement: in the middle with transparent
// black around (Fit), or the frame's window on it (Fill).
void placeInFrame(const host::Rgba8Image& picture, const Placement& place,
                  host::Rgba8Image& frame) {
  frame = host::Rgba8Image(place.width, place.height);
  const int left = std::max(0, place.x);
  const int from = std::max(0, -place.x);
  const int columns = std::min(place.width - left, picture.width - from);
  for (int y = 0; y < place.height; ++y) {
    const int row = y - place.y;
    if (row >= 0 && row < picture.height && columns > 0) {
      std::copy_n(picture.row(row) + static_cast<std::size_t>(from) * 4,
                  static_cast<std::size_t>(columns) * 4,
                  frame.row(y) + static_cast<std::size_t>(left) * 4);
    }
  }
}

// The decoder failed: how far it came and why, in one line.
ToolRun::Outcome ToolRun::inputFailed() {
  if (!decoder_->damage().empty()) {
    const long long got = std::min(decoder_->framesRead(), plan_.limit);
    error_ = options_.input + " is damaged: ffmpeg read " + std::to_string(got) +
             (plan_.planned > 0 ? " of " + std::to_string(std::max(plan_.planned, got)) : "") +
             " frames: " + decoder_->damage();
  }
  return fail(error_ + "; " + options_.output + " not written");
}

// The next frame of a video whose face is followed: the frames up to
// FOLLOW_AHEAD after it are decoded and handed to the face detector first,
// so that it works beside the render and the smoothing can look ahead.
ToolRun::Outcome ToolRun::nextFollowedInput(bool& ended) {
  const Placement& place = plan_.place;
  while (!decodeEnded_ && static_cast<long long>(ahead_.size()) <= face::FOLLOW_AHEAD) {
    std::vector<std::uint8_t> buffer;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    const VideoDecoder::Read read = decoder_->next(buffer, error_);
    if (read == VideoDecoder::Read::Failed) {
      return inputFailed();
    }
    if (read == VideoDecoder::Read::Frame) {
      ahead_.push_back(std::move(buffer));
      faces_->submit(face::FrameView{ahead_.back().data(), place.width, place.height, place.x,
                                     place.y, place.pictureWidth, place.pictureHeight});
      ++decoded_;
    }
    // The render goes no further than its limit: neither does the detector.
    if (read == VideoDecoder::Read::End || decoded_ == plan_.limit) {
      decodeEnded_ = true;
      faces_->endOfInput();
    }
  }
  if (ahead_.empty()) {
    ended = true;
    return std::nullopt;
  }
  // The frame drawn before this one is done with: the detector has followed
  // the face past it (its rows waited for that), and the texture has it.
  frame_.width = place.width;
  frame_.height = place.height;
  if (!frame_.rgba.empty()) {
    spare_.push_back(std::move(frame_.rgba));
  }
  frame_.rgba = std::move(ahead_.front());
  ahead_.pop_front();
  return std::nullopt;
}

// The face rows of frame `frame` as the plugin is given them, in the
// picture's units, for the log.
face::FaceRows ToolRun::faceRowsGiven(long long frame) const {
  float values[3] = {};
  const char* const names[3] = {"faceX", "faceY", "faceSize"};
  for (int k = 0; k < 3; ++k) {
    const std::uint32_t row = morvanta::findParamIndex(names[k]);
    const RowSource& source = plan_.rows[row];
    const morvanta::ParamSpec& param = morvanta::PARAM_SPECS[row];
    float value = param.defaultValue;
    if (source.kind == RowSource::Kind::Setting) {
      value = plan_.settings[source.setting].valueAt(source.component, frame, plan_.planned);
    } else if (source.kind == RowSource::Kind::Track) {
      value = source.track->valueAt(frame);
    }
    values[k] = std::clamp(value, param.minValue, param.maxValue);
  }
  return face::FaceRows{values[0], values[1], values[2]};
}

// The next input frame in the input texture: the still once, or the video's
// next frame; `ended` when the video has no more.
ToolRun::Outcome ToolRun::nextInput(bool& ended) {
  if (decoder_ && faces_ && faces_->followingVideo()) {
    if (Outcome end = nextFollowedInput(ended); end || ended) {
      return end;
    }
  } else if (decoder_) {
    frame_.width = plan_.place.width;
    frame_.height = plan_.place.height;
    const VideoDecoder::Read read = decoder_->next(frame_.rgba, error_);
    if (read == VideoDecoder::Read::Failed) {
      return inputFailed();
    }
    if (read == VideoDecoder::Read::End) {
      ended = true;
      return std::nullopt;
    }
  } else if (!input_) {
    if (plan_.place.padded()) {
      placeInFrame(picture_, plan_.place, frame_);
    } else {
      frame_ = std::move(picture_);
    }
    // The texture keeps its own copy: a large still is held once, not twice.
    picture_ = host::Rgba8Image();
    if (faces_ && faces_->following()) {
      const Placement& place = plan_.place;
      faces_->detectStill(face::FrameView{frame_.rgba.data(), place.width, place.height, place.x,
                                          place.y, place.pictureWidth, place.pictureHeight});
    }
  }
  if (!input_) {
    input_ = host::InputTexture::create(frame_, error_);
    if (!decoder_) {
      frame_ = host::Rgba8Image();
    }
  } else if (decoder_ && !input_->upload(frame_, error_)) {
    input_.reset();
  }
  if (!input_) {
    say(error_);
    return EXIT_RUNTIME;
  }
  return std::nullopt;
}

// Frame `frame` (from 0) with the animated rows at their values for it, read
// back and, for a video, handed to the encoder.
ToolRun::Outcome ToolRun::renderFrame(long long frame) {
  for (std::uint32_t row = 0; row < morvanta::PARAM_COUNT; ++row) {
    // Frame 0's other rows were set with the instance.
    if (plan_.changesPerFrame(row) &&
        (frame > 0 || plan_.rows[row].kind == RowSource::Kind::Track) && !setRow(row, frame)) {
      return EXIT_RUNTIME;
    }
  }
  if (faces_) {
    // Asked even when the command line sets all three rows: the answer
    // waits until the detector is done with this frame's pixels (which the
    // next frame's decoding reuses), and counts the frames with a face.
    faces_->rowsAt(frame);
    faces_->log(frame, faceRowsGiven(frame));
  }
  if (plugin_->processFrame(instance_, *input_, *output_) != FF_SUCCESS) {
    say(withPluginLog("the plugin failed to render frame " + std::to_string(frame + 1), *plugin_));
    return EXIT_RUNTIME;
  }
  // Read straight into the bytes ffmpeg takes, which the encoder's thread
  // writes while the next frame renders.
  output_->readRgba8(rendered_);
  noteDroppedAlpha();
  if (!writer_->writeFrame(rendered_, error_)) {
    return fail("ffmpeg failed writing " + options_.output + ": " + error_);
  }
  return std::nullopt;
}

// Whether the render has transparent pixels that the output stores as black,
// looked for frame by frame until one is found; said once the file is
// written, so that a failed render still says one line.
void ToolRun::noteDroppedAlpha() {
  if (alphaChecked_) {
    return;
  }
  if (plan_.output.keepsAlpha) {
    alphaChecked_ = true;
    return;
  }
  const std::vector<std::uint8_t>& rgba = rendered_.rgba;
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 255) {
      alphaDropped_ = true;
      alphaChecked_ = true;
      return;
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

// Writes a still (or closes the video), then moves the file onto its name.
int ToolRun::finish() {
  const bool written = writer_->finish(error_);
  if (!written) {
    return fail("cannot write " + options_.output + ": " + error_);
  }
  holdBeforeMoveForTests();
  // An interrupt while ffmpeg finished the file still leaves OUTPUT as it was.
  if (interrupted()) {
    return stopped();
  }
  if (!options_.faceLog.empty() && !faces_->writeLog(options_.faceLog, error_)) {
    return fail(error_ + "; " + options_.output + " not written");
  }
  if (!pending_->commit(error_)) {
    say(error_);
    return EXIT_RUNTIME;
  }
  if (decoder_ && decoder_->sizes().size() > 1) {
    std::string sizes;
    for (const std::string& size : decoder_->sizes()) {
      sizes += (sizes.empty() ? "" : ", then ") + size;
    }
    say(options_.input + " changes size (" + sizes + "); each picture was placed in the " +
        sizeText(plan_.place.width, plan_.place.height) + " frame by the same rule as the first");
  }
  if (alphaDropped_) {
    say("the render has transparent pixels, which " +
        withoutAlphaName(options_.output, plan_.output) + " stores as black; " +
        alphaKeepers(plan_.output) + " keep them");
  }
  for (const std::string& line : plugin_->logLines()) {
    say("the plugin logged: " + line);
  }
  if (faces_ && faces_->following()) {
    say(faces_->summary(renderedFrames_));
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
