// Video in and out through ffmpeg processes: ffprobe for an input's size and
// length, an ffmpeg decoding to raw RGBA on a pipe, an ffmpeg encoding raw
// RGBA from a pipe. Raw frames are 8-bit RGBA, top row first, as ffmpeg lays
// them out.
#pragma once

#include "host/Image.h"
#include "morvanta-render/MediaPath.h"
#include "morvanta-render/Options.h"
#include "morvanta-render/os/Subprocess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace render {

struct VideoInfo {
  int width = 0;
  int height = 0;
  long long frameCount = 0; // 0 when unknown; may be an estimate from the duration
  FrameRate fps;            // 30 when the input does not say
};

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
bool readStillWithFfmpeg(const std::string& path, int width, int height, host::Image& image,
                         std::string& error);

// A file name as ffmpeg takes it: "file:" before it, so that no name is
// taken for a protocol ("ab:cd.mp4") or an option.
std::string ffmpegFileName(const std::string& path);

std::vector<std::string> decoderArguments(const std::string& path);
std::vector<std::string> encoderArguments(const std::string& path, MediaKind kind, int width,
                                          int height, const FrameRate& fps);

class VideoDecoder {
public:
  static std::unique_ptr<VideoDecoder> open(const std::string& path, int width, int height,
                                            std::string& error);
  enum class Read { Frame, End, Failed };
  // Reads the next frame (width * height * 4 bytes) into `rgba`.
  Read next(std::vector<std::uint8_t>& rgba, std::string& error);
  // Stops a decoder whose remaining frames are not wanted.
  void stop();

private:
  std::unique_ptr<Subprocess> process_;
  std::size_t frameBytes_ = 0;
  std::string path_;
};

class VideoEncoder {
public:
  // Writes to `path`, which should be a temporary file (see MediaPath.h).
  static std::unique_ptr<VideoEncoder> open(const std::string& path, MediaKind kind, int width,
                                            int height, const FrameRate& fps, std::string& error);
  bool write(const std::vector<std::uint8_t>& rgba, std::string& error);
  // Ends the stream and waits for ffmpeg to finish the file.
  bool finish(std::string& error);

private:
  std::unique_ptr<Subprocess> process_;
  std::size_t frameBytes_ = 0;
};

// Encodes one black frame of the real size and rate into a scratch file beside
// `target` and removes it: answers whether this ffmpeg can write that format
// at that size, before any frame is rendered.
bool checkFfmpegCanWrite(const std::string& target, MediaKind kind, int width, int height,
                         const FrameRate& fps, std::string& error);

} // namespace render
