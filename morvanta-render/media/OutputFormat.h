// What an OUTPUT is, resolved once from its name and --codec: a still or a
// video, the video codec, the rule for its sides, whether the file keeps
// transparency and whether it carries sound. Pure: no file, no process.
#pragma once

#include "morvanta-render/media/MediaPath.h"
#include "morvanta-render/media/MediaTypes.h"

#include <string>
#include <vector>

namespace render {

// Everything the tool knows of one codec: one row per codec, read by the
// encoder's arguments, the checks of --crf and --preset, the notes, --help
// and (through a test) docs/render-tool.md. A new codec is a new row.
struct CodecSpec {
  VideoCodec codec;
  const char* name;                     // as --codec takes it (case ignored)
  const char* label;                    // as messages say it
  const char* help;                     // what it is for, in --help and docs/render-tool.md
  std::vector<std::string> containers;  // extensions that hold it, the first preferred
  std::vector<std::string> defaultIn{}; // the containers it is the default codec of
  bool alpha = false;                   // keeps transparency
  bool yuv = false;                     // stored as YUV: converted with a colour matrix and tagged
  // ffmpeg's output options for it, in order. "{crf}" and "{preset}" stand
  // for crfArguments and presetArguments with "{}" replaced by the value
  // given, and for nothing when none is.
  std::vector<std::string> arguments;
  int sideMultiple = 1;      // sides padded up to a multiple of this
  const char* sideRule = ""; // why, for the note that says so; empty for 1
  // What a row leaves out is what a codec without it has.
  // --crf: 0 to crfMax (crfMax 0: the codec takes none), crfDefault when not
  // given (-1: the encoder's, not said).
  int crfMax = 0;
  int crfDefault = -1;
  std::vector<std::string> crfArguments{};
  // --preset: one of presets (none: the codec takes none), presetOwner's
  // names, presetDefault when not given.
  std::vector<std::string> presets{};
  const char* presetOwner = "";
  const char* presetDefault = "";
  std::vector<std::string> presetArguments{};

  bool takesCrf() const { return crfMax > 0; }
  bool takesPreset() const { return !presets.empty(); }
};

// Every codec --codec offers, in the order --help lists them.
const std::vector<CodecSpec>& codecSpecs();
// By --codec's name, case ignored ("H264", "ProRes").
const CodecSpec* findCodec(const std::string& name);
const CodecSpec& codecSpec(VideoCodec codec);

// The codec's own ffmpeg output options (encoder, pixel format, quality) for
// --crf `crf` and --preset `preset` (empty: not given); none for Auto.
std::vector<std::string> codecArguments(VideoCodec codec, const std::string& crf,
                                        const std::string& preset);

// The codec part of --help, from the table: two lines per codec, its name
// and what it is for, then its containers, alpha, sides and quality options.
std::string codecHelp();

// The codec a video OUTPUT gets when --codec is not given: H.264 for .mp4,
// .m4v, .mov and .mkv, VP9 for .webm, ffmpeg's own choice otherwise.
VideoCodec defaultCodecFor(const std::string& path);

// Everything the tool knows of an OUTPUT's extension: one row per extension,
// beside the codec table (which says the containers each codec goes in), the
// one place for what a name says: a still or a video, whether a pattern of
// it is a sequence of pictures, what the container does with the input's
// sound, and what it takes when ffmpeg chooses its codec. An extension
// without a row is a video container left to ffmpeg, its sound as PCM.
struct ContainerSpec {
  const char* extension = ""; // lower case, with its dot
  MediaKind kind = MediaKind::Video;
  // A name with a %d or %0Nd in it is a sequence of stills (the stills, and
  // EXR, which ffmpeg's image writers take).
  bool pictures = false;
  // The input's sound: none (stills, GIF, APNG), or the sound codecs (as
  // ffprobe names them) copied as they are, every pcm_* too where
  // `copiesPcm`, and the encoder for any other.
  bool sound = true;
  std::vector<std::string> copies{};
  bool copiesPcm = false;
  const char* soundEncoder = "pcm_s16le";
  // With the codec left to ffmpeg (Auto): stored as YUV (all but GIF's
  // palette and APNG's RGB), and keeping alpha from RGBA frames (APNG).
  bool yuvWhenAuto = true;
  bool alphaWhenAuto = false;
  // The index written at the front, so that a player starts before the file
  // is whole (MP4 and QuickTime's -movflags +faststart).
  bool fastStart = false;
};

// Every extension with a row of its own.
const std::vector<ContainerSpec>& containerSpecs();
// The row of `path`'s extension (case ignored), or the row of a container
// left to ffmpeg.
const ContainerSpec& containerSpecOf(const std::string& path);

// The sound for a container, given the input's audio codec (as ffprobe names
// it), by its row: copied when the container holds that codec, else AAC in
// MP4, MOV and MPEG-TS, Opus in WebM and Matroska, PCM elsewhere. Off for
// GIF, APNG and stills.
// `seeks`: the sound is taken from inside the input (--start), and so never
// copied.
AudioPlan audioFor(const std::string& outputPath, MediaKind kind, const std::string& inputCodec,
                   bool seeks = false);

struct OutputFormat {
  MediaKind kind = MediaKind::Video;
  VideoCodec codec = VideoCodec::Auto;
  int sideMultiple = 1;    // sides padded (black, right and bottom) to a multiple of this
  bool keepsAlpha = false; // the file stores transparency
  // A still's name with a %d or %0Nd in it (out_%04d.png, .exr too): one
  // picture per frame, numbered from 1 (SequenceWriter.h). A video's name is
  // one file whatever it holds.
  bool sequence = false;
  // One frame is rendered: a still that is not a sequence.
  bool oneFrame() const { return kind != MediaKind::Video && !sequence; }
};

// The format of `output` with --codec `codecName` (empty: the default), or
// false with one line naming what works, e.g. the containers of that codec.
bool resolveOutputFormat(const std::string& output, const std::string& codecName,
                         OutputFormat& format, std::string& error);

// Whether --crf `crf` and --preset `preset` (empty: not given) suit the codec;
// false with one line saying what does.
bool checkQualityOptions(VideoCodec codec, const std::string& crf, const std::string& preset,
                         std::string& error);

// For messages about an OUTPUT that stores no alpha: what stores none
// ("H.264", "HAP Q", "JPEG", or the extension of a container left to
// ffmpeg: ".gif"), and what would keep it ("--codec prores, ..." for a
// video, the still formats that do for a still).
std::string withoutAlphaName(const std::string& output, const OutputFormat& format);
// Only what `output` could be: the alpha codecs its container holds, or
// the containers with the codecs that keep alpha when it holds none (.gif,
// .mp4).
std::string alphaKeepers(const std::string& output, const OutputFormat& format);

} // namespace render
