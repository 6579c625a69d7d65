// What an OUTPUT is, resolved once from its name and --codec: a still or a
// video, the video codec, the rule for its sides, whether the file keeps
// transparency and whether it carries sound. Pure: no file, no process.
#pragma once

#include "morvanta-render/MediaPath.h"

#include <string>
#include <vector>

namespace render {

// The video codecs --codec names. Auto: whatever ffmpeg picks for a container
// the tool has no codec of its own for (.gif, .avi, .apng, ...).
enum class VideoCodec { Auto, H264, Vp9, ProRes, Hap, HapAlpha, HapQ, Ffv1, Png };

struct CodecSpec {
  VideoCodec codec;
  const char* name;                    // as --codec takes it
  const char* label;                   // as messages say it
  std::vector<std::string> containers; // extensions that hold it, the first preferred
  bool alpha;                          // keeps transparency
  int sideMultiple;                    // sides padded up to a multiple of this
  bool takesCrf;
  bool takesPreset;
};

// Every codec --codec offers, in the order --help lists them.
const std::vector<CodecSpec>& codecSpecs();
const CodecSpec* findCodec(const std::string& name);
const CodecSpec& codecSpec(VideoCodec codec);

// The codec a video OUTPUT gets when --codec is not given: H.264 for .mp4,
// .m4v, .mov and .mkv, VP9 for .webm, ffmpeg's own choice otherwise.
VideoCodec defaultCodecFor(const std::string& path);

// How the input's sound reaches the output: not at all, copied as it is, or
// encoded with ffmpeg's encoder of that name.
struct AudioPlan {
  bool on = false;
  std::string encoder{}; // "copy", "aac", "libopus", "pcm_s16le"
  double seconds = 0;    // cut to this length; 0: the whole stream
  // Taken from this far into the input (--start), counted as the decoder's
  // seek counts, so that the sound starts with the first frame.
  double start = 0;
};

// The sound for a container, given the input's audio codec (as ffprobe names
// it): copied when the container holds that codec, else AAC in MP4 and MOV,
// Opus in WebM and Matroska, PCM elsewhere. Off for GIF, APNG and stills.
AudioPlan audioFor(const std::string& outputPath, MediaKind kind, const std::string& inputCodec);

struct OutputFormat {
  MediaKind kind = MediaKind::Video;
  VideoCodec codec = VideoCodec::Auto;
  int sideMultiple = 1;    // sides padded (black, right and bottom) to a multiple of this
  bool keepsAlpha = false; // the file stores transparency
};

// The format of `output` with --codec `codecName` (empty: the default), or
// false with one line naming what works, e.g. the containers of that codec.
bool resolveOutputFormat(const std::string& output, const std::string& codecName,
                         OutputFormat& format, std::string& error);

// Whether --crf `crf` and --preset `preset` (empty: not given) suit the codec;
// false with one line saying what does.
bool checkQualityOptions(VideoCodec codec, const std::string& crf, const std::string& preset,
                         std::string& error);

// The names of the codecs that keep alpha, for messages: "prores, hap-alpha, ...".
std::string alphaCodecNames();

// For messages about an OUTPUT that stores no alpha: what stores none
// ("H.264", "HAP Q", "JPEG", or the extension of a container left to
// ffmpeg: ".gif"), and what would keep it ("--codec vp9, prores, ..." for a
// video, the still formats that do for a still).
std::string withoutAlphaName(const std::string& output, const OutputFormat& format);
std::string alphaKeepers(const OutputFormat& format);

} // namespace render
