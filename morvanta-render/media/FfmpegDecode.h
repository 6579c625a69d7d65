// Video in through an ffmpeg decoding to raw RGBA on a pipe. Raw frames are
// 8-bit RGBA with the bottom row first, as OpenGL keeps texels: ffmpeg turns
// them over (vflip only moves its row pointers), so no frame is ever flipped
// by copying it.
#pragma once

#include "host/Image.h"
#include "morvanta-render/media/MediaTypes.h"
#include "morvanta-render/os/Subprocess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace render {

// What the decoding ffmpeg said (at "level+verbose"): the lines at error
// level or above, as "-v error" prints them, and each size its picture took
// ("640x360"), in order, once per change.
struct DecoderLog {
  std::string errors;
  std::vector<std::string> sizes;
};
DecoderLog parseDecoderLog(const std::string& text);

// Reads a still in a format ffmpeg reads, opened as `format` says, into
// `image`, as it is stored.
bool readStillWithFfmpeg(const std::string& path, const InputFormat& format, int width, int height,
                         const PictureFixes& fixes, host::Rgba8Image& image, std::string& error);

// Whether the decoder keeps every frame where the picture changes size:
// ffmpeg then goes on with the filters it has, each taking the new size as
// it comes. Fill's cut, deinterlacing and the tone map cannot, and ffmpeg
// rebuilds its filters there, losing the frames they hold back.
bool followsSizeChanges(const PictureFixes& fixes);

// The ffmpeg command that decodes the input as `settings` say.
std::vector<std::string> decoderArguments(const std::string& path, const DecoderSettings& settings);

class VideoDecoder {
public:
  static std::unique_ptr<VideoDecoder> open(const std::string& path,
                                            const DecoderSettings& settings, std::string& error);
  // Every frame at the input's own rate and size.
  static std::unique_ptr<VideoDecoder> open(const std::string& path, const VideoInfo& info,
                                            std::string& error);
  enum class Read { Frame, End, Failed };
  // Reads the next frame (width * height * 4 bytes) into `rgba`. A video that
  // ffmpeg finds damaged (cut short, corrupt) ends Failed, not End, with
  // ffmpeg's reason and the number of frames read.
  Read next(std::vector<std::uint8_t>& rgba, std::string& error);
  // Stops a decoder whose remaining frames are not wanted.
  void stop();
  long long framesRead() const { return framesRead_; }
  // What ffmpeg said of a damaged input (Read::Failed), or empty.
  const std::string& damage() const { return damage_; }
  // The sizes the input's picture took, in order, once the decoder ended or
  // was stopped: more than one for an input that changes size.
  const std::vector<std::string>& sizes() const { return sizes_; }

private:
  std::string damage_;
  std::vector<std::string> sizes_;
  std::unique_ptr<Subprocess> process_;
  std::size_t frameBytes_ = 0;
  long long framesRead_ = 0;
  std::string path_;
};

} // namespace render
