#include "morvanta-render/FfmpegDecode.h"

#include "morvanta-render/FfmpegCommon.h"
#include "morvanta-render/Placement.h"
#include "morvanta-render/TimeSpan.h"

#include <cstdio>

namespace render {

bool readStillWithFfmpeg(const std::string& path, int width, int height, const PictureFixes& fixes,
                         host::Rgba8Image& image, std::string& error) {
  // One frame, at ffmpeg's own rate for a picture, rows bottom-up like every
  // frame the decoder hands out.
  PictureFixes still = fixes;
  still.framing = Framing::Stretch;
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(
      path,
      DecoderSettings{FrameRate{25, 1}, placePicture(width, height, width, height, true), still},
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
    // "[graph 0 input from stream 0:0 @ 0x...] [verbose] w:640 h:360 pixfmt:...".
    if (level == "verbose" && line.find("input from stream") != std::string::npos) {
      const std::size_t w = line.find("] w:", tag);
      const std::size_t h = line.find(" h:", tag);
      if (w != std::string::npos && h != std::string::npos && h > w) {
        const std::string width = line.substr(w + 4, h - w - 4);
        const std::string height = line.substr(h + 3, line.find(' ', h + 3) - h - 3);
        const std::string size = width + "x" + height;
        if (log.sizes.empty() || log.sizes.back() != size) {
          log.sizes.push_back(size);
        }
      }
    }
  }
  return log;
}

std::vector<std::string> decoderArguments(const std::string& path,
                                          const DecoderSettings& settings) {
  const FrameRate& rate = settings.rate;
  const Placement& place = settings.place;
  const PictureFixes& fixes = settings.fixes;
  // "-fps_mode cfr -r RATE": frames at a constant rate, each repeated or
  // dropped as its timestamps say, so that time on screen is kept.
  // The video's first frame is frame 0, even where another stream (audio
  // with its encoder delay) starts earlier: ffmpeg would otherwise fill the
  // gap by repeating the first frame. Its first timestamp is taken from the
  // file as it is (-copyts), a number that holds for the whole video: an
  // input that changes size makes ffmpeg build its filters anew, which
  // would start a STARTPTS over from the frame after the change.
  // A start is sought before the input is opened, early by the margin
  // where the container's seek can land late, and counted as ffmpeg counts
  // it, from the file's first timestamp (of any stream, at or before the
  // video's). Where the seek lands is not trusted: every frame from there is
  // decoded, and the timestamps alone choose. Counted from the wanted start
  // (0), the fps filter at the video's own base rate keeps, for each of its
  // ticks, the frame on screen then: at 0 the last frame that began at or
  // before it (a held frame of a variable-rate video, begun earlier), none
  // of those before it, and every later frame as its time comes.
  const bool sequence = fixes.sequenceFirst >= 0;
  const bool fromStart = fixes.videoStart >= 0 && !sequence;
  double seek = fixes.start;
  std::string filters;
  if (fromStart) {
    seek = fixes.videoStart - fixes.fileStart + fixes.start - fixes.seekMargin;
    char start[48];
    std::snprintf(start, sizeof start, "setpts=PTS-%.6f/TB,", fixes.videoStart + fixes.start);
    filters = start;
    if (fixes.sourceRate.num > 0) {
      filters += "fps=" + fixes.sourceRate.text() + ":start_time=0,";
    }
  } else {
    filters = "setpts=PTS-STARTPTS,";
  }
  if (fixes.holdLastSeconds > 0) {
    char hold[64];
    std::snprintf(hold, sizeof hold, "tpad=stop_mode=clone:stop_duration=%.6f,",
                  fixes.holdLastSeconds);
    filters += hold;
  }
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
  // The picture in the frame by its framing, in terms of the picture's own
  // size (iw, ih), so that a picture of another size later in the input is
  // placed by the same rule. For the first size the scale changes nothing,
  // and the bars or the cut fall where the placement says (halves rounded
  // towards the left and the bottom; ffmpeg counts from the top).
  const std::string w = std::to_string(place.width);
  const std::string h = std::to_string(place.height);
  switch (fixes.framing) {
  case Framing::Fit:
    filters += ",scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease,pad=" + w + ":" +
               h + ":trunc((ow-iw)/2):oh-ih-trunc((oh-ih)/2):color=black@0";
    break;
  case Framing::Fill:
    filters += ",scale=" + w + ":" + h + ":force_original_aspect_ratio=increase,crop=" + w + ":" +
               h + ":iw-ow-trunc((iw-ow)/2):trunc((ih-oh)/2)";
    break;
  case Framing::Stretch:
    filters += ",scale=" + w + ":" + h;
    break;
  }
  filters += ",vflip";
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-v",
                                   // Errors, and the sizes the picture takes (parseDecoderLog).
                                   "level+verbose"};
  if (fromStart) {
    args.push_back("-copyts");
  }
  char seconds[32];
  if (fixes.start > 0 && seek > 0) {
    std::snprintf(seconds, sizeof seconds, "%.6f", seek);
    args.insert(args.end(), {"-ss", seconds});
    if (fromStart) {
      // The frames before the start are chosen out by the filters above.
      args.push_back("-noaccurate_seek");
    }
  }
  if (fixes.plainName) {
    // ffmpeg itself, unlike ffprobe, refuses the option for a reader
    // without it: asked for only of image2.
    args.insert(args.end(), {"-pattern_type", "none"});
  }
  if (sequence) {
    // Numbered pictures at the rate asked for, not image2's 25.
    args.insert(args.end(), {"-f", "image2", "-framerate", fixes.sequenceRate.text(),
                             "-start_number", std::to_string(fixes.sequenceFirst)});
  }
  args.insert(args.end(), {"-i", ffmpegFileName(path), "-map", "0:v:0", "-an", "-sn", "-dn", "-vf",
                           filters, "-fps_mode", "cfr", "-r", rate.text()});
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
              DecoderSettings{info.fps,
                              placePicture(info.width, info.height, info.width, info.height, true)},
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
