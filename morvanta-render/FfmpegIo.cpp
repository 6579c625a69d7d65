#include "morvanta-render/FfmpegIo.h"

#include "morvanta-render/os/Platform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#ifdef __linux__
#include <fcntl.h>
#endif
#include <cstdlib>
#include <iterator>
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

// A pipe as large as the system lets a user make it (1 MiB by default, not
// 64 KiB): a frame of several megabytes then crosses in a few writes instead
// of a hundred, each a switch between this process and ffmpeg.
void widenPipe(int fd) {
#ifdef __linux__
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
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
              std::string& error, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "v:0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=noprint_wrappers=1",
                           ffmpegFileName(path)});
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
  // The base rate ("r_frame_rate") is the one every frame's time is a whole
  // number of ticks of: rendering at it repeats each frame of a variable-rate
  // video for as long as it was shown, so the timing survives the trip
  // through a constant-rate raw pipe. It can be a timestamp clock such as
  // 90000/1, far too fast to render; then the average rate is used, and
  // frames move by up to half a frame.
  const std::optional<FrameRate> base = rate("r_frame_rate");
  const std::optional<FrameRate> average = rate("avg_frame_rate");
  std::optional<FrameRate> fps = base && base->value() <= 240.0 ? base : average;
  if (!fps || fps->value() > 1000.0) {
    fps = base && base->value() <= 1000.0 ? base : std::nullopt;
  }
  info.fps = fps ? *fps : FrameRate{};
  info.averageFps = average && average->value() <= 1000.0 ? *average : info.fps;
  info.variableRate = std::fabs(info.averageFps.value() / info.fps.value() - 1.0) > 0.01;
  // The container's duration covers the last frame's time on screen, which a
  // stream's own duration may leave out.
  const auto [from, to] = values.equal_range("duration");
  info.duration = 0;
  for (auto it = from; it != to; ++it) {
    if (std::optional<double> seconds = numberFrom(it->second); seconds && *seconds > 0) {
      info.duration = *seconds; // the last one given: the container's
    }
  }
  // A video starting after the container does (after its audio) lasts that
  // much less than the container: stream's start first, the container's last.
  const auto [startFrom, startTo] = values.equal_range("start_time");
  if (std::distance(startFrom, startTo) >= 2) {
    const std::optional<double> videoStart = numberFrom(startFrom->second);
    const std::optional<double> fileStart = numberFrom(std::prev(startTo)->second);
    if (videoStart && fileStart && *videoStart > *fileStart && info.duration > 0) {
      info.duration = std::max(0.0, info.duration - (*videoStart - *fileStart));
    }
  }
  info.frameCount = 0;
  if (info.duration > 0) {
    info.frameCount = std::max(1LL, std::llround(info.duration * info.fps.value()));
  } else if (const std::optional<double> frames = first("nb_frames"); frames && *frames > 0) {
    info.frameCount = static_cast<long long>(*frames);
  }
  // "tt" and "tb": the top field is shown first; "bb" and "bt": the bottom.
  info.interlaced.clear();
  if (const auto it = values.find("field_order"); it != values.end()) {
    if (it->second == "tt" || it->second == "tb") {
      info.interlaced = "top";
    } else if (it->second == "bb" || it->second == "bt") {
      info.interlaced = "bottom";
    }
  }
  info.hdr.clear();
  if (const auto it = values.find("color_transfer"); it != values.end()) {
    info.hdr = it->second == "smpte2084" ? "PQ" : it->second == "arib-std-b67" ? "HLG" : "";
  }
  info.sar = AspectRatio{};
  if (const auto it = values.find("sample_aspect_ratio"); it != values.end()) {
    const std::size_t colon = it->second.find(':');
    const std::optional<double> num = numberFrom(it->second.substr(0, colon));
    const std::optional<double> den =
        colon == std::string::npos ? std::nullopt : numberFrom(it->second.substr(colon + 1));
    // "0:1" and "N/A" say nothing; a shape beyond 100:1 is a broken header.
    if (num && den && *num >= 1 && *den >= 1 && *num / *den <= 100 && *den / *num <= 100) {
      info.sar = AspectRatio{static_cast<long long>(*num), static_cast<long long>(*den)};
    }
  }
  return true;
}

bool probeVideo(const std::string& path, VideoInfo& info, std::string& error) {
  std::string text;
  return runProbe(path,
                  "stream=width,height,nb_frames,avg_frame_rate,r_frame_rate,duration,sample_"
                  "aspect_ratio,start_time,field_order,color_transfer:"
                  "stream_side_data=rotation:format=duration,start_time",
                  text, error) &&
         parseProbeOutput(text, info, error);
}

bool ffmpegCanToneMap() {
  std::string error;
  std::unique_ptr<Subprocess> ffmpeg =
      Subprocess::start({"ffmpeg", "-hide_banner", "-filters"}, Subprocess::Stream::Null,
                        Subprocess::Stream::Pipe, error);
  std::string text;
  if (!ffmpeg || !readAll(ffmpeg->stdoutFd(), text)) {
    return false;
  }
  ffmpeg->closeStdout();
  ffmpeg->wait(error);
  // Lines such as " ... zscale            V->V       Apply resizing, ...".
  return text.find(" zscale ") != std::string::npos && text.find(" tonemap ") != std::string::npos;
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

bool readStillWithFfmpeg(const std::string& path, int width, int height, host::Rgba8Image& image,
                         std::string& error) {
  // One frame, at ffmpeg's own rate for a picture, rows bottom-up like every
  // frame the decoder hands out.
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(
      path, FrameRate{25, 1}, placePicture(width, height, width, height, true), error);
  if (!decoder) {
    return false;
  }
  image = host::Rgba8Image();
  const VideoDecoder::Read read = decoder->next(image.rgba, error);
  decoder->stop();
  if (read == VideoDecoder::Read::End) {
    error = "ffmpeg decoded no picture from " + path;
  }
  if (read != VideoDecoder::Read::Frame) {
    image = host::Rgba8Image();
    return false;
  }
  image.width = width;
  image.height = height;
  return true;
}

Placement placePicture(int w, int h, int outWidth, int outHeight, bool stretch) {
  Placement place{w, h, 0, 0, w, h};
  const long long across = static_cast<long long>(w) * outHeight;
  const long long down = static_cast<long long>(h) * outWidth;
  if (stretch || across == down) {
    return place;
  }
  if (across < down) { // narrower than the output: bars left and right
    place.width = static_cast<int>((down + outHeight / 2) / outHeight);
  } else { // wider: bars above and below
    place.height = static_cast<int>((across + outWidth / 2) / outWidth);
  }
  place.x = (place.width - w) / 2;
  place.y = (place.height - h) / 2;
  return place;
}

std::vector<std::string> decoderArguments(const std::string& path, const FrameRate& rate,
                                          const Placement& place, const PictureFixes& fixes) {
  // "-fps_mode cfr -r RATE": frames at a constant rate, each repeated or
  // dropped as its timestamps say, so that time on screen is kept.
  // The video's first frame is frame 0, even where another stream (audio
  // with its encoder delay) starts earlier: ffmpeg would otherwise fill the
  // gap by repeating the first frame.
  std::string filters = "setpts=PTS-STARTPTS,";
  if (fixes.deinterlace) {
    // A frame from each frame (not each field), so the rate stays the video's.
    filters += "bwdif=mode=send_frame,";
  }
  if (fixes.toneMap) {
    // To linear light, to BT.709 primaries, compressed into standard range.
    filters += "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
               "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,";
  }
  filters += "format=rgba";
  if (place.padded()) {
    // ffmpeg counts the picture's position from the top.
    filters += ",pad=" + std::to_string(place.width) + ":" + std::to_string(place.height) + ":" +
               std::to_string(place.x) + ":" +
               std::to_string(place.height - place.pictureHeight - place.y) + ":color=black@0";
  }
  filters += ",vflip";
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
          "-dn",
          "-vf",
          filters,
          "-fps_mode",
          "cfr",
          "-r",
          rate.text(),
          "-f",
          "rawvideo",
          "-pix_fmt",
          "rgba",
          "pipe:1"};
}

bool writesH264(const std::string& path) {
  const std::string ext = extensionOf(path);
  return ext == ".mp4" || ext == ".m4v" || ext == ".mov" || ext == ".mkv";
}

std::vector<std::string> encoderArguments(const std::string& path, const EncoderSettings& out) {
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-nostdin",
      "-v",     "error",        "-y",
      "-f",     "rawvideo",     "-pix_fmt",
      "rgba",   "-s",           std::to_string(out.width) + "x" + std::to_string(out.height),
      "-r",     out.fps.text(), "-i",
      "pipe:0"};
  std::string filters = "vflip";
  const bool h264 = out.kind == MediaKind::Video && writesH264(path);
  if (h264 && (out.width % 2 != 0 || out.height % 2 != 0)) {
    // 4:2:0 needs even sides: a black column or row at the right or bottom.
    filters += ",pad=ceil(iw/2)*2:ceil(ih/2)*2";
  }
  if (!out.sar.square()) {
    filters += ",setsar=" + out.sar.text();
  }
  args.insert(args.end(), {"-vf", filters});
  if (out.kind == MediaKind::Jpeg) {
    args.insert(args.end(), {"-frames:v", "1", "-update", "1", "-q:v", "2"});
  } else if (h264) {
    // ffmpeg's H.264 default for RGBA input is 4:4:4, which most players
    // refuse.
    args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    if (extensionOf(path) != ".mkv") {
      args.insert(args.end(), {"-movflags", "+faststart"});
    }
  }
  args.push_back(ffmpegFileName(path));
  return args;
}

std::unique_ptr<VideoDecoder> VideoDecoder::open(const std::string& path, const FrameRate& rate,
                                                 const Placement& place, std::string& error,
                                                 const PictureFixes& fixes) {
  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder());
  decoder->process_ = Subprocess::start(decoderArguments(path, rate, place, fixes),
                                        Subprocess::Stream::Null, Subprocess::Stream::Pipe, error);
  if (!decoder->process_) {
    return nullptr;
  }
  widenPipe(decoder->process_->stdoutFd());
  decoder->frameBytes_ =
      static_cast<std::size_t>(place.width) * static_cast<std::size_t>(place.height) * 4;
  decoder->path_ = path;
  return decoder;
}

std::unique_ptr<VideoDecoder> VideoDecoder::open(const std::string& path, const VideoInfo& info,
                                                 std::string& error) {
  return open(path, info.fps, placePicture(info.width, info.height, info.width, info.height, true),
              error);
}

VideoDecoder::Read VideoDecoder::next(std::vector<std::uint8_t>& rgba, std::string& error) {
  if (!process_) {
    return Read::End;
  }
  rgba.resize(frameBytes_);
  const long long got = readFull(process_->stdoutFd(), rgba.data(), frameBytes_);
  if (got == static_cast<long long>(frameBytes_)) {
    ++framesRead_;
    return Read::Frame;
  }
  process_->closeStdout();
  std::string exitError;
  const bool exited = process_->wait(exitError);
  // At "-v error" ffmpeg is silent about a sound video; anything it says is
  // damage it decoded around (a cut file, a corrupt packet), which would
  // otherwise end the video early or drop frames without a word.
  const std::string damage = errorSummary(process_->errorOutput());
  process_.reset();
  const std::string read =
      "after " + std::to_string(framesRead_) + (framesRead_ == 1 ? " frame: " : " frames: ");
  if (got < 0) {
    error = interrupted() ? "interrupted" : "cannot read decoded frames from ffmpeg";
    return Read::Failed;
  }
  if (!exited) {
    error = "ffmpeg cannot decode " + path_ + " " + read + withoutPathPrefix(exitError, path_);
    return Read::Failed;
  }
  if (!damage.empty()) {
    damage_ = withoutPathPrefix(damage, path_);
    error = path_ + " is damaged: ffmpeg read " + std::to_string(framesRead_) +
            (framesRead_ == 1 ? " frame: " : " frames: ") + damage_;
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

std::string encoderFailure(const std::string& text, const std::string& path) {
  // What ffmpeg 5.1 says, exiting 0 all the same, when the disk fills or a
  // size limit is reached while it writes the file or finishes it.
  static const char* const MARKERS[] = {"Error writing trailer", "Error closing file",
                                        "No space left",         "File too large",
                                        "Error muxing",          "Input/output error"};
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = text.substr(start, end - start);
    for (const char* marker : MARKERS) {
      if (line.find(marker) != std::string::npos) {
        // The temporary file's name says nothing to the user.
        std::string said = errorSummary(line);
        for (const std::string& name : {ffmpegFileName(path), path}) {
          said = replaceAll(said, " of " + name, "");
          said = replaceAll(said, " " + name, "");
        }
        return said;
      }
    }
    start = end + 1;
  }
  return {};
}

namespace {

// Whether the finished file at `path` holds the `frames` frames ffmpeg was
// given, as ffprobe counts them; otherwise false with what is wrong. A file
// ffprobe cannot read fails with its reason ("moov atom not found"). An
// image format holds one picture however many it was given, and is not
// counted.
bool confirmWritten(const std::string& path, long long frames, std::string& error) {
  if (pathFacts(path).kind != PathKind::File) {
    return true; // a device: nothing to read back
  }
  std::string text;
  if (!runProbe(path, "format=format_name:stream=nb_read_packets", text, error,
                {"-count_packets"})) {
    error = "the written file does not play: " + error;
    return false;
  }
  const std::multimap<std::string, std::string> values = probeValues(text);
  bool still = false;
  int width = 0;
  int height = 0;
  std::string ignored;
  parseStillProbe(text, still, width, height, ignored);
  const auto packets = values.find("nb_read_packets");
  const std::optional<double> counted =
      packets == values.end() ? std::nullopt : numberFrom(packets->second);
  if (still || (counted && static_cast<long long>(*counted) == frames)) {
    return true;
  }
  error = "ffmpeg wrote " + (counted ? std::to_string(static_cast<long long>(*counted)) : "none") +
          " of " + std::to_string(frames) + " frames";
  return false;
}

} // namespace

std::unique_ptr<VideoEncoder> VideoEncoder::open(const std::string& path,
                                                 const EncoderSettings& out, std::string& error) {
  std::unique_ptr<VideoEncoder> encoder(new VideoEncoder());
  encoder->path_ = path;
  encoder->process_ = Subprocess::start(encoderArguments(path, out), Subprocess::Stream::Pipe,
                                        Subprocess::Stream::Null, error);
  if (!encoder->process_) {
    return nullptr;
  }
  widenPipe(encoder->process_->stdinFd());
  encoder->frameBytes_ =
      static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4;
  encoder->writer_ = std::thread(&VideoEncoder::writeLoop, encoder.get());
  return encoder;
}

VideoEncoder::~VideoEncoder() {
  if (writer_.joinable()) {
    // The frame in flight normally goes through at once (ffmpeg reads as it
    // encodes; an interrupt ends the write early). A write still blocked
    // after the grace is on an ffmpeg that no longer reads: killed, it fails.
    // Only then is the process touched: ffmpeg is never told to stop while
    // its input is still open, for it would wait on that input for good.
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::milliseconds(TERMINATE_GRACE_MS),
                           [this] { return !pending_; }) &&
        process_) {
      process_->kill();
    }
    lock.unlock();
    writer_.join();
  }
  // Closes ffmpeg's input, asks it to stop and reaps it (killed if it will not).
  if (process_) {
    process_->terminate();
  }
}

void VideoEncoder::writeLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stopping_; });
    if (!pending_) {
      return;
    }
    // Only the pipe's descriptor is touched here; the process is the
    // caller's, who waits for this write before anything else is done to it.
    const int fd = process_->stdinFd();
    lock.unlock();
    const bool written = writeAll(fd, inFlight_.data(), inFlight_.size());
    lock.lock();
    failed_ = !written;
    pending_ = false;
    changed_.notify_all();
  }
}

void VideoEncoder::stopWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

// Waits until the frame in flight is written; on a failed write, ffmpeg's
// reason.
bool VideoEncoder::waitForWriter(std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  if (!failed_) {
    return true;
  }
  lock.unlock();
  if (interrupted()) {
    error = "interrupted";
    return false;
  }
  stopWriter();
  // ffmpeg stopped reading: its own message says why.
  process_->closeStdin();
  if (process_->wait(error)) {
    error = "ffmpeg stopped reading frames";
  }
  process_.reset();
  return false;
}

bool VideoEncoder::write(std::vector<std::uint8_t>& rgba, std::string& error) {
  if (!process_ || rgba.size() != frameBytes_) {
    error = "internal error: frame of the wrong size for the encoder";
    return false;
  }
  if (!waitForWriter(error)) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_.swap(rgba);
    pending_ = true;
  }
  changed_.notify_all();
  ++framesWritten_;
  return true;
}

bool VideoEncoder::write(const std::vector<std::uint8_t>& rgba, std::string& error) {
  std::vector<std::uint8_t> copy = rgba;
  return write(copy, error);
}

bool VideoEncoder::finish(std::string& error) {
  if (!process_) {
    error = "the encoder is not running";
    return false;
  }
  if (!waitForWriter(error)) {
    return false;
  }
  stopWriter();
  process_->closeStdin();
  const bool ok = process_->wait(error);
  const std::string said = process_->errorOutput();
  process_.reset();
  if (!ok) {
    return false;
  }
  // ffmpeg can end with status 0 having failed to write or finish the file.
  if (std::string failure = encoderFailure(said, path_); !failure.empty()) {
    error = std::move(failure);
    return false;
  }
  return confirmWritten(path_, framesWritten_, error);
}

bool checkFfmpegCanWrite(const std::string& target, const EncoderSettings& out,
                         std::string& error) {
  const std::string scratch = temporaryPathBeside(target, "check", processId());
  std::unique_ptr<VideoEncoder> encoder = VideoEncoder::open(scratch, out, error);
  bool ok = encoder != nullptr;
  if (ok) {
    std::vector<std::uint8_t> black(static_cast<std::size_t>(out.width) * out.height * 4, 0);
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
