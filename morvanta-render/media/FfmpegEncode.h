// Video and stills out through an ffmpeg encoding raw RGBA from a pipe, rows
// bottom-up as OpenGL reads them (ffmpeg's vflip turns them over).
#pragma once

#include "morvanta-render/media/MediaTypes.h"
#include "morvanta-render/os/Subprocess.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace render {

// The ffmpeg command that writes `path` as `out` says: the codec is
// `out.codec`, never guessed again from the path (a temporary name).
std::vector<std::string> encoderArguments(const std::string& path, const EncoderSettings& out);

// The YUV matrix a video written to `path` is converted with and tagged
// with, as ffmpeg names it: "bt709" from 1280 x 720 up, "smpte170m" (BT.601)
// below; empty for an output that is not YUV (a still, HAP, FFV1, PNG, GIF).
std::string yuvMatrixFor(const std::string& path, const EncoderSettings& out);

// The line of ffmpeg's stderr, after it exited with status 0, that says the
// file `path` was not written whole ("Error writing trailer: No space left on
// device"), without the file's name; empty when it says nothing of the kind.
std::string encoderFailure(const std::string& text, const std::string& path);

// The pipe write of a frame runs on a thread of the encoder's own, so the
// next frame renders while ffmpeg takes this one; one frame is in flight.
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
  // ffmpeg's reason, when ffmpeg could not write it whole, or (with
  // `readBack`) when the file does not hold every frame written.
  bool finish(std::string& error, bool readBack = true);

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
