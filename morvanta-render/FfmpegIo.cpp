#include "morvanta-render/FfmpegIo.h"

#include "morvanta-render/os/Platform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace render {

namespace {

std::optional<FrameRate> rateFromProbe(const std::string& text) {
  // ffprobe writes "0/0" for a rate it does not know.
  std::optional<FrameRate> rate = parseFrameRate(text);
  return rate && rate->num > 0 ? rate : std::nullopt;
}

std::optional<double> numberFrom(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ffmpeg starts many messages with the file's name, which ours already give.
std::string withoutPathPrefix(const std::string& message, const std::string& path) {
  const std::string prefix = path + ": ";
  const std::string text = replaceAll(message, "; " + prefix, "; ");
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

} // namespace

bool parseProbeOutput(const std::string& text, VideoInfo& info, std::string& error) {
  // Keys in output order; "duration" comes once for the stream and once for
  // the container, the stream's first.
  std::multimap<std::string, std::string> values;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    start = end + 1;
  }
  auto first = [&](const std::string& key) -> std::optional<double> {
    const auto [from, to] = values.equal_range(key);
    for (auto it = from; it != to; ++it) {
      if (std::optional<double> value = numberFrom(it->second)) {
        return value;
      }
    }
    return std::nullopt;
  };
  auto rate = [&](const std::string& key) -> std::optional<FrameRate> {
    const auto it = values.find(key);
    return it == values.end() ? std::nullopt : rateFromProbe(it->second);
  };

  const std::optional<double> width = first("width");
  const std::optional<double> height = first("height");
  if (!width || !height) {
    error = "has no video stream";
    return false;
  }
  if (*width < 1 || *height < 1 || *width > MAX_SIZE || *height > MAX_SIZE) {
    error = "has a video size the tool cannot use (" +
            std::to_string(static_cast<long long>(*width)) + "x" +
            std::to_string(static_cast<long long>(*height)) + ")";
    return false;
  }
  info.width = static_cast<int>(*width);
  info.height = static_cast<int>(*height);
  // ffmpeg turns a rotated video upright while decoding.
  if (const std::optional<double> rotation = first("rotation")) {
    const long long quarter = std::llround(std::fabs(*rotation) / 90.0);
    if (quarter % 2 == 1) {
      std::swap(info.width, info.height);
    }
  }
  // The average rate is the one a player keeps; the "real" base rate of a
  // variable-rate stream can be a timestamp clock such as 90000/1.
  std::optional<FrameRate> fps = rate("avg_frame_rate");
  if (!fps || fps->value() > 1000.0) {
    fps = rate("r_frame_rate");
  }
  info.fps = fps && fps->value() <= 1000.0 ? *fps : FrameRate{};
  info.frameCount = 0;
  if (const std::optional<double> frames = first("nb_frames"); frames && *frames > 0) {
    info.frameCount = static_cast<long long>(*frames);
  } else if (const std::optional<double> duration = first("duration"); duration && *duration > 0) {
    info.frameCount = std::max(1LL, std::llround(*duration * info.fps.value()));
  }
  return true;
}

bool probeVideo(const std::string& path, VideoInfo& info, std::string& error) {
  const std::vector<std::string> argv = {
      "ffprobe",
      "-v",
      "error",
      "-select_streams",
      "v:0",
      "-show_entries",
      "stream=width,height,nb_frames,avg_frame_rate,r_frame_rate,duration:"
      "stream_side_data=rotation:format=duration",
      "-of",
      "default=noprint_wrappers=1",
      "--",
      path};
  std::unique_ptr<Subprocess> probe =
      Subprocess::start(argv, Subprocess::Stream::Null, Subprocess::Stream::Pipe, error);
  if (!probe) {
    return false;
  }
  std::string text;
  const bool read = readAll(probe->stdoutFd(), text);
  probe->closeStdout();
  if (!probe->wait(error) || !read) {
    error = read ? withoutPathPrefix(error, path) : "cannot read ffprobe's answer";
    return false;
  }
  return parseProbeOutput(text, info, error);
}

std::vector<std::string> decoderArguments(const std::string& path) {
  // "-fps_mode passthrough": one raw frame per decoded frame, none duplicated
  // or dropped to fit a constant rate.
  return {"ffmpeg",      "-hide_banner", "-nostdin", "-v",       "error", "-i",
          path,          "-map",         "0:v:0",    "-an",      "-sn",   "-fps_mode",
          "passthrough", "-f",           "rawvideo", "-pix_fmt", "rgba",  "pipe:1"};
}

std::vector<std::string> encoderArguments(const std::string& path, MediaKind kind, int width,
                                          int height, const FrameRate& fps) {
  std::vector<std::string> args = {
      "ffmpeg",   "-hide_banner", "-nostdin", "-v",
      "error",    "-y",           "-f",       "rawvideo",
      "-pix_fmt", "rgba",         "-s",       std::to_string(width) + "x" + std::to_string(height),
      "-r",       fps.text(),     "-i",       "pipe:0"};
  const std::string ext = extensionOf(path);
  if (kind == MediaKind::Jpeg) {
    args.insert(args.end(), {"-frames:v", "1", "-update", "1", "-q:v", "2"});
  } else if (ext == ".mp4" || ext == ".m4v" || ext == ".mov" || ext == ".mkv") {
    // ffmpeg's H.264 default for RGBA input is 4:4:4, which most players
    // refuse; 4:2:0 needs even sides, so odd sizes keep the default.
    if (width % 2 == 0 && height % 2 == 0) {
      args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    }
    if (ext != ".mkv") {
      args.insert(args.end(), {"-movflags", "+faststart"});
    }
  }
  args.push_back(path);
  return args;
}

std::unique_ptr<VideoDecoder> VideoDecoder::open(const std::string& path, int width, int height,
                                                 std::string& error) {
  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder());
  decoder->process_ = Subprocess::start(decoderArguments(path), Subprocess::Stream::Null,
                                        Subprocess::Stream::Pipe, error);
  if (!decoder->process_) {
    return nullptr;
  }
  decoder->frameBytes_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  decoder->path_ = path;
  return decoder;
}

VideoDecoder::Read VideoDecoder::next(std::vector<std::uint8_t>& rgba, std::string& error) {
  if (!process_) {
    return Read::End;
  }
  rgba.resize(frameBytes_);
  const long long got = readFull(process_->stdoutFd(), rgba.data(), frameBytes_);
  if (got == static_cast<long long>(frameBytes_)) {
    return Read::Frame;
  }
  process_->closeStdout();
  std::string exitError;
  const bool exited = process_->wait(exitError);
  process_.reset();
  if (got < 0) {
    error = interrupted() ? "interrupted" : "cannot read decoded frames from ffmpeg";
    return Read::Failed;
  }
  if (!exited) {
    error = "ffmpeg cannot decode " + path_ + ": " + withoutPathPrefix(exitError, path_);
    return Read::Failed;
  }
  if (got > 0) {
    error = "ffmpeg ended " + path_ + " in the middle of a frame";
    return Read::Failed;
  }
  return Read::End;
}

void VideoDecoder::stop() {
  if (process_) {
    process_->closeStdout();
    process_->terminate();
    process_.reset();
  }
}

std::unique_ptr<VideoEncoder> VideoEncoder::open(const std::string& path, MediaKind kind, int width,
                                                 int height, const FrameRate& fps,
                                                 std::string& error) {
  std::unique_ptr<VideoEncoder> encoder(new VideoEncoder());
  encoder->process_ = Subprocess::start(encoderArguments(path, kind, width, height, fps),
                                        Subprocess::Stream::Pipe, Subprocess::Stream::Null, error);
  if (!encoder->process_) {
    return nullptr;
  }
  encoder->frameBytes_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  return encoder;
}

bool VideoEncoder::write(const std::vector<std::uint8_t>& rgba, std::string& error) {
  if (!process_ || rgba.size() != frameBytes_) {
    error = "internal error: frame of the wrong size for the encoder";
    return false;
  }
  if (writeAll(process_->stdinFd(), rgba.data(), rgba.size())) {
    return true;
  }
  if (interrupted()) {
    error = "interrupted";
    return false;
  }
  // ffmpeg stopped reading: its own message says why.
  process_->closeStdin();
  if (process_->wait(error)) {
    error = "ffmpeg stopped reading frames";
  }
  process_.reset();
  return false;
}

bool VideoEncoder::finish(std::string& error) {
  if (!process_) {
    error = "the encoder is not running";
    return false;
  }
  process_->closeStdin();
  const bool ok = process_->wait(error);
  process_.reset();
  return ok;
}

bool checkFfmpegCanWrite(const std::string& target, MediaKind kind, int width, int height,
                         const FrameRate& fps, std::string& error) {
  const std::string scratch = temporaryPathBeside(target, "check", processId());
  std::unique_ptr<VideoEncoder> encoder =
      VideoEncoder::open(scratch, kind, width, height, fps, error);
  bool ok = encoder != nullptr;
  if (ok) {
    const std::vector<std::uint8_t> black(static_cast<std::size_t>(width) * height * 4, 0);
    ok = encoder->write(black, error) && encoder->finish(error);
  }
  // ffmpeg must be gone before its file is removed, or it could still create it.
  encoder.reset();
  std::remove(scratch.c_str());
  if (!ok) {
    // ffmpeg names the scratch file; the user knows the target.
    error = "ffmpeg cannot write " + target + ": " +
            withoutPathPrefix(replaceAll(error, scratch, target), target);
  }
  return ok;
}

} // namespace render
