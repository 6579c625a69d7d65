/*
 * Turns the typed start and duration into seconds and a frame count, and maps output frames back
 * to input frames. Text goes through checkTimeSpan to parseTimeOrFrames, which handles the frame
 * form itself and passes the rest to parseTimeText; the first failure fills `error` and comes back
 * as nullopt. Two rates are in play: the input's turns typed frames into seconds, the render's
 * counts the frames to produce. FrameTimes::inputFrame stands apart from this and works in
 * integers on the two rate fractions.
 */
#include "morvanta-render/TimeSpan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace render {

namespace {

// Digits with at most one '.', at least one digit: "12", "12.5", ".5".
bool parseDecimal(const std::string& text, double& value) {
  bool digit = false;
  bool dot = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  // Catches "" and ".", which pass the loop without a digit; an empty part, as in "1:", ends here
  // too.
  if (!digit) {
    return false;
  }
  value = std::strtod(text.c_str(), nullptr);
  // A digit string too long for a double becomes infinity in strtod and is refused here.
  return std::isfinite(value);
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

std::optional<double> parseTimeText(const std::string& text, const std::string& option,
                                    std::string& error) {
  const std::string said = option + " " + text + ": ";
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = text.find(':', from);
    parts.push_back(text.substr(from, colon == std::string::npos ? colon : colon - from));
    if (colon == std::string::npos) {
      break;
    }
    from = colon + 1;
  }
  const char* const form = "give seconds (12.5), HH:MM:SS.mmm (1:02:03.5, 02:03) or frames (30f)";
  // Refusing empty text first is also what makes the text.front() calls below valid.
  if (text.empty() || parts.size() > 3) {
    error = said + form;
    return std::nullopt;
  }
  double seconds = 0;
  if (!parseDecimal(parts.back(), seconds)) {
    error = said + (text.front() == '-' ? "a time cannot be negative" : form);
    return std::nullopt;
  }
  if (parts.size() > 1 && seconds >= 60) {
    error = said + "seconds after a colon must be below 60";
    return std::nullopt;
  }
  double total = seconds;
  double unit = 60;
  // Walks from the part before the seconds to the left, the unit growing from 60 to 3600:
  // "1:02:03.5" is 3.5 + 2 * 60 + 1 * 3600 = 3723.5.
  for (std::size_t i = parts.size() - 1; i-- > 0; unit *= 60) {
    if (!allDigits(parts[i])) {
      error = said + (text.front() == '-' ? "a time cannot be negative" : form);
      return std::nullopt;
    }
    const double value = std::strtod(parts[i].c_str(), nullptr);
    // The leftmost part has no upper limit, so "90:00" is accepted as 5400 seconds.
    if (i > 0 && value >= 60) {
      error = said + "minutes after a colon must be below 60";
      return std::nullopt;
    }
    total += value * unit;
  }
  return total;
}

std::optional<TimeText> parseTimeOrFrames(const std::string& text, const std::string& option,
                                          std::string& error) {
  // A lone "f" has no count, so it falls through to parseTimeText and gets its message on the
  // accepted forms.
  if (text.size() > 1 && text.back() == 'f') {
    const std::string count = text.substr(0, text.size() - 1);
    if (!allDigits(count)) {
      error =
          option + " " + text + ": " +
          (text.front() == '-' ? "a time cannot be negative" : "frames are counted whole (30f)");
      return std::nullopt;
    }
    const std::optional<long long> frames = parseCount(count, 0, 1'000'000'000'000LL);
    if (!frames) {
      error = option + " " + text + ": too many frames";
      return std::nullopt;
    }
    return TimeText{0, *frames};
  }
  const std::optional<double> seconds = parseTimeText(text, option, error);
  if (!seconds) {
    return std::nullopt;
  }
  // The -1 marks the time as seconds, so secondsAt ignores the rate.
  return TimeText{*seconds, -1};
}

std::string formatTime(double seconds) {
  // Whole milliseconds, rounded once, so that 59.9996 reads 1:00.000.
  const long long ms = std::llround(std::max(seconds, 0.0) * 1000);
  const long long h = ms / 3'600'000;
  const long long m = ms / 60'000 % 60;
  const long long s = ms / 1000 % 60;
  char text[64];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", h, m, s, ms % 1000);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", m, s, ms % 1000);
  }
  return text;
}

long long framesCovering(double seconds, double rate) {
  // A hair below a whole frame is that frame (0.3 s at 10 fps is 3 frames,
  // however 0.3 rounds).
  return static_cast<long long>(std::ceil(seconds * rate - 1e-6));
}

std::optional<TimeSpan> checkTimeSpan(const std::string& input, double inputDuration, double rate,
                                      double inputRate, const std::string& startText,
                                      const std::string& durationText, std::string& error) {
  TimeSpan span;
  if (!startText.empty()) {
    const std::optional<TimeText> start = parseTimeOrFrames(startText, "--start", error);
    if (!start) {
      return std::nullopt;
    }
    span.start = start->secondsAt(inputRate);
  }
  const std::string length = " (" + formatTime(inputDuration) + ")";
  if (inputDuration > 0 && span.start > 0 && span.start >= inputDuration) {
    error = "--start " + startText + " is past the end of " + input + length;
    return std::nullopt;
  }
  if (!durationText.empty()) {
    const std::optional<TimeText> given = parseTimeOrFrames(durationText, "--duration", error);
    if (!given) {
      return std::nullopt;
    }
    // Typed frames are the input's: "30f" of a 30 fps input is 1 second, which a 15 fps render
    // covers with 15 frames.
    const double duration = given->secondsAt(inputRate);
    // Also keeps a typed zero out of span.duration, where 0 means that the span runs to the
    // input's end.
    if (framesCovering(duration, rate) < 1) {
      char fps[32];
      std::snprintf(fps, sizeof fps, "%g", rate);
      error =
          "--duration " + durationText + " holds no frame at " + fps + " fps: give a longer time";
      return std::nullopt;
    }
    span.duration = duration;
  }
  // With a 90 s input, a start of 80 and a duration of 20 are cut to 10 s. With neither option
  // given the duration stays 0, the mark for the whole input.
  if (inputDuration > 0 && (span.duration == 0 || span.start + span.duration > inputDuration)) {
    // To the input's end: what is left of it.
    span.duration = span.start > 0 || span.duration > 0 ? inputDuration - span.start : 0;
  }
  // Counted after the cut, so the number matches what is left of the input. It stays 0 when the
  // length is unknown and no duration was given.
  span.frames = span.duration > 0 ? framesCovering(span.duration, rate) : 0;
  return span;
}

long long FrameTimes::inputFrame(long long n) const {
  // Input frames per output frame as the fraction a / b, in lowest terms;
  // floor(n * a / b), split so that the product cannot overflow.
  long long a = input.num * output.den;
  long long b = input.den * output.num;
  // Needs nonzero input.den and output.num, or b is 0 and the divisions below fail. For 30000/1001
  // in and 15/1 out, 30000 / 15015 reduces to 2000 / 1001.
  const long long common = std::gcd(a, b);
  a /= common;
  b /= common;
  // Whole groups of b output frames advance exactly a input frames, so only the remainder needs
  // rounding down: with 2000 / 1001, n = 1002 gives 2000 + 2000 / 1001 = 2001.
  return n / b * a + n % b * a / b;
}

} // namespace render
