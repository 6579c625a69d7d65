// What ffprobe says of an input: whether it is a still or a video, its size,
// rate, length, pixel shape and sound.
#pragma once

#include "morvanta-render/MediaPath.h"
#include "morvanta-render/Options.h"

#include <string>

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
  // How long the picture itself lasts: `duration`, unless the video stream
  // says it ends more than a frame before the container does (whose sound
  // runs longer).
  double pictureDuration = 0;
  // The video stream's own length as the file gives it (its duration, or
  // Matroska's DURATION tag); 0 when it gives none.
  double streamDuration = 0;
  // The video stream's first timestamp in the file, in seconds; < 0 when
  // the file does not say.
  double videoStart = -1;
  AspectRatio sar;
  // "top" or "bottom" (the field first) for interlaced video; empty when
  // progressive or not said.
  std::string interlaced;
  // "PQ" or "HLG" for HDR video; empty for standard range.
  std::string hdr;
  // The first audio stream, when the video has one: its codec as ffprobe
  // names it (aac, opus, pcm_s16le, ...).
  bool hasAudio = false;
  std::string audioCodec;
  double audioDuration = 0; // the sound's own length; 0 when unknown
};

// Whether this ffmpeg has the filters that tone-map HDR (zscale, tonemap).
bool ffmpegCanToneMap();

// Reads the first video stream's facts from ffprobe's key=value output.
bool parseProbeOutput(const std::string& text, VideoInfo& info, std::string& error);
// Also asks for the first audio stream's codec (hasAudio, audioCodec).
bool probeVideo(const std::string& path, VideoInfo& info, std::string& error);
// The codec name from ffprobe's answer about an audio stream; empty for none.
std::string parseAudioProbe(const std::string& text);
// The stream's duration in that answer, in seconds; 0 when it gives none.
double parseAudioDuration(const std::string& text);

// A still in a format the tool leaves to ffmpeg, as ffprobe describes it.
struct StillInfo {
  int width = 0;
  int height = 0;
  std::string hdr; // "PQ" or "HLG" (a JPEG XL can be HDR); empty for standard range
};

// What an input holds, by its content, not its name: a PNG or a JPEG (by
// their first bytes; the tool reads them itself), a still in another format
// (ffprobe finds an image format such as tiff_pipe or image2), or a video.
// For a Still, also `still`. A file ffprobe cannot read is an error.
bool probeInputKind(const std::string& path, MediaKind& kind, StillInfo& still, std::string& error);
// Answers whether ffprobe's key=value answer (format_name, width, height,
// color_transfer) describes a still, with its facts; false with a reason
// when it describes no picture at all.
bool parseStillProbe(const std::string& text, bool& still, StillInfo& info, std::string& error);

// Whether the finished file at `path` holds the `frames` frames ffmpeg was
// given, as ffprobe counts them; otherwise false with what is wrong. A file
// ffprobe cannot read fails with its reason ("moov atom not found"). An
// image format holds one picture however many it was given, and is not
// counted.
bool confirmWritten(const std::string& path, long long frames, std::string& error);

} // namespace render
