#include "morvanta-render/FfmpegIo.h"

#include "morvanta-render/RgbaFrames.h"
#include "morvanta-render/os/Platform.h"

#include <algorithm>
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

// ffmpeg starts many messages with the file's name (as it was given, with
// "file:"), which ours already give.
std::string withoutPathPrefix(const std::string& message, const std::string& path) {
  std::string text = message;
  for (const std::string& prefix : {ffmpegFileName(path) + ": ", path + ": "}) {
    text = replaceAll(text, "; " + prefix, "; ");
    if (text.rfind(prefix, 0) == 0) {
      text = text.substr(prefix.size());
    }
  }
  return text;
}

// ffprobe's key=value lines, in output order.
std::multimap<std::string, std::string> probeValues(const std::string& text) {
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
  return values;
}

// Runs ffprobe on `path` and answers its standard output.
bool runProbe(const std::string& path, const std::string& entries, std::string& text,
              std::string& error) {
  const std::vector<std::string> argv = {"ffprobe",
                                         "-v",
                                         "error",
                                         "-select_streams",
                                         "v:0",
                                         "-show_entries",
                                         entries,
                                         "-of",
                                         "default=noprint_wrappers=1",
                                         ffmpegFileName(path)};
  std::unique_ptr<Subprocess> probe =
      Subprocess::start(argv, Subprocess::Stream::Null, Subprocess::Stream::Pipe, error);
  if (!probe) {
    return false;
  }
  const bool read = readAll(probe->stdoutFd(), text);
  probe->closeStdout();
  if (!probe->wait(error) || !read) {
    error = read ? withoutPathPrefix(error, path) : "cannot read ffprobe's answer";
    return false;
  }
  return true;
}

} // namespace

bool parseProbeOutput(const std::string& text, VideoInfo& info, std::string& error) {
  // Keys in output order; "duration" comes once for the stream and once for
  // the container, the stream's first.
  const std::multimap<std::string, std::string> values = probeValues(text);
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
  std::string text;
  return runProbe(path,
                  "stream=width,height,nb_frames,avg_frame_rate,r_frame_rate,duration:"
                  "stream_side_data=rotation:format=duration",
                  text, error) &&
         parseProbeOutput(text, info, error);
}

std::string ffmpegFileName(const std::string& path) {
  return "file:" + path;
}

bool parseStillProbe(const std::string& text, bool& still, int& width, int& height,
                     std::string& error) {
  const std::multimap<std::string, std::string> values = probeValues(text);
  const auto format = values.find("format_name");
  const std::string name = format == values.end() ? std::string() : format->second;
  // ffmpeg reads a single picture with an image demuxer: "image2" (chosen by
  // the extension) or "<codec>_pipe" (found by the content: tiff_pipe,
  // bmp_pipe, webp_pipe, ...). Animated formats have their own demuxers
  // (gif, apng), and so count as videos.
  still = name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
  if (!still) {
    return true;
  }
  const auto number = [&](const char* key) {
    const auto it = values.find(key);
    const std::optional<double> value = it == values.end() ? std::nullopt : numberFrom(it->second);
    return value ? *value : 0.0;
  };
  const double w = number("width");
  const double h = number("height");
  if (w < 1 || h < 1) {
    error = "not a picture ffmpeg can decode";
    return false;
  }
  if (w > MAX_SIZE || h > MAX_SIZE) {
    error = "its size " + std::to_string(static_cast<long long>(w)) + "x" +
            std::to_string(static_cast<long long>(h)) + " is more than the " +
            std::to_string(MAX_SIZE) + " pixels a side this tool can render";
    return false;
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool probeInputKind(const std::string& path, MediaKind& kind, int& width, int& height,
                    std::string& error) {
  unsigned char magic[8] = {};
  std::size_t got = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    got = std::fread(magic, 1, sizeof magic, file);
    const bool empty = got == 0 && std::feof(file);
    std::fclose(file);
    if (empty) {
      error = "the file is empty";
      return false;
    }
  }
  static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got == sizeof magic && std::equal(magic, magic + 8, PNG_SIGNATURE)) {
    kind = MediaKind::Png;
    return true;
  }
  if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
    kind = MediaKind::Jpeg;
    return true;
  }
  std::string text;
  bool still = false;
  if (!runProbe(path, "format=format_name:stream=width,height", text, error) ||
      !parseStillProbe(text, still, width, height, error)) {
    return false;
  }
  kind = still ? MediaKind::Still : MediaKind::Video;
  return true;
}

bool readStillWithFfmpeg(const std::string& path, int width, int height, host::Image& image,
                         std::string& error) {
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(path, width, height, error);
  if (!decoder) {
    return false;
  }
  std::vector<std::uint8_t> rgba;
  const VideoDecoder::Read read = decoder->next(rgba, error);
  decoder->stop();
  if (read == VideoDecoder::Read::End) {
    error = "ffmpeg decoded no picture from " + path;
  }
  if (read != VideoDecoder::Read::Frame) {
    return false;
  }
  imageFromRgba8(rgba, width, height, image);
  return true;
}

std::vector<std::string> decoderArguments(const std::string& path) {
  // "-fps_mode passthrough": one raw frame per decoded frame, none duplicated
  // or dropped to fit a constant rate.
  return {"ffmpeg",
          "-hide_banner",
          "-nostdin",
          "-v",
          "error",
          "-i",
          ffmpegFileName(path),
          "-map",
          "0:v:0",
          "-an",
          "-sn",
          "-fps_mode",
          "passthrough",
          "-f",
          "rawvideo",
          "-pix_fmt",
          "rgba",
          "pipe:1"};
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
  args.push_back(ffmpegFileName(path));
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
