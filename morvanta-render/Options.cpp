/*
 * Turns the command line into an Options value and writes the texts that describe it, --help and
 * the manual page. One static table drives all three: each entry holds an option's spellings, its
 * help text and a function that stores its value. parseArguments finds each option in that table,
 * calls its function, and checks how options fit together only after the last argument, since they
 * may come in any order. A true return can also mean --help, --version or --list-params, and then
 * no input has been set, so a caller has to look at those flags first.
 */
#include "morvanta-render/Options.h"

#include "face/FaceDetector.h"
#include "morvanta-render/ImageSequence.h"
#include "morvanta-render/MediaPath.h"
#include "morvanta-render/OutputFormat.h"
#include "morvanta-render/TimeSpan.h"
#include "morvanta/Version.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace render {

namespace {

// Begins with a space, so that it can be joined straight onto the end of a message.
constexpr const char* HELP_HINT = " (see morvanta-render --help)";

bool parseSize(const std::string& text, Options& options) {
  // Splits at the first x of either case: "1920x1080" has it at 4, which gives "1920" and "1080".
  // A side left out, as in "1920x", reaches parseCount as empty text.
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) {
    return false;
  }
  const std::optional<long long> w = parseCount(text.substr(0, x), 1, MAX_SIZE);
  const std::optional<long long> h = parseCount(text.substr(x + 1), 1, MAX_SIZE);
  if (!w || !h) {
    return false;
  }
  // Written only once both sides are good, so a bad size leaves the options as they were. The
  // casts rely on parseCount keeping each side within MAX_SIZE.
  options.width = static_cast<int>(*w);
  options.height = static_cast<int>(*h);
  return true;
}

} // namespace

namespace {

// One command-line option: its spellings, the value it takes (none for a
// flag), its --help text, and what it does to the options. The parser and
// --help both read this table.
struct OptionSpec {
  // Has to begin with "--": closestOption drops the first two characters before it compares.
  const char* name;      // "--size"
  const char* shortName; // "-o", or nullptr
  // A nullptr here also makes parseArguments refuse a value joined with '=', as in --fill=1.
  const char* valueName; // "WxH" in --help; nullptr for a flag
  // Where this is false, parseArguments stops at the second use, whichever spelling it has.
  // OPTIONS_RULE names the repeatable ones in words and has to agree.
  bool repeatable;       // may be given more than once
  // The newline at the end is required: optionsHelp steps from line to line by it and would not
  // get past a last line without one.
  std::string help;      // lines of --help, each ending in '\n'
  // Stores the value, or returns false with `error` set, which ends the parsing. `name` is the
  // spelling that was typed, and `value` is empty for a flag. As a plain function pointer it takes
  // only lambdas that capture nothing.
  bool (*apply)(Options& options, const std::string& name, const std::string& value,
                std::string& error);
};

// Fit stands for "no framing chosen yet". After --fill the framing is Fill, so a later --stretch
// finds a value that is neither Fit nor its own and is refused; the order of the two makes no
// difference.
bool setFraming(Options& options, Framing framing, const std::string& name, std::string& error) {
  if (options.framing != Framing::Fit && options.framing != framing) {
    error = "--fill and --stretch are two framings; give one";
    return false;
  }
  (void)name;
  options.framing = framing;
  return true;
}

// The --crf and --preset lines of --help, from the codec table.
std::string crfHelp() {
  std::string ranges;
  for (const CodecSpec& entry : codecSpecs()) {
    // Codecs without a quality scale are left out, so the list grows and shrinks with the codec
    // table alone.
    if (entry.takesCrf()) {
      // The comma goes in front of each range but the first. A negative crfDefault means the codec
      // has no default to show, and the bracket is dropped.
      ranges += (ranges.empty() ? "" : ", ") + std::string(entry.name) + " 0-" +
                std::to_string(entry.crfMax) +
                (entry.crfDefault >= 0 ? " (default " + std::to_string(entry.crfDefault) + ")"
                                       : std::string());
    }
  }
  return "constant quality, lower is better and larger:\n" + ranges + "\n";
}

// Gives the two ends of each codec's preset list with the default between them. A codec that takes
// presets must have a list that is not empty, because front() and back() are read without a check.
std::string presetHelp() {
  std::string text;
  for (const CodecSpec& entry : codecSpecs()) {
    if (entry.takesPreset()) {
      text += std::string(entry.presetOwner) + "'s speed for " + entry.name + ": " +
              entry.presets.front() + " ... " + entry.presetDefault + " (default)\n... " +
              entry.presets.back() + "; slower is smaller\n";
    }
  }
  return text;
}

// Built on the first call, when crfHelp and presetHelp run too, and never changed after that.
// Pointers to its entries therefore stay valid for the whole run, and parseArguments relies on
// this to tell options apart by address. The order here is the order in --help and in the manual
// page.
const std::vector<OptionSpec>& optionTable() {
  static const std::vector<OptionSpec> table = {
      {"--output", "-o", "OUTPUT", false, "the file to write; it appears only once complete\n",
       [](Options& o, const std::string&, const std::string& v, std::string&) {
         o.output = v;
         return true;
       }},
      {"--size", nullptr, "WxH", false, "output size in pixels (default: the input's size)\n",
       [](Options& o, const std::string&, const std::string& v, std::string& error) {
         if (!parseSize(v, o)) {
           error = "--size needs WIDTHxHEIGHT in whole pixels from 1 to " +
                   std::to_string(MAX_SIZE) + ", e.g. 1920x1080; got \"" + v + "\"";
           return false;
         }
         return true;
       }},
      {"--set", nullptr, "NAME=VALUE", true,
       "sets a parameter for the whole render (repeatable).\n"
       "NAME is the uniform name (echoX) or the host name\n"
       "(\"Echo Position X\"), case ignored. A colour takes 3\n"
       "or 4 components by its uniform name:\n"
       "--set echoColor=0.2,0.8,1 or ...,0.5 with alpha.\n"
       "Booleans also take on/off/true/false.\n",
       [](Options& o, const std::string&, const std::string& v, std::string& error) {
         // The second argument says which form is expected: false for one value, true for FROM:TO.
         // --set and --animate append to the same list, so it keeps the order of the command line
         // across both, which the rule that a later setting wins depends on.
         std::optional<ParamSetting> setting = parseParamSetting(v, false, error);
         if (setting) {
           o.settings.push_back(std::move(*setting));
         }
         // Still true after the move above: moving out of an optional's value does not empty the
         // optional.
         return setting.has_value();
       }},
      {"--animate", nullptr, "NAME=FROM:TO", true,
       "sweeps a parameter linearly from the first frame to\n"
       "the last (repeatable; colours: 0,0,0:1,1,1)\n",
       [](Options& o, const std::string&, const std::string& v, std::string& error) {
         std::optional<ParamSetting> setting = parseParamSetting(v, true, error);
         if (setting) {
           o.settings.push_back(std::move(*setting));
         }
         return setting.has_value();
       }},
      {"--frames", nullptr, "N", false,
       "frames to render: the clip's length for a still\n"
       "INPUT (default: one second's worth), at most N for a\n"
       "video INPUT (its sound is cut to match)\n",
       [](Options& o, const std::string&, const std::string& v, std::string& error) {
         // The optional carries both the value and the verdict: empty means the text was refused,
         // and only then is a message written.
         o.frames = parseCount(v, 1, MAX_FRAMES);
         if (!o.frames) {
           error = "--frames needs a whole number from 1 to " + std::to_string(MAX_FRAMES) +
                   "; got \"" + v + "\"";
         }
         return o.frames.has_value();
       }},
      {"--fps", nullptr, "F", false,
       "output frame rate: 30, 29.97 or 30000/1001 (default:\n"
       "the input video's, 30 for a still). A video INPUT\n"
       "keeps its duration (and its sound in step): each\n"
       "frame shows the input frame on screen at its time.\n"
       "An image sequence INPUT is read at this rate (a\n"
       "still OUTPUT too: it says which picture --start is)\n",
       [](Options& o, const std::string&, const std::string& v, std::string& error) {
         o.fps = parseFrameRate(v);
         if (!o.fps) {
           error = "--fps needs a positive rate up to 1000, like 30, 29.97 or 30000/1001; got \"" +
                   v + "\"";
         }
         return o.fps.has_value();
       }},
      {"--start", nullptr, "TIME", false,
       "renders a video INPUT from this time on: seconds\n"
       "(12.5), [HH:]MM:SS[.mmm], or a frame number (30f:\n"
       "the input's frame 30, counted from 0 at its own\n"
       "rate); for a still OUTPUT, the frame at that time\n"
       "(default: the first)\n",
       [](Options& o, const std::string&, const std::string& v, std::string& error) {
         // The text is kept and only its form is tested here; the parsed result is dropped. A
         // frame number such as 30f becomes a time only with the input's own rate, which is not
         // known while arguments are read.
         o.start = v;
         return parseTimeOrFrames(v, "--start", error).has_value();
       }},
      {"--duration", nullptr, "TIME", false,
       "renders this long a part of a video INPUT (from\n"
       "--start), its sound and face rows with it; a time,\n"
       "or frames of the input (15f)\n",
       [](Options& o, const std::string&, const std::string& v, std::string& error) {
         o.duration = v;
         return parseTimeOrFrames(v, "--duration", error).has_value();
       }},
      {"--fill", nullptr, nullptr, false,
       "scales a picture of another shape to cover the\n"
       "frame, undistorted, cut at the sides or at the top\n"
       "and bottom; by default it is placed whole, with\n"
       "transparent bars\n",
       [](Options& o, const std::string& n, const std::string&, std::string& error) {
         return setFraming(o, Framing::Fill, n, error);
       }},
      {"--stretch", nullptr, nullptr, false,
       "hands the picture to the plugin as it is, stretched\n"
       "to the output's shape\n",
       [](Options& o, const std::string& n, const std::string&, std::string& error) {
         return setFraming(o, Framing::Stretch, n, error);
       }},
      {"--codec", nullptr, "NAME", false,
       "the video codec, one of those listed under Codecs\n"
       "below, case ignored (default: the one for the\n"
       "OUTPUT's extension, or ffmpeg's choice)\n",
       [](Options& o, const std::string&, const std::string& v, std::string&) {
         // Taken unchecked, because the OUTPUT it has to suit may come later on the command line.
         // parseArguments judges it at the end through resolveOutputFormat.
         o.codec = v;
         return true;
       }},
      {"--crf", nullptr, "N", false, crfHelp(),
       [](Options& o, const std::string&, const std::string& v, std::string&) {
         // Kept as text for the same reason as the codec: the range depends on which codec is
         // settled on, and checkQualityOptions looks at it then.
         o.crf = v;
         return true;
       }},
      {"--preset", nullptr, "NAME", false, presetHelp(),
       [](Options& o, const std::string&, const std::string& v, std::string&) {
         o.preset = v;
         return true;
       }},
      {"--no-audio", nullptr, nullptr, false,
       "drops the INPUT's sound (kept by default in a video\n"
       "OUTPUT other than a GIF)\n",
       [](Options& o, const std::string&, const std::string&, std::string&) {
         o.noAudio = true;
         return true;
       }},
      {"--premultiplied", nullptr, nullptr, false,
       "stores colour premultiplied by alpha, as the plugin\n"
       "draws it, for hosts that want that; by default files\n"
       "that keep alpha get straight colour\n",
       [](Options& o, const std::string&, const std::string&, std::string&) {
         o.premultiplied = true;
         return true;
       }},
      {"--follow-face", nullptr, nullptr, false,
       "finds the performer's face in every input frame\n"
       "and sets faceX, faceY (its centre) and faceSize\n"
       "(twice its height) before the frame is drawn. A\n"
       "face row given with --set or --animate keeps its\n"
       "value: --set faceSize=0.6 follows the centre only.\n"
       "Frontal faces; while none is seen the window holds\n",
       [](Options& o, const std::string&, const std::string&, std::string&) {
         o.followFace = true;
         return true;
       }},
      {"--face-model", nullptr, "PATH", false,
       "another OpenCV cascade for --follow-face (default:\n"
       "haarcascade_frontalface_alt2.xml of opencv-data)\n",
       [](Options& o, const std::string&, const std::string& v, std::string&) {
         o.faceModel = v;
         return true;
       }},
      {"--face-log", nullptr, "FILE.csv", false,
       "writes the face rows of every frame:\n"
       "frame,faceX,faceY,faceSize (frame: the input's\n"
       "frame shown, from 0 at its own rate, whatever\n"
       "--start or --fps; values in the picture's units,\n"
       "as --set takes them)\n",
       [](Options& o, const std::string&, const std::string& v, std::string&) {
         o.faceLog = v;
         return true;
       }},
      {"--face-track", nullptr, "FILE.csv", false,
       "reads the face rows per frame from such a file (an\n"
       "edited --face-log); a row holds until the next.\n"
       "Rows go by the input's frames, so the log of a\n"
       "whole clip fits any part of it\n",
       [](Options& o, const std::string&, const std::string& v, std::string&) {
         o.faceTrack = v;
         return true;
       }},
      {"--plugin", nullptr, "PATH", false,
       "the plugin binary (default: the Morvanta built\n"
       "beside this tool)\n",
       [](Options& o, const std::string&, const std::string& v, std::string&) {
         o.plugin = v;
         return true;
       }},
      {"--list-params", nullptr, nullptr, false,
       "prints the parameters as a host reads them:\n"
       "index, host name, uniform name, type, default,\n"
       "range, group\n",
       [](Options& o, const std::string&, const std::string&, std::string&) {
         o.listParams = true;
         return true;
       }},
      {"--help", "-h", nullptr, false, "this text\n",
       [](Options& o, const std::string&, const std::string&, std::string&) {
         o.help = true;
         return true;
       }},
      {"--version", nullptr, nullptr, false, "prints the tool's version\n",
       [](Options& o, const std::string&, const std::string&, std::string&) {
         o.version = true;
         return true;
       }},
  };
  return table;
}

// The long option `given` is most likely a misspelling of (--sise, -size,
// --no-audi), or empty when none is close.
std::string closestOption(const std::string& given) {
  // For a word of dashes only, find_first_not_of gives npos; the min turns that into the word's
  // length, so substr yields an empty string where npos would make it throw.
  const std::string word = given.substr(std::min(given.find_first_not_of('-'), given.size()));
  // One or two letters are too few to guess from: almost any short option would be near them.
  if (word.size() < 3) {
    return {};
  }
  std::string best;
  // The comparison below is strict, so a word of up to 5 letters may be at distance 1 at most and
  // a longer one at distance 2. "--sise" becomes "sise", is at distance 1 from "size", and gives
  // --size.
  std::size_t bestDistance = word.size() <= 5 ? 2 : 3; // more than this is not close
  for (const OptionSpec& entry : optionTable()) {
    const std::size_t distance = editDistance(word, std::string(entry.name).substr(2));
    // Each match lowers the limit, so the nearest name wins, and of two equally near the one
    // earlier in the table.
    if (distance < bestDistance) {
      best = entry.name;
      bestDistance = distance;
    }
  }
  return best;
}

// Whether `text` starts with a URL's scheme ("http://", "rtmp://", "file://").
bool isUrl(const std::string& text) {
  const std::size_t colon = text.find("://");
  if (colon == std::string::npos || colon < 2 ||
      !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return false; // a one-letter scheme is a Windows drive: C://clips/a.mp4
  }
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Spellings must match exactly, case included, and a shortened long option is not accepted.
// Returns nullptr for an unknown name; otherwise the pointer is into the static table and is not
// the caller's to free.
const OptionSpec* findOption(const std::string& name) {
  for (const OptionSpec& entry : optionTable()) {
    if (name == entry.name || (entry.shortName && name == entry.shortName)) {
      return &entry;
    }
  }
  return nullptr;
}

// The options part of --help, from the table: names in a column of 26.
std::string optionsHelp() {
  std::string text;
  for (const OptionSpec& entry : optionTable()) {
    std::string names = "  ";
    if (entry.shortName) {
      names += std::string(entry.shortName) + ", ";
    }
    names += entry.name;
    if (entry.valueName) {
      names += std::string(" ") + entry.valueName;
    }
    std::string help = entry.help;
    std::size_t start = 0;
    bool first = true;
    while (start < help.size()) {
      const std::size_t end = help.find('\n', start);
      const std::string line = help.substr(start, end - start);
      // "  -o, --output OUTPUT" is 21 characters long, so 5 spaces bring its help to the column.
      // Names of 26 or more would leave no gap, so they get a line of their own and the help
      // starts below.
      if (first && names.size() < 26) {
        text += names + std::string(26 - names.size(), ' ') + line + "\n";
      } else {
        if (first) {
          text += names + "\n";
        }
        text += std::string(26, ' ') + line + "\n";
      }
      first = false;
      start = end + 1;
    }
  }
  return text;
}

} // namespace

// Checks run in a fixed order and the first failure is the one reported. On failure `options` may
// be partly filled and should not be used.
bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error) {
  // Clears whatever the caller passed in, so nothing from an earlier parse survives.
  options = Options{};
  std::vector<std::string> positional;
  bool onlyPositional = false;
  // The options given once, with the spelling and value first used: giving
  // one twice is a mistake (which OUTPUT was meant?), not "the last wins".
  std::vector<std::pair<const OptionSpec*, std::string>> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" is let through as an INPUT, so that it gets its own explanation further down and
    // not "unknown option". After "--" everything lands here, which is how a file whose name
    // begins with a dash can be given.
    if (onlyPositional || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPositional = true;
      continue;
    }
    std::string value;
    // Kept apart from the value itself, because "--output=" does give a value, an empty one, and
    // must not take the next argument for it.
    bool inlineValue = false;
    const std::size_t equals = arg.find('=');
    // Only the first '=' splits: "--set=echoX=0.5" becomes --set with the value "echoX=0.5". Short
    // options have no such form, so "-o=x" is looked up whole.
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      inlineValue = true;
    }
    const OptionSpec* entry = findOption(arg);
    if (!entry || (inlineValue && !entry->valueName)) {
      // No suggestion when the option exists and merely got a value it does not take: the nearest
      // name would be the one just typed.
      const std::string closest = entry ? std::string() : closestOption(arg);
      error = "unknown option " + arg +
              (closest.empty() ? std::string(HELP_HINT) : "; did you mean " + closest + "?");
      return false;
    }
    if (entry->valueName && !inlineValue) {
      if (i + 1 == args.size()) {
        error = arg + " needs a value" + HELP_HINT;
        return false;
      }
      // The next argument is taken whatever it looks like, so a value may begin with a dash. The
      // increment keeps the loop from reading it again as an option.
      value = args[++i];
    }
    if (!entry->repeatable) {
      // Compared by table entry and not by spelling, so -o followed by --output counts as the same
      // option given twice.
      const auto earlier =
          std::find_if(given.begin(), given.end(), [&](const auto& g) { return g.first == entry; });
      if (earlier != given.end()) {
        error = arg + " given twice" +
                (entry->valueName ? " (\"" + earlier->second + "\" and \"" + value + "\")"
                                  : std::string()) +
                "; give it once";
        return false;
      }
      given.emplace_back(entry, value);
    }
    if (!entry->apply(options, arg, value, error)) {
      return false;
    }
    // Looked at after every option, so --help or --version ends the parsing at once: what stands
    // behind it is never examined, while a mistake before it is still reported.
    if (options.help || options.version) {
      return true;
    }
  }

  // Tested after the loop, so it does not matter whether an INPUT stood before or after
  // --list-params. The return skips every check below, as those need an OUTPUT.
  if (options.listParams) {
    if (!positional.empty() || !options.output.empty()) {
      error = "--list-params takes no INPUT or OUTPUT";
      return false;
    }
    return true;
  }
  if (positional.empty()) {
    error = std::string("no INPUT given") + HELP_HINT;
    return false;
  }
  if (positional.size() > 1) {
    error = "more than one INPUT given: \"" + positional[0] + "\" and \"" + positional[1] + "\"";
    return false;
  }
  options.input = positional[0];
  if (options.input == "-") {
    error = "INPUT \"-\" (standard input) is not read: the tool probes its INPUT and reads it "
            "more than once; save the stream to a file first and give its name (./- for a file "
            "named -)";
    return false;
  }
  if (isUrl(options.input)) {
    error = "not a file: " + options.input +
            "; morvanta-render reads local files: save it first (ffmpeg -i URL -c copy FILE) "
            "and give that file";
    return false;
  }
  if (options.output.empty()) {
    error = std::string("no OUTPUT given (-o OUTPUT)") + HELP_HINT;
    return false;
  }
  // Comes before the format is resolved, which goes by the extension. A name such as "out/.png"
  // fails here too, because extensionOf takes a leading dot for a hidden file's mark.
  if (extensionOf(options.output).empty()) {
    error = "OUTPUT \"" + options.output +
            "\" needs an extension that names its format (.png, .jpg, .mp4, ...); a device "
            "gets one through a symbolic link (ln -s /dev/null null.mp4)";
    return false;
  }
  // The codec and its quality options are known from the names alone: a
  // mistake in them ends the run before the plugin is loaded.
  OutputFormat& format = options.format;
  // The order matters: resolveOutputFormat settles format.codec, which checkQualityOptions then
  // judges --crf and --preset against. The || skips the second when the first has failed, so its
  // message is kept. The checks below read the same format.
  if (!resolveOutputFormat(options.output, options.codec, format, error) ||
      !checkQualityOptions(format.codec, options.crf, options.preset, error)) {
    return false;
  }
  if (options.premultiplied && !format.keepsAlpha) {
    error = "--premultiplied is for an OUTPUT that keeps alpha; " +
            withoutAlphaName(options.output, format) + " stores none (" +
            alphaKeepers(options.output, format) + " keep it)";
    return false;
  }
  // Asked before the clash with --face-track, so a build without the detector says so first,
  // whatever else was given.
  if (options.followFace && !face::faceDetectorBuilt()) {
    error = "this build of morvanta-render has no face detector (it was built without OpenCV); "
            "--follow-face is not available";
    return false;
  }
  if (options.followFace && !options.faceTrack.empty()) {
    error = "--follow-face and --face-track both drive the face rows; give one";
    return false;
  }
  // Refused rather than ignored, as the model would have no effect on the render.
  if (!options.faceModel.empty() && !options.followFace) {
    error = "--face-model needs --follow-face";
    return false;
  }
  // Only an OUTPUT of one single picture is held to these limits. A numbered pattern is a still by
  // its extension but gets a picture per frame, so a length, a rate and a sweep all have a meaning
  // there.
  if (isStill(format.kind) && !format.sequence) {
    if (!options.duration.empty()) {
      error = "--duration " + options.duration + " needs a video OUTPUT; a still is one frame " +
              "(--start picks which)";
      return false;
    }
    // --frames 1 is let through, since it asks for just what a still is.
    if (options.frames && *options.frames != 1) {
      error = "--frames " + std::to_string(*options.frames) +
              " needs a video OUTPUT; a still is one frame";
      return false;
    }
    // The rate an image sequence is read at says which picture a time is.
    if (options.fps && !parseSequencePattern(options.input)) {
      error = "--fps needs a video OUTPUT or an image sequence INPUT; a still has no frame rate";
      return false;
    }
    // A sweep runs from the first frame to the last, and a single picture has no second end to
    // reach.
    for (const ParamSetting& setting : options.settings) {
      if (setting.animated) {
        error = "--animate " + setting.name + " needs a video OUTPUT; a still is one frame";
        return false;
      }
    }
  }
  return true;
}

std::string versionText() {
  return std::string("morvanta-render ") + MORVANTA_VERSION + "\n";
}

namespace {

// The texts that --help and the manual page share, each set out with the
// option and codec tables between them.
constexpr const char* USAGE_LINES = R"(morvanta-render INPUT -o OUTPUT [options]
morvanta-render --list-params [--plugin PATH]
morvanta-render --version
)";

// In these raw strings the line breaks are printed as they stand, so the text is wrapped by hand.
// Each ends with a newline, and the one usageText adds after it makes the blank line between
// sections.
constexpr const char* SUMMARY =
    R"(Renders the Morvanta effect headless: loads the plugin binary through plugMain,
as a VJ host does, and runs it on a still or a video.
)";

// Written by hand, unlike the option and codec lists, so a change in the defaults, formats or
// limits it mentions has to be made here as well. A blank line inside it would become a new
// paragraph in the manual page.
constexpr const char* DESCRIPTION =
    R"(INPUT is a still or a video in any format this machine's ffmpeg reads, told
by what the file holds: PNG and JPEG (CMYK too), TIFF, BMP, WebP and other
pictures are stills. OUTPUT is a still (.png, .jpg, .jpeg, .tif, .tiff, .bmp,
.webp) or a video in any format ffmpeg writes, chosen by its extension (.mp4,
.mov, .mkv, .webm, .gif, ...) and --codec. A video INPUT gives one output
frame per input frame, with its sound (--no-audio drops it); a still INPUT
with a video OUTPUT gives a clip of --frames frames.
Numbered pictures are an image sequence: a name with one %d or %0Nd
(shot_%04d.png: shot_0001.png, ...). An INPUT pattern is read from its lowest
number at --fps (default 30), a gap being an error; a still OUTPUT pattern
(.png, .tif, .exr, ...) gets a picture per frame from 1, all moved into place
at the end, replacing only the pictures the earlier take of that pattern
wrote (as the hidden .take file beside them records). An INPUT that
names an existing file is that file, and a video OUTPUT is one file of the
name given, whatever '%' they hold.
The effect's outside is transparent. These outputs keep alpha, with straight
(not premultiplied) colour: .png, .tif, .bmp, .webp, .apng and the codecs
below that say "alpha" (vp9, the default for .webm, among them). JPEG, .gif,
.avi and the codecs that say "no alpha" (h264, the default for .mp4, .mov,
.mkv, among them) have none: the outside is black, and a render with
transparent pixels says so; --premultiplied needs alpha.
A video INPUT with a still OUTPUT renders its first frame, or the one at
--start. Nothing OUTPUT or --face-log writes or removes may be a file INPUT
or --face-track reads (a picture of a pattern too, however the path is
spelled); OUTPUT is never a directory or a read-only file; a symbolic link
as OUTPUT writes the file it points to, so a device such as /dev/null is
written through a link whose name has the extension. Pictures up to 16384
pixels a side.
)";

// Has to match the `repeatable` column of optionTable, where --set and --animate are the entries
// marked true.
constexpr const char* OPTIONS_RULE = "each but --set and --animate at most once";

constexpr const char* PARAMETER_NOTES =
    R"(When a parameter given later names the same row as an earlier one, the later
wins. Values outside a parameter's range are clamped by the plugin; the tool
warns when it sees one.
)";

// The two spaces in front of each line are part of the text and set the examples in, both in
// --help and in the manual page's unfilled block.
constexpr const char* EXAMPLES = R"(  morvanta-render face.png -o out.png --size 1920x1080
  morvanta-render face.png -o out.png --set echoX=-0.4 --set "Echo Smear=0.8"
  morvanta-render face.png -o sweep.mp4 --frames 120 --fps 30 --animate echoX=-1:1
  morvanta-render take.mov -o graded.mp4 --set echoColor=1,0.3,0.1 --set flipFace=on
  morvanta-render take.mov -o layer.mov --codec hap-alpha --size 1920x1080 --fill
  morvanta-render take.mov -o followed.mp4 --follow-face --face-log take-face.csv
  morvanta-render take.mov -o part.mp4 --start 1:05 --duration 8
  morvanta-render take.mov -o frame.png --start 12.5
  morvanta-render take.mov -o frames/f_%04d.png --duration 2
)";

// manualPage cuts the opening "Exit status: " off, as its section heading already says it; with
// other opening words the text would be used whole.
constexpr const char* EXIT_STATUS =
    R"(Exit status: 0 success; 1 the render failed (unreadable input, ffmpeg or the
plugin failed, no OpenGL 4.1 context); 2 bad command line (unknown option or
parameter, bad value, OUTPUT touching INPUT, --start past the INPUT's end, a
gap in an image sequence); 130 interrupted (Ctrl-C, SIGTERM, the terminal
closing).
A failed render leaves no output file.
)";

} // namespace

std::string usageText() {
  std::string usage;
  const std::string lines = USAGE_LINES;
  for (std::size_t start = 0; start < lines.size();) {
    const std::size_t end = lines.find('\n', start);
    // "Usage: " is 7 characters long and the later lines get 7 spaces, so the commands line up.
    // The loop needs USAGE_LINES to end in a newline, which carries `start` to the end of the
    // text.
    usage += (start == 0 ? "Usage: " : "       ") + lines.substr(start, end + 1 - start);
    start = end + 1;
  }
  return usage + "\n" + SUMMARY + "\n" + DESCRIPTION + "\nOptions (" + OPTIONS_RULE + "):\n" +
         optionsHelp() + "\nCodecs (--codec NAME):\n" + codecHelp() + "\n" + PARAMETER_NOTES +
         "\nExamples:\n" + EXAMPLES + "\n" + EXIT_STATUS;
}

namespace {

// Text as roff reads it: backslashes and minus signs escaped, and a line
// that would begin with a control character ('.' or '\'') kept as text.
std::string roffText(const std::string& text) {
  // Takes plain text only: roff markup passed through here would have its backslashes escaped and
  // be printed. Callers put their markup around the result.
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    // DESCRIPTION has lines that begin with ".mov" and ".webp"; roff would take them for requests
    // and drop them. "\&" prints nothing but moves the dot away from the line's start.
    if (lineStart && (c == '.' || c == '\'')) {
      out += "\\&";
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare '-' may be set as a hyphen, and an option copied from the page would then not work;
      // "\-" stays a minus sign.
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// Paragraphs, a blank line between two, as filled roff paragraphs.
std::string roffParagraphs(const std::string& text) {
  // Escaped first, as the ".PP" lines put in below must reach roff as requests and not as text.
  std::string out = roffText(text);
  // The search goes on from the place just replaced: the newline that ends ".PP" can form a pair
  // with a third newline in the text.
  for (std::size_t at = out.find("\n\n"); at != std::string::npos; at = out.find("\n\n", at)) {
    out.replace(at, 2, "\n.PP\n");
  }
  return out;
}

} // namespace

std::string manualPage() {
  // Built by appending, piece by piece: GCC 12's optimiser warns (falsely)
  // about a literal joined to a temporary string here.
  std::string page;
  // The pieces are views, and the strings roffText returns live until the end of the full add(...)
  // statement, which is long enough for the copy into `page`. A view of such a string must not be
  // kept beyond it.
  const auto add = [&page](std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
      page.append(piece);
    }
  };
  // The empty quotes are the date field of .TH; left blank, they keep the page from depending on
  // the day it is built.
  add({".TH MORVANTA\\-RENDER 1 \"\" \"morvanta\\-render ", MORVANTA_VERSION,
       "\" \"User Commands\"\n"});
  add({".SH NAME\nmorvanta\\-render \\- renders the Morvanta video effect headless, on a "
       "still or a video\n"});
  // .nf turns line filling off, so each command keeps its own line, and .fi turns it on again for
  // the prose after it.
  add({".SH SYNOPSIS\n.nf\n", roffText(USAGE_LINES), ".fi\n"});
  add({".SH DESCRIPTION\n", roffText(SUMMARY), ".PP\n", roffParagraphs(DESCRIPTION)});
  add({".SH OPTIONS\n", roffText(std::string("Options (") + OPTIONS_RULE + "):\n")});
  for (const OptionSpec& entry : optionTable()) {
    // .TP takes the next line as the label and what follows as the indented text. The names must
    // therefore stay on one line, and the newline added before the help is what ends the label.
    add({".TP\n"});
    if (entry.shortName) {
      add({"\\fB", roffText(entry.shortName), "\\fR, "});
    }
    add({"\\fB", roffText(entry.name), "\\fR"});
    if (entry.valueName) {
      add({" \\fI", roffText(entry.valueName), "\\fR"});
    }
    add({"\n", roffText(entry.help)});
  }
  add({".SH CODECS\n", roffText("--codec NAME:\n"), ".nf\n", roffText(codecHelp()), ".fi\n.PP\n",
       roffParagraphs(PARAMETER_NOTES)});
  add({".SH EXAMPLES\n.nf\n", roffText(EXAMPLES), ".fi\n"});
  const std::string_view exitStatus = EXIT_STATUS;
  const std::string_view heading = "Exit status: ";
  // Cutting the 13 characters of the heading leaves a text that begins "0 success; 1 the render
  // failed".
  add({".SH EXIT STATUS\n",
       roffText(std::string(exitStatus.starts_with(heading) ? exitStatus.substr(heading.size())
                                                            : exitStatus))});
  add({".SH SEE ALSO\nffmpeg(1)\n"});
  return page;
}

} // namespace render
