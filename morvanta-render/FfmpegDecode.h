// Video in through an ffmpeg decoding to raw RGBA on a pipe. Raw frames are
// 8-bit RGBA with the bottom row first, as OpenGL keeps texels: ffmpeg turns
// them over (vflip only moves its row pointers), so no frame is ever flipped
// by copying it.
#pragma once

#include "host/Image.h"
#include "morvanta-render/FfmpegProbe.h"
#include "morvanta-render/Placement.h"
#include "morvanta-render/os/Subprocess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace render {

// What the decoder does to a picture before the tool sees it.
struct PictureFixes {
  bool deinterlace = false; // ffmpeg's bwdif, one frame per frame
  bool toneMap = false;     // HDR to standard range with zscale and tonemap
  // How a picture of another size than the first (an input that changes
  // size) is placed in the frame: by the rule the first one was.
  Framing framing = Framing::Fit;
  // The last frame held this long (its own time at the input's rate), so
  // that a render at another rate keeps the whole duration; 0: not held.
  double holdLastSeconds = 0;
  // The video's first timestamp in the file, in seconds, when known (< 0:
  // not known): timestamps are counted from it, so that the first frame is
  // frame 0 however the other streams start and whatever comes later.
  double videoStart = -1;
  // The part of the input decoded: from `start` seconds into the video
  // (counted from its first frame), for `duration` seconds (0: to its
  // end). ffmpeg's accurate seek places it: the first frame handed out is
  // the one at `start`, and a duration gives framesCovering(duration, rate)
  // frames at most.
  double start = 0;
  double duration = 0;
  // An image sequence: the path is a pattern (ImageSequence.h) whose files,
  // from the index `sequenceFirst`, are frames at `sequenceRate`; < 0: the
  // path names one file.
  long long sequenceFirst = -1;
  FrameRate sequenceRate{};
};

// What the decoding ffmpeg said (at "level+verbose"): the lines at error
// level or above, as "-v error" prints them, and each size its picture took
// ("640x360"), in order, once per change.
struct DecoderLog {
  std::string errors;
  std::vector<std::string> sizes;
};
DecoderLog parseDecoderLog(const std::string& text);

// Reads a still in a format ffmpeg reads into `image`, as it is stored.
bool readStillWithFfmpeg(const std::string& path, int width, int height, const PictureFixes& fixes,
                         host::Rgba8Image& image, std::string& error);

// Frames of the input at a constant `rate` (frames repeated or dropped as the
// timestamps say, so the duration is kept whatever the input's own rate), as
// `place` lays them out.
std::vector<std::string> decoderArguments(const std::string& path, const FrameRate& rate,
                                          const Placement& place, const PictureFixes& fixes = {});

// The facts of an image sequence of `frames` files from `firstFile` (its
// size, pixel shape, HDR), as a video at `rate` would have them: no sound,
// timestamps from 0.
bool probeImageSequence(const std::string& firstFile, long long frames, const FrameRate& rate,
                        VideoInfo& info, std::string& error);

class VideoDecoder {
public:
  static std::unique_ptr<VideoDecoder> open(const std::string& path, const FrameRate& rate,
                                            const Placement& place, std::string& error,
                                            const PictureFixes& fixes = {});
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
