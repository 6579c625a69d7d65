// Video in and out through ffmpeg processes: ffprobe for an input's size and
// length, an ffmpeg decoding to raw RGBA on a pipe, an ffmpeg encoding raw
// RGBA from a pipe. Raw frames are 8-bit RGBA with the bottom row first, as
// OpenGL keeps texels: ffmpeg turns them over (vflip only moves its row
// pointers), so no frame is ever flipped by copying it.
#pragma once

#include "host/Image.h"
#include "morvanta-render/MediaPath.h"
#include "morvanta-render/Options.h"
#include "morvanta-render/os/Subprocess.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace render {

// The shape of a stored pixel: 1:1 unless the video says otherwise.
struct AspectRatio {
  long long num = 1;
  long long den = 1;
  bool square() const { return num == den; }
  std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
};

struct VideoInfo {
  int width = 0;
  int height = 0;
  long long frameCount = 0; // 0 when unknown; may be an estimate from the duration
  // The rate the video is rendered at: its own when constant; for a
  // variable-rate video its base rate, at which every frame keeps its time
  // on screen (see variableRate). 30 when the input does not say.
  FrameRate fps;
  FrameRate averageFps;      // frames over duration, as the container says
  bool variableRate = false; // the average rate is not the base rate
  double duration = 0;       // seconds; 0 when unknown
  AspectRatio sar;
  // "top" or "bottom" (the field first) for interlaced video; empty when
  // progressive or not said.
  std::string interlaced;
  // "PQ" or "HLG" for HDR video; empty for standard range.
  std::string hdr;
};

// What the decoder does to a picture before the tool sees it.
struct PictureFixes {
  bool deinterlace = false; // ffmpeg's bwdif, one frame per frame
  bool toneMap = false;     // HDR to standard range with zscale and tonemap
};

// Whether this ffmpeg has the filters that tone-map HDR (zscale, tonemap).
bool ffmpegCanToneMap();

// Where a picture sits in the frame handed to the plugin: the frame has the
// output's shape and the picture's resolution (a picture of the output's
// shape is the frame itself); the picture's lower-left corner is at (x, y).
// The rest of the frame is transparent black, as in a VJ host's composition
// where a clip of another shape sits whole and undistorted.
struct Placement {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0; // from the bottom
  int pictureWidth = 0;
  int pictureHeight = 0;
  bool padded() const { return width != pictureWidth || height != pictureHeight; }
};

// The picture (w x h) fitted into a frame of the output's shape (outWidth x
// outHeight; both with the same pixel shape), centred; or, when `stretch`,
// the picture as it is.
Placement placePicture(int w, int h, int outWidth, int outHeight, bool stretch);

// Reads the first video stream's facts from ffprobe's key=value output.
bool parseProbeOutput(const std::string& text, VideoInfo& info, std::string& error);
bool probeVideo(const std::string& path, VideoInfo& info, std::string& error);

// What an input holds, by its content, not its name: a PNG or a JPEG (by
// their first bytes; the tool reads them itself), a still in another format
// (ffprobe finds an image format such as tiff_pipe or image2), or a video.
// For a Still, also its size. A file ffprobe cannot read is an error.
bool probeInputKind(const std::string& path, MediaKind& kind, int& width, int& height,
                    std::string& error);
// Answers whether ffprobe's key=value answer (format_name, width, height)
// describes a still, with its size; false with a reason when it describes no
// picture at all.
bool parseStillProbe(const std::string& text, bool& still, int& width, int& height,
                     std::string& error);

// Reads a still in a format ffmpeg reads into `image`.
bool readStillWithFfmpeg(const std::string& path, int width, int height, host::Rgba8Image& image,
                         std::string& error);

// A file name as ffmpeg takes it: "file:" before it, so that no name is
// taken for a protocol ("ab:cd.mp4") or an option.
std::string ffmpegFileName(const std::string& path);

// Frames of the input at a constant `rate` (frames repeated or dropped as the
// timestamps say, so the duration is kept whatever the input's own rate), as
// `place` lays them out.
std::vector<std::string> decoderArguments(const std::string& path, const FrameRate& rate,
                                          const Placement& place, const PictureFixes& fixes = {});

// What the encoder writes: the frame size given is the rendered one.
struct EncoderSettings {
  MediaKind kind = MediaKind::Video;
  int width = 0;
  int height = 0;
  FrameRate fps;
  AspectRatio sar;
};

// Whether the file is written as H.264 4:2:0 (.mp4, .m4v, .mov, .mkv), whose
// sides must be even.
bool writesH264(const std::string& path);
std::vector<std::string> encoderArguments(const std::string& path, const EncoderSettings& out);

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

private:
  std::string damage_;
  std::unique_ptr<Subprocess> process_;
  std::size_t frameBytes_ = 0;
  long long framesRead_ = 0;
  std::string path_;
};

// The pipe write of a frame runs on a thread of the encoder's own, so the
// next frame renders while ffmpeg takes this one; one frame is in flight.
// The line of ffmpeg's stderr, after it exited with status 0, that says the
// file `path` was not written whole ("Error writing trailer: No space left on
// device"), without the file's name; empty when it says nothing of the kind.
std::string encoderFailure(const std::string& text, const std::string& path);

class VideoEncoder {
public:
  // Writes to `path`, which should be a temporary file (see MediaPath.h).
  static std::unique_ptr<VideoEncoder> open(const std::string& path, const EncoderSettings& out,
                                            std::string& error);
  // Stops ffmpeg if frames are still going to it.
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Hands the frame over without copying it: `rgba` comes back holding the
  // buffer of an earlier frame (or an empty one), to be filled next. False
  // when ffmpeg stopped taking frames, with its reason.
  bool write(std::vector<std::uint8_t>& rgba, std::string& error);
  bool write(const std::vector<std::uint8_t>& rgba, std::string& error);
  // Ends the stream and waits for ffmpeg to finish the file. Fails, with
  // ffmpeg's reason, when ffmpeg could not write it whole, or when the file
  // does not hold every frame written.
  bool finish(std::string& error);

private:
  VideoEncoder() = default;
  void writeLoop();
  bool waitForWriter(std::string& error);
  void stopWriter();

  std::unique_ptr<Subprocess> process_;
  std::string path_;
  long long framesWritten_ = 0;
  std::size_t frameBytes_ = 0;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> inFlight_;
  bool pending_ = false;  // inFlight_ holds a frame not yet written
  bool failed_ = false;   // a write failed; ffmpeg says why on wait
  bool stopping_ = false; // the writer ends
};

// Encodes one black frame of the real size and rate into a scratch file beside
// `target` and removes it: answers whether this ffmpeg can write that format
// at that size, before any frame is rendered.
bool checkFfmpegCanWrite(const std::string& target, const EncoderSettings& out, std::string& error);

} // namespace render
