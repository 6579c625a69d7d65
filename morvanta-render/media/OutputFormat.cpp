/*
 * Turns the name of an OUTPUT and the texts given to --codec, --crf and --preset into a format,
 * ffmpeg arguments, a sound plan and the messages that go with them. Two constant tables drive it,
 * one row per codec and one per extension; each is built on first use and then only read, so
 * pointers and references into them stay valid. The format is resolved first, and the codec it
 * settles on selects the quality checks and the encoder arguments. The checks belong before the
 * arguments, which are assembled without looking at the values again. Sound is decided separately,
 * from the extension's row and the input's audio codec.
 */
#include "morvanta-render/media/OutputFormat.h"

#include "morvanta-render/media/ImageSequence.h"

#include <algorithm>
#include <cctype>

namespace render {

namespace {

// Joins extensions as a sentence would: {".webm", ".mkv"} gives ".webm or .mkv", and four give
// commas with " or " before the last. One entry comes out bare, since the test for the first comes
// before the test for the last; an empty list gives empty text.
std::string containerList(const std::vector<std::string>& containers) {
  std::string text;
  for (std::size_t i = 0; i < containers.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == containers.size() ? " or " : ", ") + containers[i];
  }
  return text;
}

// x264's own preset names.
const std::vector<std::string> X264_PRESETS = {"ultrafast", "superfast", "veryfast", "faster",
                                               "fast",      "medium",    "slow",     "slower",
                                               "veryslow",  "placebo"};

std::string lower(std::string text) {
  for (char& c : text) {
    // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 is
    // where char is signed.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// The names of the codecs `has` is true of: "h264 and vp9", "h264".
template <typename Has> std::string codecNamesWhere(Has has) {
  std::vector<std::string> names;
  for (const CodecSpec& entry : codecSpecs()) {
    if (has(entry)) {
      names.push_back(entry.name);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

} // namespace

// Row order has effects beyond --help: defaultCodecFor takes the first row that claims an
// extension, and alphaKeepers lists containers and codecs as they are met here. The H.264 row
// copies X264_PRESETS, a global of this file, so the first call must come after this file's
// globals are initialised, not from another file's static initialiser.
const std::vector<CodecSpec>& codecSpecs() {
  static const std::vector<CodecSpec> specs = {
      {
          .codec = VideoCodec::H264,
          .name = "h264",
          .label = "H.264",
          .help = "H.264 4:2:0, which every player takes",
          .containers = {".mp4", ".m4v", ".mov", ".mkv"},
          .defaultIn = {".mp4", ".m4v", ".mov", ".mkv"},
          .yuv = true,
          // x264 by name: left to the container, an ffmpeg built without it
          // would write MPEG-4 Part 2 under the .mp4 name and say nothing
          // (the format check now fails instead). Its default for RGBA input
          // is 4:4:4, which most players refuse.
          .arguments = {"-c:v", "libx264", "{crf}", "{preset}", "-pix_fmt", "yuv420p"},
          .sideMultiple = 2,
          .sideRule = "H.264 4:2:0 needs even sides",
          .crfMax = 51,
          .crfDefault = 23,
          .crfArguments = {"-crf", "{}"},
          .presets = X264_PRESETS,
          .presetOwner = "x264",
          .presetDefault = "medium",
          .presetArguments = {"-preset", "{}"},
      },
      {
          .codec = VideoCodec::Vp9,
          .name = "vp9",
          .label = "VP9",
          .help = "VP9 with alpha, for the web",
          .containers = {".webm", ".mkv"},
          .defaultIn = {".webm"},
          .alpha = true,
          .yuv = true,
          .arguments = {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "{crf}"},
          .crfMax = 63,
          // Constant quality: libvpx takes -crf only with no bitrate target.
          .crfArguments = {"-crf", "{}", "-b:v", "0"},
      },
      {
          .codec = VideoCodec::ProRes,
          .name = "prores",
          .label = "ProRes 4444",
          .help = "ProRes 4444 with alpha (prores_ks), for editors",
          .containers = {".mov"},
          .alpha = true,
          .yuv = true,
          .arguments = {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le",
                        "-vendor", "apl0"},
      },
      {
          .codec = VideoCodec::Hap,
          .name = "hap",
          .label = "HAP",
          .help = "HAP (Hap1), decoded on the GPU by VJ hosts",
          .containers = {".mov"},
          .yuv = false, // RGB in DXT blocks
          .arguments = {"-c:v", "hap", "-format", "hap"},
          .sideMultiple = 4,
          .sideRule = "HAP needs sides that are multiples of 4",
      },
      {
          .codec = VideoCodec::HapAlpha,
          .name = "hap-alpha",
          .label = "HAP Alpha",
          .help = "HAP Alpha (Hap5), HAP with alpha",
          .containers = {".mov"},
          .alpha = true,
          .arguments = {"-c:v", "hap", "-format", "hap_alpha"},
          .sideMultiple = 4,
          .sideRule = "HAP Alpha needs sides that are multiples of 4",
      },
      {
          .codec = VideoCodec::HapQ,
          .name = "hap-q",
          .label = "HAP Q",
          .help = "HAP Q (HapY), HAP with finer gradients",
          .containers = {".mov"},
          .arguments = {"-c:v", "hap", "-format", "hap_q"},
          .sideMultiple = 4,
          .sideRule = "HAP Q needs sides that are multiples of 4",
      },
      {
          .codec = VideoCodec::Ffv1,
          .name = "ffv1",
          .label = "FFV1",
          .help = "FFV1, lossless with alpha, for an archive",
          .containers = {".mkv"},
          .alpha = true,
          .arguments = {"-c:v", "ffv1", "-level", "3", "-pix_fmt", "bgra"},
      },
      {
          .codec = VideoCodec::Png,
          .name = "png",
          .label = "PNG",
          .help = "PNG frames, lossless with alpha",
          .containers = {".mov", ".mkv"},
          .alpha = true,
          .arguments = {"-c:v", "png", "-pix_fmt", "rgba"},
      },
  };
  return specs;
}

// Only the argument is lowered, so a row's name must itself be lower case or it can't be found.
// Null for an unknown name, an empty one included; otherwise a pointer into the static table, not
// to be freed.
const CodecSpec* findCodec(const std::string& name) {
  const std::string wanted = lower(name);
  for (const CodecSpec& entry : codecSpecs()) {
    if (wanted == entry.name) {
      return &entry;
    }
  }
  return nullptr;
}

// Answers with a row in every case, so callers need no null check. Auto has no row in the table
// and gets the static fallback, whose defaults mean no arguments, no --crf, no --preset, no alpha
// and sides left as they are; an enum value without a row would behave the same.
const CodecSpec& codecSpec(VideoCodec codec) {
  static const CodecSpec AUTO = {.codec = VideoCodec::Auto,
                                 .name = "",
                                 .label = "ffmpeg's choice",
                                 .help = "",
                                 .containers = {},
                                 .arguments = {},
                                 .presetArguments = {}};
  for (const CodecSpec& entry : codecSpecs()) {
    if (entry.codec == codec) {
      return entry;
    }
  }
  return AUTO;
}

// Walks the row's arguments and expands the two placeholders where they stand, which keeps
// ffmpeg's option order. H.264 with crf "18" and no preset gives -c:v libx264 -crf 18 -pix_fmt
// yuv420p. Values go in unchecked, and one the row has no placeholder for is dropped silently, so
// checkQualityOptions has to come first.
std::vector<std::string> codecArguments(VideoCodec codec, const std::string& crf,
                                        const std::string& preset) {
  const CodecSpec& entry = codecSpec(codec);
  std::vector<std::string> args;
  const auto expand = [&](const std::vector<std::string>& form, const std::string& value) {
    // Without a value the whole form goes, flag included: a lone "-crf" would swallow the next
    // word as its value. For VP9 this drops "-b:v 0" too, as it belongs to the same form.
    if (value.empty()) {
      return;
    }
    for (const std::string& word : form) {
      // Only a word that is exactly "{}" is replaced; one with "{}" inside a longer text would
      // pass through as it is.
      args.push_back(word == "{}" ? value : word);
    }
  };
  for (const std::string& word : entry.arguments) {
    if (word == "{crf}") {
      expand(entry.crfArguments, crf);
    } else if (word == "{preset}") {
      expand(entry.presetArguments, preset);
    } else {
      args.push_back(word);
    }
  }
  return args;
}

std::string codecHelp() {
  const std::string indent(14, ' ');
  const auto joined = [](const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
      text += (text.empty() ? "" : ", ") + word;
    }
    return text;
  };
  std::string text;
  for (const CodecSpec& entry : codecSpecs()) {
    std::string name = std::string("  ") + entry.name;
    // Pads the name to the indent's 14 columns: "  h264" is 6 long and gets 8 spaces. A codec name
    // may have at most 12 characters, 11 to keep a gap before the help text; beyond 12 the
    // unsigned subtraction wraps and the string constructor throws.
    name += std::string(indent.size() - name.size(), ' ');
    text += name + entry.help + "\n";
    text += indent + "in " + containerList(entry.containers);
    if (!entry.defaultIn.empty()) {
      text += "; default in " + joined(entry.defaultIn);
    }
    text += "\n" + indent + (entry.alpha ? "alpha" : "no alpha");
    if (entry.sideMultiple == 2) {
      text += "; odd sides padded to even";
    } else if (entry.sideMultiple > 2) {
      text += "; sides padded to multiples of " + std::to_string(entry.sideMultiple);
    }
    text += "\n";
    // A third line, written only for a codec with quality options. H.264 gives "--crf 0-51
    // (default 23), --preset (default medium)"; VP9 gives just "--crf 0-63", since its crfDefault
    // of -1 means the default is not stated.
    std::vector<std::string> quality;
    if (entry.takesCrf()) {
      quality.push_back("--crf 0-" + std::to_string(entry.crfMax) +
                        (entry.crfDefault >= 0
                             ? " (default " + std::to_string(entry.crfDefault) + ")"
                             : std::string()));
    }
    if (entry.takesPreset()) {
      quality.push_back(std::string("--preset (default ") + entry.presetDefault + ")");
    }
    if (!quality.empty()) {
      text += indent + joined(quality) + "\n";
    }
  }
  return text;
}

// Looks in defaultIn, not containers: .mkv is held by several codecs but claimed by H.264 alone.
// If two rows claimed one extension, the earlier would win. An extension no row claims, such as
// .gif, gives Auto.
VideoCodec defaultCodecFor(const std::string& path) {
  const std::string ext = extensionOf(path);
  for (const CodecSpec& entry : codecSpecs()) {
    if (std::find(entry.defaultIn.begin(), entry.defaultIn.end(), ext) != entry.defaultIn.end()) {
      return entry.codec;
    }
  }
  return VideoCodec::Auto;
}

std::string withoutAlphaName(const std::string& output, const OutputFormat& format) {
  // Tested first because a still's codec stays Auto, and the line below would then name the
  // extension instead of JPEG.
  if (format.kind == MediaKind::Jpeg) {
    return "JPEG";
  }
  return format.codec == VideoCodec::Auto ? extensionOf(output) : codecSpec(format.codec).label;
}

// Inverts the codec table, from codecs with their containers to containers with their alpha
// codecs, then answers for this OUTPUT's container if it is among them and for all of them
// otherwise.
std::string alphaKeepers(const std::string& output, const OutputFormat& format) {
  if (isStill(format.kind)) {
    // A fixed list, to be kept in step by hand with the stills that resolveOutputFormat marks as
    // keeping alpha.
    return ".png, .tif, .bmp, .webp";
  }
  const std::string ext = extensionOf(output);
  // The alpha codecs of each container, containers in the order the codec
  // table first names them.
  std::vector<std::pair<std::string, std::vector<std::string>>> byContainer;
  for (const CodecSpec& entry : codecSpecs()) {
    if (!entry.alpha) {
      continue;
    }
    for (const std::string& container : entry.containers) {
      auto found = std::find_if(byContainer.begin(), byContainer.end(),
                                [&](const auto& item) { return item.first == container; });
      if (found == byContainer.end()) {
        byContainer.emplace_back(container, std::vector<std::string>{});
        // emplace_back may move the vector's storage and leave the old iterator dangling, so it is
        // taken again, pointing at the entry just added.
        found = byContainer.end() - 1;
      }
      found->second.emplace_back(entry.name);
    }
  }
  // `last` goes before the final name: ", " makes a plain list, " or " a choice. A single name
  // gets neither.
  const auto codecList = [](const std::vector<std::string>& names, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
    }
    return text;
  };
  // A container that holds alpha codecs needs only a change of codec: .mov gives "--codec prores,
  // hap-alpha, png".
  for (const auto& [container, codecs] : byContainer) {
    if (container == ext) {
      return "--codec " + codecList(codecs, ", ");
    }
  }
  // Reached when no alpha codec goes in the container, as with .mp4. The text begins ".webm with
  // --codec vp9, .mkv with --codec vp9, ffv1 or png, ". Each entry ends in a comma and a space, so
  // the closing "and .apng" fits on; .apng is added by hand because no codec row names it.
  std::string text;
  for (const auto& [container, codecs] : byContainer) {
    text += container + " with --codec " + codecList(codecs, " or ") + ", ";
  }
  return text + "and .apng";
}

// Fields a row leaves out take ContainerSpec's defaults: a video with sound, nothing copied, PCM
// as the encoder, YUV when the codec is Auto. Extensions must be lower case with the dot and
// appear once, since the look-up stops at the first match.
const std::vector<ContainerSpec>& containerSpecs() {
  static const std::vector<ContainerSpec> rows = [] {
    std::vector<ContainerSpec> table;
    // The stills: the tool writes PNG itself, ffmpeg the others.
    table.push_back(
        {.extension = ".png", .kind = MediaKind::Png, .pictures = true, .sound = false});
    // The rows keep the bare pointer, which stays valid because these are string literals; an
    // extension built at run time would not outlive the loop.
    for (const char* ext : {".jpg", ".jpeg"}) {
      table.push_back(
          {.extension = ext, .kind = MediaKind::Jpeg, .pictures = true, .sound = false});
    }
    for (const char* ext : {".tif", ".tiff", ".bmp", ".webp"}) {
      table.push_back(
          {.extension = ext, .kind = MediaKind::Still, .pictures = true, .sound = false});
    }
    // EXR has no still kind of its own: one name is a video ffmpeg writes.
    table.push_back({.extension = ".exr", .pictures = true});
    table.push_back({.extension = ".gif", .sound = false, .yuvWhenAuto = false});
    table.push_back(
        {.extension = ".apng", .sound = false, .yuvWhenAuto = false, .alphaWhenAuto = true});
    // MP4 holds Opus and FLAC only as ffmpeg's experiment or where few
    // players follow (QuickTime and the hosts built on it play neither):
    // they are encoded to AAC there. QuickTime's own container takes PCM as
    // well.
    table.push_back({.extension = ".mp4",
                     .copies = {"aac", "mp3", "alac", "ac3", "eac3"},
                     .soundEncoder = "aac",
                     .fastStart = true});
    // ffmpeg's iPod muxer for .m4v knows fewer tags than its MP4 one.
    table.push_back({.extension = ".m4v",
                     .copies = {"aac", "alac", "ac3"},
                     .soundEncoder = "aac",
                     .fastStart = true});
    table.push_back({.extension = ".mov",
                     .copies = {"aac", "mp3", "alac", "ac3", "eac3"},
                     .copiesPcm = true,
                     .soundEncoder = "aac",
                     .fastStart = true});
    table.push_back(
        {.extension = ".webm", .copies = {"opus", "vorbis"}, .soundEncoder = "libopus"});
    // MPEG-TS takes no PCM that players read: ffmpeg would store it as a
    // data stream, and the sound would be lost without a word.
    for (const char* ext : {".ts", ".m2t", ".m2ts", ".mts"}) {
      table.push_back({.extension = ext,
                       .copies = {"aac", "mp3", "mp2", "ac3", "eac3"},
                       .soundEncoder = "aac"});
    }
    table.push_back(
        {.extension = ".mkv",
         .copies = {"aac", "mp3", "opus", "vorbis", "flac", "ac3", "eac3", "alac", "dts", "truehd"},
         .copiesPcm = true,
         .soundEncoder = "libopus"});
    return table;
  }();
  return rows;
}

// An extension without a row, or no extension at all, gets a default ContainerSpec. It is static
// so that the returned reference outlives the call.
const ContainerSpec& containerSpecOf(const std::string& path) {
  static const ContainerSpec LEFT_TO_FFMPEG{};
  const std::string ext = extensionOf(path);
  for (const ContainerSpec& row : containerSpecs()) {
    if (ext == row.extension) {
      return row;
    }
  }
  return LEFT_TO_FFMPEG;
}

AudioPlan audioFor(const std::string& outputPath, MediaKind kind, const std::string& inputCodec,
                   bool seeks) {
  AudioPlan audio;
  const ContainerSpec& container = containerSpecOf(outputPath);
  // The kind is tested as well as the row's own sound flag: the .exr row leaves sound on, but a
  // numbered .exr sequence arrives here as a still and must stay silent. An empty inputCodec means
  // there is no sound to carry.
  if (kind != MediaKind::Video || inputCodec.empty() || !container.sound) {
    return audio;
  }
  audio.on = true;
  // A copy starts at the packet ffmpeg's seek lands on, which a container
  // indexed by its video's key frames puts seconds early: sound taken from
  // inside the input is decoded, and so cut where the picture starts.
  const bool copies = !seeks && (std::find(container.copies.begin(), container.copies.end(),
                                           inputCodec) != container.copies.end() ||
                                 (container.copiesPcm && inputCodec.rfind("pcm_", 0) == 0));
  // With "flac" as input, .mkv copies it, .mp4 encodes to AAC, .webm to Opus and an extension
  // without a row to PCM. "pcm_s24le" is copied into .mov by its prefix but encoded for .mp4. With
  // `seeks` set, each of these is encoded.
  audio.encoder = copies ? "copy" : container.soundEncoder;
  return audio;
}

// Works from the name inwards: the extension's row gives the kind, a number pattern may turn it
// into a sequence, and only what is still a video then gets a codec. `format` is reset at the
// start and filled on the way, so after false it may be half set and only `error` is of use.
bool resolveOutputFormat(const std::string& output, const std::string& codecName,
                         OutputFormat& format, std::string& error) {
  format = OutputFormat{};
  const ContainerSpec& container = containerSpecOf(output);
  format.kind = container.kind;
  const std::string ext = extensionOf(output);
  std::string widthError;
  const bool pattern = parseSequencePattern(output, &widthError).has_value();
  // A bad number width is an error only where the name could be a sequence. For a video container
  // it is ignored, as the name there means one file.
  if (!widthError.empty() && container.pictures) {
    error = widthError;
    return false;
  }
  // EXR's row says video, so out_%04d.exr becomes Still here, while .png and .jpg patterns keep
  // their own kinds. This must precede the still test below, which then refuses --codec for an EXR
  // sequence as well. A plain out.exr stays a video with codec Auto.
  if (pattern && container.pictures) {
    // A sequence of stills, EXR's too.
    format.kind = isStill(format.kind) ? format.kind : MediaKind::Still;
    format.sequence = true;
  }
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
    // Not checked against the codec's containers, so every extension in a row's defaultIn must
    // also be in its containers.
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
    // For example, --codec prores with out.mp4 fails with "--codec prores (ProRes 4444) cannot go
    // in .mp4; it goes in .mov".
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
  // The fallback row for Auto says no alpha whatever the container, so the extension's row is
  // asked instead: .apng keeps it, .gif does not.
  format.keepsAlpha = format.codec == VideoCodec::Auto ? container.alphaWhenAuto : entry.alpha;
  return true;
}

// Checks crf, then preset, and stops at the first that fails, so one message comes back at a time.
// Empty texts pass for any codec, and `error` is left untouched on success.
bool checkQualityOptions(VideoCodec codec, const std::string& crf, const std::string& preset,
                         std::string& error) {
  const CodecSpec& entry = codecSpec(codec);
  // The fallback row's name is empty, so Auto needs words of its own in the messages.
  const std::string name = codec == VideoCodec::Auto ? "this OUTPUT's codec" : entry.name;
  if (!crf.empty()) {
    if (!entry.takesCrf()) {
      error = "--crf is for --codec " +
              codecNamesWhere([](const CodecSpec& c) { return c.takesCrf(); }) + "; " + name +
              " takes no --crf";
      return false;
    }
    const int top = entry.crfMax;
    // At most three digits and nothing else, tested before std::stoi, so the conversion can
    // neither throw nor overflow. "-1" and "2.5" fail here; "52" fails for H.264 on the range;
    // "051" passes as 51. A crfMax above 999 would need the length limit raised.
    const bool digits = crf.size() <= 3 && crf.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(crf) > top) {
      error = "--crf for " + std::string(entry.name) + " needs a whole number from 0 to " +
              std::to_string(top) + " (lower is better, larger files); got \"" + crf + "\"";
      return false;
    }
  }
  if (!preset.empty()) {
    if (!entry.takesPreset()) {
      error = "--preset is for --codec " +
              codecNamesWhere([](const CodecSpec& c) { return c.takesPreset(); }) + "; " + name +
              " takes no --preset";
      return false;
    }
    // Compared exactly, unlike --codec: "Medium" is refused, and the message lists the accepted
    // spellings.
    if (std::find(entry.presets.begin(), entry.presets.end(), preset) == entry.presets.end()) {
      std::string names;
      for (const std::string& p : entry.presets) {
        names += (names.empty() ? "" : ", ") + p;
      }
      error = "--preset \"" + preset + "\" is not one of " + entry.presetOwner + "'s: " + names;
      return false;
    }
  }
  return true;
}

} // namespace render
