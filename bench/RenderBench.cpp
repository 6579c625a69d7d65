// morvanta-render against its parts, in one run on one machine: the effect's
// own frame time on the demo portrait (the plugin's process call and
// glFinish, nothing else), ffmpeg alone encoding the same frames from a raw
// pipe as the tool starts it, and the tool's wall time per frame for the
// whole render, start-up included. The tool's cost is what it adds on top of
// the effect: reading the frame back and handing it to ffmpeg.
//
// Then each codec --codec offers, ffmpeg alone on the same frame: its cost
// per frame beside the effect's, and its size. Last, what --follow-face adds
// to the render of a clip in which the portrait moves.
//
// Usage: morvanta-render-bench PICTURE [FRAMES] [WxH]   (make bench-render)
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/HostSession.h"
#include "host/Image.h"
#include "morvanta-render/FfmpegIo.h"
#include "morvanta-render/OutputFormat.h"
#include "morvanta-render/Placement.h"
#include "morvanta-render/os/Subprocess.h"
#include "params/ParamTable.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Look {
  const char* name;
  std::vector<std::string> args; // for the tool
  float fullFrame;
};

// The effect's frame alone, as the tool hands it the picture: placed whole in
// a frame of the output's shape. Median of `frames` frames after three.
bool effectFrames(host::HostSession& plugin, const host::Rgba8Image& picture, int width, int height,
                  float fullFrame, int frames, double& milliseconds, host::Rgba8Image& rendered,
                  std::string& error) {
  const render::Placement place =
      render::placePicture(picture.width, picture.height, width, height, render::Framing::Fit);
  host::Rgba8Image frame(place.width, place.height);
  for (int y = 0; y < picture.height; ++y) {
    std::copy_n(picture.row(y), static_cast<std::size_t>(picture.width) * 4,
                frame.row(place.y + y) + place.x * 4);
  }
  std::unique_ptr<host::InputTexture> input = host::InputTexture::create(frame, error);
  std::unique_ptr<host::OutputFramebuffer> output =
      input ? host::OutputFramebuffer::create(width, height, host::TextureFormat::Rgba8, error)
            : nullptr;
  if (!output) {
    return false;
  }
  FFInstanceID instance = plugin.instantiate(
      FFGLViewportStruct{0, 0, static_cast<FFGLuint>(width), static_cast<FFGLuint>(height)});
  if (!instance) {
    error = "the plugin refused the instance";
    return false;
  }
  plugin.setParameter(instance, morvanta::findParamIndex("fullFrame"), fullFrame);
  std::vector<double> times;
  for (int i = 0; i < frames + 3; ++i) {
    const Clock::time_point start = Clock::now();
    plugin.processFrame(instance, *input, *output);
    glFinish();
    if (i >= 3) {
      times.push_back(secondsSince(start));
    }
  }
  output->readRgba8(rendered);
  plugin.deinstantiate(instance);
  milliseconds = 1e3 * median(times);
  return true;
}

// ffmpeg alone: `frames` copies of the rendered frame through the tool's
// encoder with `codec` (Auto: the container's default), wall time per frame
// and the file's bytes per frame.
bool ffmpegFrames(const host::Rgba8Image& rendered, int frames, const std::string& path,
                  render::VideoCodec codec, double& milliseconds, double& bytesPerFrame,
                  std::string& error) {
  const Clock::time_point start = Clock::now();
  render::EncoderSettings settings{
      render::MediaKind::Video, rendered.width, rendered.height, {30, 1}, {}};
  settings.codec = codec;
  std::unique_ptr<render::VideoEncoder> encoder = render::VideoEncoder::open(path, settings, error);
  if (!encoder) {
    return false;
  }
  std::vector<std::uint8_t> buffer;
  for (int i = 0; i < frames; ++i) {
    buffer = rendered.rgba;
    if (!encoder->write(buffer, error)) {
      return false;
    }
  }
  const bool ok = encoder->finish(error);
  milliseconds = 1e3 * secondsSince(start) / frames;
  std::error_code ignored;
  bytesPerFrame = static_cast<double>(std::filesystem::file_size(path, ignored)) / frames;
  std::remove(path.c_str());
  return ok;
}

// The tool's whole run, wall time per frame.
bool toolFrames(const std::string& picture, const std::string& size, int frames,
                const std::vector<std::string>& extra, const std::string& path,
                double& milliseconds, std::string& error) {
  std::vector<std::string> argv = {
      MORVANTA_RENDER_PATH,  picture, "-o", path, "--size", size, "--fps", "30", "--frames",
      std::to_string(frames)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const Clock::time_point start = Clock::now();
  std::unique_ptr<render::Subprocess> tool = render::Subprocess::start(
      argv, render::Subprocess::Stream::Null, render::Subprocess::Stream::Null, error);
  if (!tool || !tool->wait(error)) {
    return false;
  }
  milliseconds = 1e3 * secondsSince(start) / frames;
  std::remove(path.c_str());
  return true;
}

// A clip of `frames` frames at `size` in which the picture, 0.6 of the
// height, drifts across a textured background: a face to follow.
bool movingClip(const std::string& picture, const std::string& size, int height, int frames,
                const std::string& path, std::string& error) {
  const std::vector<std::string> argv = {
      "ffmpeg",
      "-hide_banner",
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "color=c=gray:s=" + size + ":r=30,geq=lum='128+50*sin(X/9)*cos(Y/13)':cb=128:cr=128",
      "-framerate",
      "30",
      "-loop",
      "1",
      "-i",
      picture,
      "-filter_complex",
      "[1:v]scale=-2:" + std::to_string(height * 6 / 10 / 2 * 2) +
          "[p];[0:v][p]overlay=x='(W-w)*(0.5+0.4*sin(t))':y='(H-h)*(0.5+0.3*cos(t*0.7))',"
          "format=yuv420p",
      "-frames:v",
      std::to_string(frames),
      "-c:v",
      "libx264",
      "-preset",
      "veryfast",
      path};
  std::unique_ptr<render::Subprocess> ffmpeg = render::Subprocess::start(
      argv, render::Subprocess::Stream::Null, render::Subprocess::Stream::Null, error);
  return ffmpeg && ffmpeg->wait(error);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: morvanta-render-bench PICTURE [FRAMES] [WxH]\n");
    return 2;
  }
  const std::string picturePath = argv[1];
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 90;
  const std::string size = argc > 3 ? argv[3] : "1920x1080";
  const int width = std::atoi(size.c_str());
  const int height = std::atoi(size.c_str() + size.find('x') + 1);
  render::installInterruptHandlers();
  std::string error;
  const host::Rgba8Image picture = host::loadImageRgba8(picturePath, error);
  std::unique_ptr<host::GlContext> context =
      picture.width ? host::GlContext::create(error) : nullptr;
  std::unique_ptr<host::HostSession> plugin =
      context ? host::HostSession::load(MORVANTA_PLUGIN_PATH, error) : nullptr;
  if (!plugin) {
    std::fprintf(stderr, "morvanta-render-bench: %s\n", error.c_str());
    return 1;
  }
  plugin->setStateChecks(false);
  const std::string scratch =
      (std::filesystem::temp_directory_path() / "morvanta-render-bench.mp4").string();

  std::printf("morvanta-render on %s, %d frames at %s to H.264 (.mp4)\n", picturePath.c_str(),
              frames, size.c_str());
  std::printf("renderer: %s; load average %s before\n\n",
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), loadAverage().c_str());
  std::printf("%-12s %10s %10s %14s %10s %12s %16s\n", "look", "effect ms", "ffmpeg ms",
              "tool ms/frame", "tool fps", "tool/effect", "tool/(eff.+ffm.)");
  const std::vector<Look> looks = {{"defaults", {}, 0.0f},
                                   {"full frame", {"--set", "fullFrame=on"}, 1.0f}};
  for (const Look& look : looks) {
    double effect = 0, ffmpeg = 0, tool = 0, bytes = 0;
    host::Rgba8Image rendered;
    if (!effectFrames(*plugin, picture, width, height, look.fullFrame, 30, effect, rendered,
                      error) ||
        !ffmpegFrames(rendered, frames, scratch, render::VideoCodec::Auto, ffmpeg, bytes, error) ||
        !toolFrames(picturePath, size, frames, look.args, scratch, tool, error)) {
      std::fprintf(stderr, "morvanta-render-bench: %s: %s\n", look.name, error.c_str());
      return 1;
    }
    std::printf("%-12s %10.1f %10.1f %14.1f %10.1f %12.2f %16.2f\n", look.name, effect, ffmpeg,
                tool, 1e3 / tool, tool / effect, tool / (effect + ffmpeg));
    std::fflush(stdout);
  }
  // What each codec --codec offers costs per frame beside the effect, on the
  // default look's frame (the same frame over and over: the inter-frame
  // codecs, H.264 and VP9, come out smaller than on moving footage).
  std::printf("\n%-10s %-6s %12s %16s\n", "codec", "file", "ffmpeg ms", "KiB per frame");
  {
    double effect = 0;
    host::Rgba8Image rendered;
    if (!effectFrames(*plugin, picture, width, height, 0.0f, 10, effect, rendered, error)) {
      std::fprintf(stderr, "morvanta-render-bench: %s\n", error.c_str());
      return 1;
    }
    std::printf("%-10s %-6s %12.1f %16s\n", "(effect)", "", effect, "");
    for (const render::CodecSpec& entry : render::codecSpecs()) {
      const std::string path =
          (std::filesystem::temp_directory_path() / ("morvanta-render-bench" + entry.containers[0]))
              .string();
      double ms = 0, bytes = 0;
      if (!ffmpegFrames(rendered, frames, path, entry.codec, ms, bytes, error)) {
        std::fprintf(stderr, "morvanta-render-bench: %s: %s\n", entry.name, error.c_str());
        return 1;
      }
      std::printf("%-10s %-6s %12.1f %16.1f\n", entry.name, entry.containers[0].c_str(), ms,
                  bytes / 1024.0);
      std::fflush(stdout);
    }
  }

  // Following a face: the same render of a moving clip with and without it.
  const std::string clip =
      (std::filesystem::temp_directory_path() / "morvanta-render-bench-face.mp4").string();
  double plain = 0, followed = 0;
  if (!movingClip(picturePath, size, height, frames, clip, error) ||
      !toolFrames(clip, size, frames, {}, scratch, plain, error) ||
      !toolFrames(clip, size, frames, {"--follow-face"}, scratch, followed, error)) {
    std::fprintf(stderr, "morvanta-render-bench: following a face: %s\n", error.c_str());
    std::remove(clip.c_str());
    return 1;
  }
  std::remove(clip.c_str());
  std::printf("\n%-26s %14s %10s\n", "a clip of the portrait moving", "tool ms/frame", "tool fps");
  std::printf("%-26s %14.1f %10.1f\n", "as set", plain, 1e3 / plain);
  std::printf("%-26s %14.1f %10.1f\n", "--follow-face", followed, 1e3 / followed);
  std::printf("--follow-face adds %.0f %%\n", 100.0 * (followed / plain - 1.0));
  std::printf("\nload average %s after\n", loadAverage().c_str());
  return 0;
}
