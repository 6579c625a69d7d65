#include "morvanta-render/RenderTool.h"

#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/HostSession.h"
#include "host/Image.h"
#include "morvanta-render/FfmpegIo.h"
#include "morvanta-render/MediaPath.h"
#include "morvanta-render/ParamListing.h"
#include "morvanta-render/os/Platform.h"
#include "morvanta-render/Progress.h"
#include "morvanta-render/RgbaFrames.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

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

// A file written under a hidden temporary name beside its target and renamed
// onto the target once complete; removed on every other way out, so a failed
// or interrupted render never leaves a partial file under the target's name.
class PendingFile {
public:
  explicit PendingFile(std::string target)
      : target_(std::move(target)), path_(temporaryPathBeside(target_, "partial", processId())) {}
  ~PendingFile() {
    if (!committed_) {
      std::remove(path_.c_str());
    }
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& path() const { return path_; }
  bool commit(std::string& error) {
    std::string reason;
    if (!replaceFile(path_, target_, reason)) {
      error = "cannot move the finished file onto " + target_ + ": " + reason;
      return false;
    }
    committed_ = true;
    return true;
  }

private:
  std::string target_;
  std::string path_;
  bool committed_ = false;
};

bool outputDirectoryWritable(const std::string& output, std::string& error) {
  const std::string dir = parentDirectory(output);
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
        const float v = static_cast<float>(value);
        if (v < info.range.min || v > info.range.max) {
          say("warning: " + describeRow(setting, k) + " = " + shortFloat(v) +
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

// For each row, the setting that names it last on the command line (and the
// row's position within that setting), or none.
struct RowSource {
  const ParamSetting* setting = nullptr;
  std::size_t component = 0;
};

std::vector<RowSource> rowSources(const std::vector<ParamSetting>& settings) {
  std::vector<RowSource> rows(morvanta::PARAM_COUNT);
  for (const ParamSetting& setting : settings) {
    for (std::size_t k = 0; k < setting.rowCount(); ++k) {
      rows[setting.target.firstRow + k] = {&setting, k};
    }
  }
  return rows;
}

} // namespace

std::string defaultPluginPath() {
  const std::string self = executablePath();
  const std::string dir = self.empty() ? std::string("./") : self.substr(0, fileNameStart(self));
  return dir + MORVANTA_PLUGIN_FILE_NAME;
}

int runTool(const Options& options) {
  std::string error;
  auto stopped = [&] {
    say("interrupted; " + options.output + " not written");
    return EXIT_INTERRUPTED;
  };
  // A failure seen after Ctrl-C is the interrupt's doing, not its own.
  auto fail = [&](const std::string& message) {
    if (interrupted()) {
      return stopped();
    }
    say(message);
    return EXIT_RUNTIME;
  };
  // Declared first so it is destroyed last: the plugin's instance and the GL
  // objects below are released in this context.
  std::unique_ptr<host::GlContext> context;

  const std::string pluginPath = options.plugin.empty() ? defaultPluginPath() : options.plugin;
  std::unique_ptr<host::HostSession> plugin = host::HostSession::load(pluginPath, error);
  if (!plugin) {
    const std::vector<std::string> log = host::pluginLogLines();
    say("cannot load the plugin: " + error +
        (log.empty() ? std::string() : " (the plugin logged: \"" + log.back() + "\")"));
    return EXIT_RUNTIME;
  }
  const std::vector<host::ParameterInfo>& parameters = plugin->facts().parameters;
  if (const std::string difference = compareWithOwnTable(parameters); !difference.empty()) {
    say(pluginPath + " is not the Morvanta this tool was built for: " + difference);
    return EXIT_RUNTIME;
  }
  if (options.listParams) {
    std::fputs(formatParamList(parameters).c_str(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_RUNTIME;
  }

  // ---- the input ----
  const MediaKind inputKind = mediaKindOf(options.input);
  const MediaKind outputKind = mediaKindOf(options.output);
  host::Image picture;
  VideoInfo video;
  if (isStill(inputKind)) {
    picture = host::loadImage(options.input, error);
    if (picture.width == 0) {
      say(error); // names the file
      return EXIT_RUNTIME;
    }
  } else if (!probeVideo(options.input, video, error)) {
    say("cannot read " + options.input + ": " + error);
    return EXIT_RUNTIME;
  }
  const int inputWidth = isStill(inputKind) ? picture.width : video.width;
  const int inputHeight = isStill(inputKind) ? picture.height : video.height;
  const int width = options.width > 0 ? options.width : inputWidth;
  const int height = options.height > 0 ? options.height : inputHeight;

  // ---- how many frames, how fast ----
  const FrameRate fps = options.fps ? *options.fps : isStill(inputKind) ? FrameRate{} : video.fps;
  long long limit = 1;   // frames to render at most
  long long planned = 1; // frames expected: the animation's length and the progress total
  if (!isStill(outputKind)) {
    if (isStill(inputKind)) {
      limit = options.frames ? *options.frames : std::max(1LL, std::llround(fps.value()));
      planned = limit;
    } else {
      limit = options.frames ? *options.frames : LLONG_MAX;
      planned = video.frameCount > 0 ? std::min(limit, video.frameCount)
                                     : (options.frames ? *options.frames : 0);
    }
  }
  const std::vector<RowSource> rows = rowSources(options.settings);
  const bool animated = std::any_of(options.settings.begin(), options.settings.end(),
                                    [](const ParamSetting& s) { return s.animated; });
  if (animated && planned == 0) {
    say(options.input + " does not tell its length; give --frames N for --animate to sweep over");
    return EXIT_USAGE;
  }

  // ---- the output can be written ----
  if (!outputDirectoryWritable(options.output, error) ||
      (outputKind != MediaKind::Png &&
       !checkFfmpegCanWrite(options.output, outputKind, width, height, fps, error))) {
    return fail(error);
  }

  // ---- OpenGL and the instance ----
  context = host::GlContext::create(error);
  if (!context || !context->makeCurrent()) {
    say("no OpenGL 4.1 context available: " + (context ? "cannot make it current" : error));
    return EXIT_RUNTIME;
  }
  std::unique_ptr<host::OutputFramebuffer> output =
      host::OutputFramebuffer::create(width, height, host::TextureFormat::Rgba8, error);
  if (!output) {
    say(error);
    return EXIT_RUNTIME;
  }
  const FFInstanceID instance = plugin->instantiate(
      FFGLViewportStruct{0, 0, static_cast<FFGLuint>(width), static_cast<FFGLuint>(height)});
  if (instance == nullptr) {
    say(withPluginLog("the plugin failed to instantiate", *plugin));
    return EXIT_RUNTIME;
  }
  // Only now, so that a run failing before it says one line, not a warning too.
  warnAboutRanges(options.settings, parameters);
  auto setRow = [&](std::uint32_t row, long long frame) {
    const RowSource& source = rows[row];
    const float value = source.setting->valueAt(source.component, frame, planned);
    if (plugin->setParameter(instance, row, value) != FF_SUCCESS) {
      say("the plugin refused " + describeRow(*source.setting, source.component) + " = " +
          shortFloat(value));
      return false;
    }
    return true;
  };
  for (std::uint32_t row = 0; row < morvanta::PARAM_COUNT; ++row) {
    if (rows[row].setting && !setRow(row, 0)) {
      return EXIT_RUNTIME;
    }
  }

  // ---- the frames ----
  PendingFile pending(options.output); // outlives the encoder that writes it
  std::unique_ptr<VideoEncoder> encoder;
  if (outputKind == MediaKind::Video) {
    encoder = VideoEncoder::open(pending.path(), outputKind, width, height, fps, error);
    if (!encoder) {
      say(error);
      return EXIT_RUNTIME;
    }
  }
  std::unique_ptr<VideoDecoder> decoder;
  if (!isStill(inputKind)) {
    decoder = VideoDecoder::open(options.input, inputWidth, inputHeight, error);
    if (!decoder) {
      say(error);
      return EXIT_RUNTIME;
    }
  }
  const bool showProgress = !isStill(outputKind);
  ProgressReporter progress(stderr, stderrIsTerminal(), planned);
  std::unique_ptr<host::InputTexture> input;
  std::vector<std::uint8_t> raw;
  host::Image rendered;
  long long frame = 0;
  for (; frame < limit; ++frame) {
    if (interrupted()) {
      break;
    }
    if (decoder) {
      const VideoDecoder::Read read = decoder->next(raw, error);
      if (read == VideoDecoder::Read::Failed) {
        return fail(error);
      }
      if (read == VideoDecoder::Read::End) {
        break;
      }
      imageFromRgba8(raw, inputWidth, inputHeight, picture);
    }
    if (!input) {
      input = host::InputTexture::create(picture, host::TextureFormat::Rgba8, error);
    } else if (decoder && !input->upload(picture, error)) {
      input.reset();
    }
    if (!input) {
      say(error);
      return EXIT_RUNTIME;
    }
    if (frame > 0) {
      for (std::uint32_t row = 0; row < morvanta::PARAM_COUNT; ++row) {
        if (rows[row].setting && rows[row].setting->animated && !setRow(row, frame)) {
          return EXIT_RUNTIME;
        }
      }
    }
    if (plugin->processFrame(instance, *input, *output) != FF_SUCCESS) {
      say(withPluginLog("the plugin failed to render frame " + std::to_string(frame + 1), *plugin));
      return EXIT_RUNTIME;
    }
    rendered = output->read();
    if (encoder) {
      rgba8FromImage(rendered, raw);
      if (!encoder->write(raw, error)) {
        return fail("ffmpeg failed writing " + options.output + ": " + error);
      }
    }
    if (showProgress) {
      progress.frameDone();
    }
  }
  if (decoder) {
    decoder->stop();
  }
  if (showProgress) {
    progress.finish();
  }
  if (interrupted()) {
    return stopped();
  }
  if (frame == 0) {
    say(options.input + " has no video frames");
    return EXIT_RUNTIME;
  }

  // ---- the output ----
  bool written = false;
  if (outputKind == MediaKind::Png) {
    written = host::savePng(rendered, pending.path(), error);
  } else if (outputKind == MediaKind::Jpeg) {
    encoder = VideoEncoder::open(pending.path(), outputKind, width, height, fps, error);
    rgba8FromImage(rendered, raw);
    written = encoder && encoder->write(raw, error) && encoder->finish(error);
  } else {
    written = encoder->finish(error);
  }
  if (!written) {
    return fail("cannot write " + options.output + ": " + error);
  }
  if (!pending.commit(error)) {
    say(error);
    return EXIT_RUNTIME;
  }
  for (const std::string& line : plugin->logLines()) {
    say("the plugin logged: " + line);
  }
  return EXIT_OK;
}

} // namespace render
