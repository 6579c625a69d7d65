#include "morvanta-render/media/FfmpegDecode.h"

#include "morvanta-render/media/FfmpegCommon.h"
#include "morvanta-render/media/Placement.h"
#include "morvanta-render/media/TimeSpan.h"

#include <algorithm>
#include <cstdio>

namespace render {

bool readStillWithFfmpeg(const std::string& path, const InputFormat& format, int width, int height,
                         const PictureFixes& fixes, host::Rgba8Image& image, std::string& error) {
  // One frame, at ffmpeg's own rate for a picture, rows bottom-up like every
  // frame the decoder hands out.
  PictureFixes still = fixes;
  still.framing = Framing::Stretch;
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(
      path,
      DecoderSettings{FrameRate{25, 1},
                      placePicture(width, height, width, height, Framing::Stretch), still, format},
      error);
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

DecoderLog parseDecoderLog(const std::string& text) {
  DecoderLog log;
  bool inError = false; // a line without a tag continues the one before
  for (std::string line : linesOf(text)) {
    std::size_t tag = std::string::npos;
    std::string level;
    for (const char* name : {"error", "fatal", "panic", "warning", "info", "verbose", "debug"}) {
      const std::string marker = std::string("[") + name + "] ";
      const std::size_t at = line.find(marker);
      // The level follows the context ("[h264 @ 0x...] ") or opens the line.
      if (at != std::string::npos && (at == 0 || line.compare(at - 2, 2, "] ") == 0) &&
          (tag == std::string::npos || at < tag)) {
        tag = at;
        level = name;
      }
    }
    if (tag == std::string::npos) {
      if (inError && line.find("Last message repeated") == std::string::npos) {
        log.errors += line + "\n";
      }
      continue;
    }
    inError = level == "error" || level == "fatal" || level == "panic";
    if (inError) {
      log.errors += line.erase(tag, level.size() + 3) + "\n";
      continue;
    }
    // Each (re)configuration of the filter graph names the picture's size:
    // "[graph 0 input from stream 0:0 @ 0x...] [verbose] w:640 h:360 pixfmt:...";
    // a graph that is not rebuilt names each frame of another size than it
    // was built for: "[info] filter context - w: 640 h: 360 fmt: 0,
    // incoming frame - w: 320 h: 240 fmt: 0 pts_time: 2.5".
    std::string width;
    std::string height;
    if (level == "verbose" && line.find("input from stream") != std::string::npos) {
      const std::size_t w = line.find("] w:", tag);
      const std::size_t h = line.find(" h:", tag);
      if (w != std::string::npos && h != std::string::npos && h > w) {
        width = line.substr(w + 4, h - w - 4);
        height = line.substr(h + 3, line.find(' ', h + 3) - h - 3);
      }
    } else if (level == "info" && line.find("input from stream") != std::string::npos) {
      const std::size_t w = line.find("incoming frame - w: ", tag);
      const std::size_t h = w == std::string::npos ? w : line.find(" h: ", w);
      if (h != std::string::npos) {
        width = line.substr(w + 20, h - w - 20);
        height = line.substr(h + 4, line.find(' ', h + 4) - h - 4);
      }
    }
    if (!width.empty() && !height.empty()) {
      const std::string size = width + "x" + height;
      if (log.sizes.empty() || log.sizes.back() != size) {
        log.sizes.push_back(size);
      }
    }
  }
  return log;
}

bool followsSizeChanges(const PictureFixes& fixes) {
  return fixes.framing != Framing::Fill && !fixes.deinterlace && !fixes.toneMap;
}

std::vector<std::string> decoderArguments(const std::string& path,
                                          const DecoderSettings& settings) {
  const FrameRate& rate = settings.rate;
  const Placement& place = settings.place;
  const PictureFixes& fixes = settings.fixes;
  // Each output frame n is the input frame on screen at n / rate: the last
  // one to start at or before that time (ffmpeg's fps filter places each
  // frame at the first output time at or after its start; FrameTimes counts
  // the same), so that a frame is neither shown before it starts nor kept
  // past the start of the next, and the sound at that time goes with it.
  // "-fps_mode cfr -r" would pick the frame nearest each time, with some
  // slack: a frame up to half a frame early, a held frame of a
  // variable-rate video one frame early.
  // Timestamps are counted in microseconds and moved a little earlier
  // (`nudge`) before they are rounded up: a container rounds them (to the
  // millisecond in Matroska), so a frame stored a hair after the output
  // time it starts at still counts as on screen then.
  // The video's first frame is frame 0, even where another stream (audio
  // with its encoder delay) starts earlier: ffmpeg would otherwise fill the
  // gap by repeating the first frame. Its first timestamp is taken from the
  // file as it is (-copyts), a number that holds for the whole video.
  // A start is sought before the input is opened, early by the margin
  // where the container's seek can land late, and counted as ffmpeg counts
  // it, from the file's first timestamp (of any stream, at or before the
  // video's). Where the seek lands is not trusted: every frame from there is
  // decoded, and the timestamps alone choose. Counted from the wanted start
  // (0), the fps filter keeps for its first output time the frame on screen
  // then (a held frame of a variable-rate video, begun earlier), none of
  // those before it, and every later frame as its time comes.
  // Timestamps that restart (MPEG-TS files joined with `cat`) are read as
  // ffmpeg joins them, which it does without -copyts, counted from the
  // first timestamp of the streams it reads: the video's first frame is 0.
  // No seek by time can find a place in them, so the input is decoded from
  // its beginning and the start chosen as above.
  // A reader that numbers the timestamps from 0 itself (image2's pictures
  // at their rate) has them from 0 at the first picture, which a rebuild of
  // the filters does not start over.
  const bool sequence = settings.input.countsFromZero;
  const bool fromStart = fixes.videoStart >= 0 && !sequence;
  const bool joined = fromStart && fixes.timestampsRestart;
  const double nudge = std::min(0.001, 0.1 / rate.value());
  double seek = fixes.start;
  std::string filters = "settb=1/1000000,";
  char shift[64];
  if (joined) {
    seek = 0;
    std::snprintf(shift, sizeof shift, "setpts=PTS-%.6f/TB,", fixes.start + nudge);
  } else if (fromStart) {
    seek = fixes.videoStart - fixes.fileStart + fixes.start - fixes.seekMargin;
    std::snprintf(shift, sizeof shift, "setpts=PTS-%.6f/TB,",
                  fixes.videoStart + fixes.start + nudge);
  } else if (sequence) {
    std::snprintf(shift, sizeof shift, "setpts=PTS-%.6f/TB,", nudge);
  } else {
    // A stream that tells no start time (raw H.264, HEVC, MPEG-2 video)
    // cannot be sought: ffmpeg's seek there gives no frame at all. It is
    // read from its first frame, and the fps filter drops those before the
    // start.
    std::snprintf(shift, sizeof shift, "setpts=PTS-STARTPTS-%.6f/TB,", fixes.start + nudge);
  }
  filters += shift;
  if (fixes.deinterlace) {
    // A frame from each frame (not each field), so the rate stays the video's.
    filters += "bwdif=mode=send_frame,";
  }
  // Before the tone map and the scale: a frame dropped costs nothing more.
  filters += "fps=fps=" + rate.text() + ":start_time=0:round=up,";
  if (fixes.toneMap) {
    // To linear light, to BT.709 primaries, compressed into standard range.
    filters += "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
               "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,";
  }
  // The picture in the frame by its framing, in terms of the picture's own
  // size (iw, ih), so that a picture of another size later in the input is
  // placed by the same rule. For the first size the scale changes nothing
  // but the pixel format, and the bars or the cut fall where the placement
  // says (halves rounded towards the left and the bottom; ffmpeg counts
  // from the top).
  // At a change of size ffmpeg would build its filters anew, losing the
  // frames the fps filter holds back; told not to (-reinit_filter 0), each
  // filter takes the new size as it comes: the scale and the bars are
  // worked out per frame, and the scale comes first, before any conversion
  // that would keep the old size. Deinterlacing, the tone map and Fill's cut
  // cannot follow a change, so with those ffmpeg rebuilds as it does.
  const bool followsSizes = followsSizeChanges(fixes);
  const std::string w = std::to_string(place.width);
  const std::string h = std::to_string(place.height);
  // A transparent input comes out over black and opaque (the bars stay
  // transparent): straight colour times alpha, as the effect counts a
  // transparent pixel dark, so that no colour hidden under alpha 0 shows.
  const std::string rgba =
      fixes.alpha ? "format=rgba,premultiply=inplace=1,format=rgb24,format=rgba" : "format=rgba";
  switch (fixes.framing) {
  case Framing::Fit:
    filters += "scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease:eval=frame," + rgba +
               ",pad=" + w + ":" + h +
               ":trunc((ow-iw)/2):oh-ih-trunc((oh-ih)/2):color=black@0:eval=frame";
    break;
  case Framing::Fill:
    filters += "scale=" + w + ":" + h + ":force_original_aspect_ratio=increase," + rgba +
               ",crop=" + w + ":" + h + ":iw-ow-trunc((iw-ow)/2):trunc((ih-oh)/2)";
    break;
  case Framing::Stretch:
    filters += "scale=" + w + ":" + h + "," + rgba;
    break;
  }
  filters += ",vflip";
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-v",
                                   // Errors, and the sizes the picture takes (parseDecoderLog).
                                   "level+verbose"};
  if (fromStart && !joined) {
    args.push_back("-copyts");
  }
  if (followsSizes) {
    args.insert(args.end(), {"-reinit_filter", "0"});
  }
  char seconds[32];
  if (fixes.start > 0 && seek > 0 && (fromStart || sequence)) {
    std::snprintf(seconds, sizeof seconds, "%.6f", seek);
    args.insert(args.end(), {"-ss", seconds});
    if (fromStart) {
      // The frames before the start are chosen out by the filters above.
      args.push_back("-noaccurate_seek");
    }
  }
  // The reader and its options as the input was opened: written as they
  // are, whatever the input is.
  if (!settings.input.demuxer.empty()) {
    args.insert(args.end(), {"-f", settings.input.demuxer});
  }
  for (const auto& [name, value] : settings.input.options) {
    args.insert(args.end(), {"-" + name, value});
  }
  if (!fixes.alphaDecoder.empty()) {
    args.insert(args.end(), {"-c:v", fixes.alphaDecoder});
  }
  args.insert(args.end(),
              {"-i", ffmpegFileName(path), "-map", "0:v:0", "-an", "-sn", "-dn", "-vf", filters,
               // The frames are on the rate's ticks already; should
               // ffmpeg rebuild the filters (a change of size with
               // Fill, say), those it repeats from the start are dropped.
               "-fps_mode", "cfr", "-r", rate.text()});
  if (fixes.duration > 0) {
    // The span's frames counted at the output: an input cut (-t) ends on an
    // input frame's start, one output frame short where the rates differ.
    args.insert(args.end(),
                {"-frames:v", std::to_string(framesCovering(fixes.duration, rate.value()))});
  }
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
  return args;
}

std::unique_ptr<VideoDecoder>
VideoDecoder::open(const std::string& path, const DecoderSettings& settings, std::string& error) {
  const Placement& place = settings.place;
  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder());
  decoder->process_ = Subprocess::start(decoderArguments(path, settings), Subprocess::Stream::Null,
                                        Subprocess::Stream::Pipe, error);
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
  return open(path,
              DecoderSettings{info.fps, placePicture(info.width, info.height, info.width,
                                                     info.height, Framing::Stretch)},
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
  // At error level ffmpeg is silent about a sound video; anything it says is
  // damage it decoded around (a cut file, a corrupt packet), which would
  // otherwise end the video early or drop frames without a word.
  const DecoderLog log = parseDecoderLog(process_->errorOutput());
  sizes_ = log.sizes;
  const std::string damage = errorSummary(log.errors);
  if (!exited) {
    // What it said at error level, not the verbose lines around it.
    exitError = !damage.empty()
                    ? damage
                    : "ffmpeg ended with status " + std::to_string(process_->exitCode());
  }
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
    sizes_ = parseDecoderLog(process_->errorOutput()).sizes;
    process_.reset();
  }
}

} // namespace render
