// --start and --duration: times as a VJ types them, and the part of an input
// they pick out, checked against the input's length before anything runs.
#pragma once

#include "morvanta-render/MediaTypes.h"

#include <optional>
#include <string>

namespace render {

// Seconds ("12.5", "90"), "MM:SS(.mmm)" or "HH:MM:SS(.mmm)"; minutes and
// seconds after a colon are below 60. Never negative. On failure answers
// nullopt with one line in `error` naming `option` and the text, e.g.
// "--start 1:75: seconds after a colon must be below 60".
std::optional<double> parseTimeText(const std::string& text, const std::string& option,
                                    std::string& error);

// A time as given: seconds, or whole frames of the input ("30f": its frame
// 30 as a start, counted from 0 as face logs count them; 30 of its frames
// as a duration), which only the input's rate turns into seconds.
struct TimeText {
  double seconds = 0;
  long long frames = -1; // >= 0: given in frames
  double secondsAt(double inputRate) const {
    return frames >= 0 ? static_cast<double>(frames) / inputRate : seconds;
  }
};

// A time as parseTimeText reads it, or whole frames: digits and an "f"
// ("30f"). Errors as parseTimeText's, e.g. "--start 1.5f: frames are
// counted whole (30f)".
std::optional<TimeText> parseTimeOrFrames(const std::string& text, const std::string& option,
                                          std::string& error);

// A time as "M:SS.mmm" (or "H:MM:SS.mmm" from an hour up), as messages show
// an input's length: 90 -> "1:30.000".
std::string formatTime(double seconds);

// The part of an input a render covers.
struct TimeSpan {
  double start = 0;     // seconds into the input
  double duration = 0;  // seconds; 0: to the input's end
  long long frames = 0; // frames at the render's rate; 0: to the input's end
};

// The span that --start `startText` and --duration `durationText` (each
// empty when not given, each a time or frames, parseTimeOrFrames) pick out
// of `input`, `inputDuration` seconds long (0: not known, nothing is
// checked against it) and read at `inputRate` frames a second, rendered at
// `rate` frames a second. A start at or past the end, or a duration of 0, is an error of one
// line, e.g. "--start 95 is past the end of clip.mp4 (1:30.000)". A duration
// running past the end is cut to it: what is left of the input is rendered.
std::optional<TimeSpan> checkTimeSpan(const std::string& input, double inputDuration, double rate,
                                      double inputRate, const std::string& startText,
                                      const std::string& durationText, std::string& error);

// The frames that show `seconds` at `rate`: a frame started within the span
// counts, so 0.5 s at 25 fps is 13 frames, as ffmpeg cuts it.
long long framesCovering(double seconds, double rate);

// Which input frame each output frame shows, as the decoder chooses it:
// output frame n, n / `output` seconds into the render, shows the input
// frame on screen then, the last one to start at or before that time. So a
// slower render drops the frames that start between two of its own, a
// faster one shows each for as long as it lasts, and the sound at any time
// goes with the picture then. Counted exactly, in whole numbers: 30 and 15
// fps meet on every other frame however the rates round. A variable-rate
// input counts its frames at its base rate, at which each is repeated for
// as long as it is shown.
struct FrameTimes {
  FrameRate input{};   // the input's (a variable-rate input's base rate)
  FrameRate output{};  // the render's
  long long first = 0; // the input frame the render starts with (--start), from the input's first

  // The input frame output frame `n` shows, counted from `first`.
  long long inputFrame(long long n) const;
  // The same counted from the input's own first frame: the frame number a
  // face track and a face log go by, whatever the span or the rate.
  long long sourceFrame(long long n) const { return first + inputFrame(n); }
};

} // namespace render
