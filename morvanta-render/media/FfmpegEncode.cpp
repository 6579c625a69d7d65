#include "morvanta-render/media/FfmpegEncode.h"

#include "morvanta-render/media/FfmpegCommon.h"
#include "morvanta-render/media/FfmpegProbe.h"
#include "morvanta-render/media/MediaPath.h"
#include "morvanta-render/media/OutputFormat.h"
#include "morvanta-render/os/Platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace render {

namespace {

// How far before a cut inside the sound its seek aims (see encoderArguments).
constexpr double AUDIO_SEEK_MARGIN = 10;

} // namespace

std::string yuvMatrixFor(const std::string& path, const EncoderSettings& given) {
  if (given.kind != MediaKind::Video) {
    return {};
  }
  // The codecs ffmpeg picks for the other containers (MPEG-4 in .avi, ...)
  // are YUV too, but for GIF's palette and APNG's RGB.
  const bool yuv = given.codec == VideoCodec::Auto ? containerSpecOf(path).yuvWhenAuto
                                                   : codecSpec(given.codec).yuv;
  if (!yuv) {
    return {};
  }
  // The usual rule: HD (1280 wide or 720 high and up) is BT.709, smaller is BT.601.
  return given.width >= 1280 || given.height >= 720 ? "bt709" : "smpte170m";
}

std::vector<std::string> encoderArguments(const std::string& path, const EncoderSettings& out) {
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-nostdin",
      "-v",     "error",        "-y",
      "-f",     "rawvideo",     "-pix_fmt",
      "rgba",   "-s",           std::to_string(out.width) + "x" + std::to_string(out.height),
      "-r",     out.fps.text(), "-i",
      "pipe:0"};
  const bool audio = out.kind == MediaKind::Video && out.audio.on && !out.audioSource.empty();
  // A cut inside the sound is chosen by its timestamps, from a seek early by
  // a margin: a container indexed by its video's key frames seeks the sound
  // to the key frame's packet too, dropping the sound before it (a lead
  // before the first frame), and MPEG-TS lands late. Counted from the
  // file's first timestamp, as the seek counts. Timestamps that restart
  // are joined by ffmpeg as it reads them, and a seek cannot find a place
  // in them: the sound is then read from its beginning.
  std::string soundCut;
  if (audio && out.audio.start > 0) {
    const double seek = out.audio.fromBeginning ? 0 : out.audio.start - AUDIO_SEEK_MARGIN;
    char text[96];
    if (seek > 0) {
      std::snprintf(text, sizeof text, "%.6f", seek);
      args.insert(args.end(), {"-ss", text});
    }
    const double from = out.audio.start - std::max(seek, 0.0);
    std::snprintf(text, sizeof text, "atrim=start=%.6f", from);
    soundCut = text;
    if (out.audio.seconds > 0) {
      std::snprintf(text, sizeof text, ":end=%.6f", from + out.audio.seconds);
      soundCut += text;
    }
    soundCut += ",asetpts=PTS-STARTPTS";
  }
  if (audio) {
    if (out.audio.seconds > 0 && soundCut.empty()) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.6f", out.audio.seconds);
      args.insert(args.end(), {"-t", seconds});
    }
    args.insert(args.end(), {"-vn", "-sn", "-dn", "-i", ffmpegFileName(out.audioSource)});
  }
  std::string filters = "vflip";
  const int multiple = out.kind == MediaKind::Video ? codecSpec(out.codec).sideMultiple : 1;
  if (multiple > 1 && (out.width % multiple != 0 || out.height % multiple != 0)) {
    // A black column or row at the right or bottom, for the codec's rule
    // (its row's sideRule).
    const std::string m = std::to_string(multiple);
    filters += ",pad=ceil(iw/" + m + ")*" + m + ":ceil(ih/" + m + ")*" + m;
  }
  if (!out.sar.square()) {
    filters += ",setsar=" + out.sar.text();
  }
  const std::string matrix = yuvMatrixFor(path, out);
  if (!matrix.empty()) {
    // RGB to YUV with the matrix players and editors assume for the size,
    // and tagged so that none has to assume (ffmpeg would use BT.601 for
    // every size and say nothing).
    // The frames carry the tags too: ProRes writes them from the frame.
    filters += ",scale=out_color_matrix=" + std::string(matrix == "bt709" ? "bt709" : "bt601") +
               ":out_range=tv,setparams=colorspace=" + matrix +
               ":color_primaries=bt709:color_trc=bt709:range=tv";
  }
  args.insert(args.end(), {"-vf", filters});
  if (isStill(out.kind)) {
    args.insert(args.end(), {"-frames:v", "1", "-update", "1"});
    if (out.kind == MediaKind::Jpeg) {
      args.insert(args.end(), {"-q:v", "2"});
    }
  } else {
    const std::vector<std::string> codec = codecArguments(out.codec, out.crf, out.preset);
    args.insert(args.end(), codec.begin(), codec.end());
  }
  if (!matrix.empty()) {
    // The pixels are sRGB's, whose primaries are BT.709's, with the
    // BT.709 transfer video expects.
    args.insert(args.end(), {"-colorspace", matrix, "-color_primaries", "bt709", "-color_trc",
                             "bt709", "-color_range", "tv"});
  }
  if (audio) {
    args.insert(args.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c:a", out.audio.encoder});
    if (!soundCut.empty()) {
      args.insert(args.end(), {"-af", soundCut});
    }
  }
  if (out.kind == MediaKind::Video && containerSpecOf(path).fastStart) {
    args.insert(args.end(), {"-movflags", "+faststart"});
  }
  args.push_back(ffmpegFileName(path));
  return args;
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

bool VideoEncoder::finish(std::string& error, bool readBack) {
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
  return !readBack || confirmWritten(path_, framesWritten_, error);
}

bool checkFfmpegCanWrite(const std::string& target, const EncoderSettings& out,
                         std::string& error) {
  const std::string scratch = temporaryPathBeside(target, "check", processId());
  std::unique_ptr<VideoEncoder> encoder = VideoEncoder::open(scratch, out, error);
  bool ok = encoder != nullptr;
  if (ok) {
    std::vector<std::uint8_t> black(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    // Not read back: the scratch file is thrown away, and the reading (an
    // ffprobe run, most of a second on a loaded machine) would hold up the
    // first frame. ffmpeg's status and what it says still fail the check;
    // the render's own file is read back.
    ok = encoder->write(black, error) && encoder->finish(error, false);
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
