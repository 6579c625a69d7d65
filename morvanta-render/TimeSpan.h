// --start and --duration: times as a VJ types them, and the part of an input
// they pick out, checked against the input's length before anything runs.
#pragma once

#include <optional>
#include <string>

namespace render {

// Seconds ("12.5", "90"), "MM:SS(.mmm)" or "HH:MM:SS(.mmm)"; minutes and
// seconds after a colon are below 60. Never negative. On failure answers
// nullopt with one line in `error` naming `option` and the text, e.g.
// "--start 1:75: seconds after a colon must be below 60".
std::optional<double> parseTimeText(const std::string& text, const std::string& option,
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
// empty when not given) pick out of `input`, `inputDuration` seconds long
// (0: not known, nothing is checked against it), rendered at `rate` frames a
// second. A start at or past the end, or a duration of 0, is an error of one
// line, e.g. "--start 95 is past the end of clip.mp4 (1:30.000)". A duration
// running past the end is cut to it: what is left of the input is rendered.
std::optional<TimeSpan> checkTimeSpan(const std::string& input, double inputDuration, double rate,
                                      const std::string& startText, const std::string& durationText,
                                      std::string& error);

// The frames that show `seconds` at `rate`: a frame started within the span
// counts, so 0.5 s at 25 fps is 13 frames, as ffmpeg cuts it.
long long framesCovering(double seconds, double rate);

} // namespace render
