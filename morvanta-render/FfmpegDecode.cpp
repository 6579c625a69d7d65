#include "morvanta-render/FfmpegDecode.h"

#include "morvanta-render/FfmpegCommon.h"

namespace render {

bool readStillWithFfmpeg(const std::string& path, int width, int height, const PictureFixes& fixes,
                         host::Rgba8Image& image, std::string& error) {
  // One frame, at ffmpeg's own rate for a picture, rows bottom-up like every
  // frame the decoder hands out.
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(
      path, FrameRate{25, 1}, placePicture(width, height, width, height, true), error, fixes);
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
  if (place.cropped()) {
    // A window on the picture (Fill): ffmpeg's crop counts from the top left.
    filters += ",crop=" + std::to_string(place.width) + ":" + std::to_string(place.height) + ":" +
               std::to_string(-place.x) + ":" +
               std::to_string(place.pictureHeight - place.height + place.y);
  } else if (place.padded()) {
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

} // namespace render
