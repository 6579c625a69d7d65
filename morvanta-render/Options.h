// The command line of morvanta-render, parsed without touching any file: every
// mistake that can be seen from the arguments alone is reported here, as one
// line, before a plugin is loaded or a frame is rendered.
#pragma once

#include "morvanta-render/MediaTypes.h"
#include "morvanta-render/OutputFormat.h"
#include "morvanta-render/ParamArgs.h"
#include "morvanta-render/Placement.h"

#include <optional>
#include <string>
#include <vector>

namespace render {

inline constexpr long long MAX_FRAMES = 10'000'000;

struct Options {
  std::string input;
  std::string output;
  std::string plugin; // empty: the Morvanta built beside the tool
  int width = 0;      // 0: the input's size
  int height = 0;
  std::vector<ParamSetting> settings; // --set and --animate in command-line order
  std::optional<long long> frames;
  std::optional<FrameRate> fps;
  // --start and --duration as given (checked as times here, against the
  // input's length once it is probed); empty when not given.
  std::string start;
  std::string duration;
  bool listParams = false;
  Framing framing = Framing::Fit; // Fill with --fill, Stretch with --stretch
  std::string codec;              // --codec, empty for the OUTPUT's default
  OutputFormat format;            // OUTPUT's format, resolved from its name and --codec
  std::string crf;                // --crf, checked against the codec once it is known
  std::string preset;             // --preset, likewise
  bool noAudio = false;           // --no-audio
  bool premultiplied = false;     // --premultiplied: colour stored as the plugin draws it
  bool followFace = false;        // --follow-face
  std::string faceModel;          // empty: the frontal-face cascade where Debian installs it
  std::string faceLog;            // a CSV of the face rows per frame, written
  std::string faceTrack;          // a CSV of the face rows per frame, read
  bool help = false;
  bool version = false; // --version
};

// `args` excludes the program name. On failure answers false with a one-line
// reason in `error`.
bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error);

// The --help text.
std::string usageText();
// The --version line: "morvanta-render 3.1".
std::string versionText();
// The manual page morvanta-render(1), in roff with the man macros: the texts
// and the option and codec tables of --help, set out as a manual page.
std::string manualPage();

// Exit codes.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_RUNTIME = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_INTERRUPTED = 130;

} // namespace render
