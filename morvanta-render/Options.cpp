#include "morvanta-render/Options.h"

#include "morvanta-render/MediaPath.h"
#include "morvanta-render/face/FaceDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace render {

namespace {

constexpr const char* HELP_HINT = " (see morvanta-render --help)";

// A whole number from `min` to `max`, digits only.
std::optional<long long> parseCount(const std::string& text, long long min, long long max) {
  if (text.empty() || text.size() > 12 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long long value = std::stoll(text);
  if (value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

bool parseSize(const std::string& text, Options& options) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) {
    return false;
  }
  const std::optional<long long> w = parseCount(text.substr(0, x), 1, MAX_SIZE);
  const std::optional<long long> h = parseCount(text.substr(x + 1), 1, MAX_SIZE);
  if (!w || !h) {
    return false;
  }
  options.width = static_cast<int>(*w);
  options.height = static_cast<int>(*h);
  return true;
}

// The options that take a value, in both spellings.
bool takesValue(const std::string& name) {
  return name == "-o" || name == "--output" || name == "--size" || name == "--set" ||
         name == "--animate" || name == "--frames" || name == "--fps" || name == "--plugin" ||
         name == "--face-model" || name == "--face-log" || name == "--face-track";
}

} // namespace

std::optional<FrameRate> parseFrameRate(const std::string& text) {
  FrameRate rate;
  const std::size_t slash = text.find('/');
  if (slash != std::string::npos) {
    const std::optional<long long> num = parseCount(text.substr(0, slash), 1, 1'000'000'000);
    const std::optional<long long> den = parseCount(text.substr(slash + 1), 1, 1'000'000'000);
    if (!num || !den) {
      return std::nullopt;
    }
    rate = {*num, *den};
  } else {
    // Decimals become an exact fraction: 29.97 -> 2997/100.
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (fraction.size() > 6 || (whole.empty() && fraction.empty()) ||
        (dot != std::string::npos && fraction.empty())) {
      return std::nullopt;
    }
    const std::optional<long long> w = whole.empty() ? 0LL : parseCount(whole, 0, 1'000'000);
    const std::optional<long long> f = fraction.empty() ? 0LL : parseCount(fraction, 0, 999'999);
    if (!w || !f) {
      return std::nullopt;
    }
    long long den = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
      den *= 10;
    }
    rate = {*w * den + *f, den};
  }
  const long long divisor = std::gcd(rate.num, rate.den);
  if (divisor == 0) {
    return std::nullopt;
  }
  rate = {rate.num / divisor, rate.den / divisor};
  if (rate.num == 0 || rate.value() > 1000.0) {
    return std::nullopt;
  }
  return rate;
}

bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error) {
  options = Options{};
  std::vector<std::string> positional;
  bool onlyPositional = false;
  // The options that take one value, with the spelling first used: giving
  // one twice is a mistake (which OUTPUT was meant?), not "the last wins".
  std::vector<std::pair<std::string, std::string>> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (onlyPositional || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPositional = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return true;
    }
    if (arg == "--list-params") {
      options.listParams = true;
      continue;
    }
    if (arg == "--stretch") {
      options.stretch = true;
      continue;
    }
    if (arg == "--follow-face") {
      options.followFace = true;
      continue;
    }
    std::string value;
    const std::size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      if (!takesValue(arg)) {
        error = "unknown option " + arg + HELP_HINT;
        return false;
      }
    } else if (takesValue(arg)) {
      if (i + 1 == args.size()) {
        error = arg + " needs a value" + HELP_HINT;
        return false;
      }
      value = args[++i];
    } else {
      error = "unknown option " + arg + HELP_HINT;
      return false;
    }

    if (arg != "--set" && arg != "--animate") {
      const std::string canonical = arg == "-o" ? "--output" : arg;
      const auto earlier = std::find_if(given.begin(), given.end(),
                                        [&](const auto& g) { return g.first == canonical; });
      if (earlier != given.end()) {
        error =
            arg + " given twice (\"" + earlier->second + "\" and \"" + value + "\"); give it once";
        return false;
      }
      given.emplace_back(canonical, value);
    }
    if (arg == "-o" || arg == "--output") {
      options.output = value;
    } else if (arg == "--plugin") {
      options.plugin = value;
    } else if (arg == "--face-model") {
      options.faceModel = value;
    } else if (arg == "--face-log") {
      options.faceLog = value;
    } else if (arg == "--face-track") {
      options.faceTrack = value;
    } else if (arg == "--size") {
      if (!parseSize(value, options)) {
        error = "--size needs WIDTHxHEIGHT in whole pixels from 1 to " + std::to_string(MAX_SIZE) +
                ", e.g. 1920x1080; got \"" + value + "\"";
        return false;
      }
    } else if (arg == "--frames") {
      options.frames = parseCount(value, 1, MAX_FRAMES);
      if (!options.frames) {
        error = "--frames needs a whole number from 1 to " + std::to_string(MAX_FRAMES) +
                "; got \"" + value + "\"";
        return false;
      }
    } else if (arg == "--fps") {
      options.fps = parseFrameRate(value);
      if (!options.fps) {
        error = "--fps needs a positive rate up to 1000, like 30, 29.97 or 30000/1001; got \"" +
                value + "\"";
        return false;
      }
    } else {
      std::optional<ParamSetting> setting = parseParamSetting(value, arg == "--animate", error);
      if (!setting) {
        return false;
      }
      options.settings.push_back(std::move(*setting));
    }
  }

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
  if (options.output.empty()) {
    error = std::string("no OUTPUT given (-o OUTPUT)") + HELP_HINT;
    return false;
  }
  if (extensionOf(options.output).empty()) {
    error = "OUTPUT \"" + options.output +
            "\" needs an extension that names its format (.png, .jpg, .mp4, ...)";
    return false;
  }
  if (options.followFace && !face::faceDetectorBuilt()) {
    error = "this build of morvanta-render has no face detector (it was built without OpenCV); "
            "--follow-face is not available";
    return false;
  }
  if (options.followFace && !options.faceTrack.empty()) {
    error = "--follow-face and --face-track both drive the face rows; give one";
    return false;
  }
  if (!options.faceModel.empty() && !options.followFace) {
    error = "--face-model needs --follow-face";
    return false;
  }
  if (isStill(mediaKindOf(options.output))) {
    if (options.frames && *options.frames != 1) {
      error = "--frames " + std::to_string(*options.frames) +
              " needs a video OUTPUT; a still is one frame";
      return false;
    }
    if (options.fps) {
      error = "--fps needs a video OUTPUT; a still has no frame rate";
      return false;
    }
    for (const ParamSetting& setting : options.settings) {
      if (setting.animated) {
        error = "--animate " + setting.name + " needs a video OUTPUT; a still is one frame";
        return false;
      }
    }
  }
  return true;
}

std::string usageText() {
  return R"(Usage: morvanta-render INPUT -o OUTPUT [options]
       morvanta-render --list-params [--plugin PATH]

Renders the Morvanta effect headless: loads the plugin binary through plugMain,
as a VJ host does, and runs it on a still or a video.

INPUT is a still or a video in any format this machine's ffmpeg reads, told
by what the file holds: PNG and JPEG (CMYK too), TIFF, BMP, WebP and other
pictures are stills. OUTPUT is a still (.png, .jpg, .jpeg) or a video in any
format ffmpeg writes, chosen by its extension (.mp4, .mov, .mkv, .webm, .gif,
...). A video INPUT gives one output frame per input frame (its sound is
dropped); a still INPUT with a video OUTPUT gives a clip of --frames frames.
A video INPUT with a still OUTPUT renders its first frame. OUTPUT is never
the INPUT (however the path is spelled), a directory or a read-only file; a
symbolic link as OUTPUT writes the file it points to. Pictures up to 16384
pixels a side.

Options (each but --set and --animate at most once):
  -o, --output OUTPUT     the file to write; it appears only once complete
  --size WxH              output size in pixels (default: the input's size)
  --set NAME=VALUE        sets a parameter for the whole render (repeatable).
                          NAME is the uniform name (echoX) or the host name
                          ("Echo Position X"), case ignored. A colour takes 3
                          or 4 components by its uniform name:
                          --set echoColor=0.2,0.8,1 or ...,0.5 with alpha.
                          Booleans also take on/off/true/false.
  --animate NAME=FROM:TO  sweeps a parameter linearly from the first frame to
                          the last (repeatable; colours: 0,0,0:1,1,1)
  --frames N              frames to render: the clip's length for a still
                          INPUT (default: one second's worth), at most N for a
                          video INPUT
  --fps F                 output frame rate: 30, 29.97 or 30000/1001 (default:
                          the input video's, 30 for a still). A video INPUT
                          keeps its duration: frames are repeated or dropped
  --stretch               hands the picture to the plugin as it is, stretched
                          to the output's shape; by default a picture of
                          another shape is placed whole and undistorted in
                          the frame, with transparent bars
  --follow-face           finds the performer's face in every input frame
                          and sets faceX, faceY (its centre) and faceSize
                          (twice its height) before the frame is drawn. A
                          face row given with --set or --animate keeps its
                          value: --set faceSize=0.6 follows the centre only.
                          Frontal faces; while no face is seen the window
                          holds where it was
  --face-model PATH       another OpenCV cascade for --follow-face (default:
                          haarcascade_frontalface_alt2.xml from opencv-data)
  --face-log FILE.csv     writes the face rows of every frame:
                          frame,faceX,faceY,faceSize (frame from 0; values
                          in the picture's units, as --set takes them)
  --face-track FILE.csv   reads the face rows per frame from such a file (an
                          edited --face-log); a row holds until the next
  --plugin PATH           the plugin binary (default: the Morvanta built
                          beside this tool)
  --list-params           prints the parameters as a host reads them:
                          index, host name, uniform name, type, default,
                          range, group
  -h, --help              this text

When a parameter given later names the same row as an earlier one, the later
wins. Values outside a parameter's range are clamped by the plugin; the tool
warns when it sees one.

Examples:
  morvanta-render face.png -o out.png --size 1920x1080
  morvanta-render face.png -o out.png --set echoX=-0.4 --set "Echo Smear=0.8"
  morvanta-render face.png -o sweep.mp4 --frames 120 --fps 30 --animate echoX=-1:1
  morvanta-render take.mov -o graded.mp4 --set echoColor=1,0.3,0.1 --set flipFace=on
  morvanta-render take.mov -o followed.mp4 --follow-face --face-log take-face.csv

Exit status: 0 success; 1 the render failed (unreadable input, ffmpeg or the
plugin failed, no OpenGL 4.1 context); 2 bad command line (unknown option or
parameter, bad value, OUTPUT is INPUT); 130 interrupted (Ctrl-C, SIGTERM,
the terminal closing). A failed render leaves no output file.
)";
}

} // namespace render
