/*
 * Turns an output name and an optional codec name into one OutputFormat, and picks how sound goes
 * into each container. One static table of codecs drives nearly all of it: lookups by name or by
 * enum value return entries from it, and the resolver, the quality checks and the message helpers
 * read their rules there. The codec that resolveOutputFormat settles on is the one to pass to
 * checkQualityOptions, since the valid range of --crf depends on it.
 */
#include "morvanta-render/OutputFormat.h"

#include <algorithm>

namespace render {

namespace {

// Exact, case-sensitive match; it serves for audio codec names as well as extensions.
bool among(const std::string& ext, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* e) { return ext == e; });
}

std::string containerList(const std::vector<std::string>& containers) {
  std::string text;
  for (std::size_t i = 0; i < containers.size(); ++i) {
    // The first item is tested before the last, so a lone container gets no joining word: ".mov",
    // ".webm or .mkv", ".mp4, .m4v, .mov or .mkv".
    text += (i == 0 ? "" : i + 1 == containers.size() ? " or " : ", ") + containers[i];
  }
  return text;
}

// x264's own preset names.
const std::vector<std::string> X264_PRESETS = {"ultrafast", "superfast", "veryfast", "faster",
                                               "fast",      "medium",    "slow",     "slower",
                                               "veryslow",  "placebo"};

} // namespace

// Rows are filled by position, so two swapped booleans would still compile: they are alpha, then
// after the side multiple takesCrf and takesPreset. The table is static because findCodec and
// codecSpec hand out pointers and references into it.
const std::vector<CodecSpec>& codecSpecs() {
  static const std::vector<CodecSpec> specs = {
      {VideoCodec::H264, "h264", "H.264", {".mp4", ".m4v", ".mov", ".mkv"}, false, 2, true, true},
      {VideoCodec::Vp9, "vp9", "VP9", {".webm", ".mkv"}, true, 1, true, false},
      {VideoCodec::ProRes, "prores", "ProRes 4444", {".mov"}, true, 1, false, false},
      {VideoCodec::Hap, "hap", "HAP", {".mov"}, false, 4, false, false},
      {VideoCodec::HapAlpha, "hap-alpha", "HAP Alpha", {".mov"}, true, 4, false, false},
      {VideoCodec::HapQ, "hap-q", "HAP Q", {".mov"}, false, 4, false, false},
      {VideoCodec::Ffv1, "ffv1", "FFV1", {".mkv"}, true, 1, false, false},
      {VideoCodec::Png, "png", "PNG", {".mov", ".mkv"}, true, 1, false, false},
  };
  return specs;
}

// Null for a name not in the table, so the caller must test the result. Auto has no row and cannot
// be asked for by name.
const CodecSpec* findCodec(const std::string& name) {
  for (const CodecSpec& entry : codecSpecs()) {
    if (name == entry.name) {
      return &entry;
    }
  }
  return nullptr;
}

// Unlike findCodec this cannot fail: a codec without a row, such as Auto, gets a neutral entry
// with no padding, no alpha and no quality options.
const CodecSpec& codecSpec(VideoCodec codec) {
  static const CodecSpec AUTO = {
      VideoCodec::Auto, "", "ffmpeg's choice", {}, false, 1, false, false};
  for (const CodecSpec& entry : codecSpecs()) {
    if (entry.codec == codec) {
      return entry;
    }
  }
  return AUTO;
}

// resolveOutputFormat does not check a default against the table's containers, so each pairing
// here must also appear in that codec's row.
VideoCodec defaultCodecFor(const std::string& path) {
  const std::string ext = extensionOf(path);
  if (among(ext, {".mp4", ".m4v", ".mov", ".mkv"})) {
    return VideoCodec::H264;
  }
  if (ext == ".webm") {
    return VideoCodec::Vp9;
  }
  return VideoCodec::Auto;
}

std::string alphaCodecNames() {
  std::string names;
  for (const CodecSpec& entry : codecSpecs()) {
    if (entry.alpha) {
      names += (names.empty() ? "" : ", ") + std::string(entry.name);
    }
  }
  return names;
}

std::string withoutAlphaName(const std::string& output, const OutputFormat& format) {
  // Tested first because a still's codec stays Auto, which would otherwise name the extension
  // instead.
  if (format.kind == MediaKind::Jpeg) {
    return "JPEG";
  }
  return format.codec == VideoCodec::Auto ? extensionOf(output) : codecSpec(format.codec).label;
}

std::string alphaKeepers(const OutputFormat& format) {
  return isStill(format.kind) ? ".png, .tif, .bmp, .webp" : "--codec " + alphaCodecNames();
}

AudioPlan audioFor(const std::string& outputPath, MediaKind kind, const std::string& inputCodec) {
  AudioPlan audio;
  const std::string ext = extensionOf(outputPath);
  if (kind != MediaKind::Video || inputCodec.empty() || among(ext, {".gif", ".apng"})) {
    return audio;
  }
  audio.on = true;
  // A prefix test: "pcm_s24le" counts, and so does every other name beginning that way.
  const bool pcm = inputCodec.rfind("pcm_", 0) == 0;
  if (among(ext, {".mp4", ".m4v"})) {
    audio.encoder =
        among(inputCodec, {"aac", "mp3", "alac", "ac3", "eac3", "opus", "flac"}) ? "copy" : "aac";
  } else if (ext == ".mov") {
    // The || binds before the ?:, so PCM is copied into .mov, while .mp4 above turns it into AAC.
    // Opus goes the other way: copied into .mp4, encoded to AAC here.
    audio.encoder =
        pcm || among(inputCodec, {"aac", "mp3", "alac", "ac3", "eac3"}) ? "copy" : "aac";
  } else if (ext == ".webm") {
    audio.encoder = among(inputCodec, {"opus", "vorbis"}) ? "copy" : "libopus";
  } else if (ext == ".mkv") {
    audio.encoder = pcm || among(inputCodec, {"aac", "mp3", "opus", "vorbis", "flac", "ac3", "eac3",
                                              "alac", "dts", "truehd"})
                        ? "copy"
                        : "libopus";
  } else {
    audio.encoder = "pcm_s16le";
  }
  return audio;
}

bool resolveOutputFormat(const std::string& output, const std::string& codecName,
                         OutputFormat& format, std::string& error) {
  // Clears whatever an earlier call left. After a failure only the kind has been set, so the
  // format is usable only when the answer is true.
  format = OutputFormat{};
  format.kind = mediaKindOf(output);
  const std::string ext = extensionOf(output);
  if (isStill(format.kind)) {
    if (!codecName.empty()) {
      error = "--codec " + codecName + " needs a video OUTPUT; " + ext + " is a still";
      return false;
    }
    // JPEG has no alpha; PNG, TIFF, WebP and BMP keep it (ffmpeg writes
    // them as RGBA from RGBA frames).
    format.keepsAlpha = format.kind != MediaKind::Jpeg;
    return true;
  }
  if (codecName.empty()) {
    format.codec = defaultCodecFor(output);
  } else {
    const CodecSpec* entry = findCodec(codecName);
    if (!entry) {
      std::string names;
      for (const CodecSpec& s : codecSpecs()) {
        names += (names.empty() ? "" : ", ") + std::string(s.name);
      }
      error = "unknown codec \"" + codecName + "\"; --codec takes " + names;
      return false;
    }
    // For example, vp9 with out.mp4 is refused with "it goes in .webm or .mkv".
    if (std::find(entry->containers.begin(), entry->containers.end(), ext) ==
        entry->containers.end()) {
      error = "--codec " + codecName + " (" + entry->label + ") cannot go in " +
              (ext.empty() ? std::string("this OUTPUT") : ext) + "; it goes in " +
              containerList(entry->containers);
      return false;
    }
    format.codec = entry->codec;
  }
  const CodecSpec& entry = codecSpec(format.codec);
  format.sideMultiple = entry.sideMultiple;
  // Of the containers left to ffmpeg, APNG keeps alpha from RGBA frames.
  format.keepsAlpha = format.codec == VideoCodec::Auto ? ext == ".apng" : entry.alpha;
  return true;
}

bool checkQualityOptions(VideoCodec codec, const std::string& crf, const std::string& preset,
                         std::string& error) {
  const CodecSpec& entry = codecSpec(codec);
  // Auto's entry has an empty name, so messages need this wording instead.
  const std::string name = codec == VideoCodec::Auto ? "this OUTPUT's codec" : entry.name;
  if (!crf.empty()) {
    if (!entry.takesCrf) {
      error = "--crf is for --codec h264 and vp9; " + name + " takes no --crf";
      return false;
    }
    // Only H.264 and VP9 get past the takesCrf test, so 63 is VP9's limit.
    const int top = codec == VideoCodec::H264 ? 51 : 63;
    // Limiting the length and characters first keeps std::stoi from throwing: it sees at most 999.
    // "-1" and "18.5" fail on their characters, "0023" on its length, while "051" passes as 51.
    const bool digits = crf.size() <= 3 && crf.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(crf) > top) {
      error = "--crf for " + std::string(entry.name) + " needs a whole number from 0 to " +
              std::to_string(top) + " (lower is better, larger files); got \"" + crf + "\"";
      return false;
    }
  }
  if (!preset.empty()) {
    if (!entry.takesPreset) {
      error = "--preset is for --codec h264; " + name + " takes no --preset";
      return false;
    }
    if (std::find(X264_PRESETS.begin(), X264_PRESETS.end(), preset) == X264_PRESETS.end()) {
      std::string names;
      for (const std::string& p : X264_PRESETS) {
        names += (names.empty() ? "" : ", ") + p;
      }
      error = "--preset \"" + preset + "\" is not one of x264's: " + names;
      return false;
    }
  }
  return true;
}

} // namespace render
