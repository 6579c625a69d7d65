// --start and --duration: the times a VJ types and the span they pick.
#include "morvanta-render/TimeSpan.h"

#include <gtest/gtest.h>

#include <vector>

namespace render {
namespace {

TEST(TimeSpanTest, TimesAreReadInEveryFormOrRefusedInOneLine) {
  struct Case {
    const char* text;
    double seconds; // < 0: refused
    const char* error;
  };
  const Case cases[] = {
      {"12.5", 12.5, ""},
      {"90", 90, ""},
      {".5", 0.5, ""},
      {"0", 0, ""},
      {"1:30", 90, ""},
      {"01:30.250", 90.25, ""},
      {"1:02:03.5", 3723.5, ""},
      {"100:00:00", 360000, ""},
      {"0:59.999", 59.999, ""},
      {"", -1, "--start : give seconds (12.5), HH:MM:SS.mmm (1:02:03.5, 02:03) or frames (30f)"},
      {"-5", -1, "--start -5: a time cannot be negative"},
      {"-0:05", -1, "--start -0:05: a time cannot be negative"},
      {"1:75", -1, "--start 1:75: seconds after a colon must be below 60"},
      {"1:60", -1, "--start 1:60: seconds after a colon must be below 60"}, // 60 is not below
      {"1:59:59.999", 7199.999, ""},
      {"1:60:00", -1, "--start 1:60:00: minutes after a colon must be below 60"},
      {"1:2:3:4", -1,
       "--start 1:2:3:4: give seconds (12.5), HH:MM:SS.mmm (1:02:03.5, 02:03) or frames (30f)"},
      {"12s", -1,
       "--start 12s: give seconds (12.5), HH:MM:SS.mmm (1:02:03.5, 02:03) or frames (30f)"},
      {"1.2.3", -1,
       "--start 1.2.3: give seconds (12.5), HH:MM:SS.mmm (1:02:03.5, 02:03) or frames (30f)"},
      {"1:", -1,
       "--start 1:: give seconds (12.5), HH:MM:SS.mmm (1:02:03.5, 02:03) or frames (30f)"},
      {":30", -1,
       "--start :30: give seconds (12.5), HH:MM:SS.mmm (1:02:03.5, 02:03) or frames (30f)"},
      {"1.5:30", -1,
       "--start 1.5:30: give seconds (12.5), HH:MM:SS.mmm (1:02:03.5, 02:03) or frames (30f)"},
      {"nan", -1,
       "--start nan: give seconds (12.5), HH:MM:SS.mmm (1:02:03.5, 02:03) or frames (30f)"},
      // Frames of the input, whole, seconds only once its rate is known
      // (here 25 fps).
      {"30f", 1.2, ""},
      {"0f", 0, ""},
      {"f", -1, "--start f: give seconds (12.5), HH:MM:SS.mmm (1:02:03.5, 02:03) or frames (30f)"},
      {"1.5f", -1, "--start 1.5f: frames are counted whole (30f)"},
      {"-3f", -1, "--start -3f: a time cannot be negative"},
      {"1:30f", -1, "--start 1:30f: frames are counted whole (30f)"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<TimeText> got = parseTimeOrFrames(c.text, "--start", error);
    if (c.seconds < 0) {
      EXPECT_FALSE(got) << c.text;
      EXPECT_EQ(error, c.error) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text << ": " << error;
      EXPECT_NEAR(got->secondsAt(25), c.seconds, 1e-9) << c.text;
    }
  }
}

TEST(TimeSpanTest, TimesAreShownAsMinutesAndSeconds) {
  // 59.9996 must be rounded to milliseconds before it is split into fields, or it would show as
  // 0:60.000. Hours appear only when there are some, and the minutes then get two digits.
  const std::pair<double, const char*> cases[] = {{90, "1:30.000"},
                                                  {0, "0:00.000"},
                                                  {59.9996, "1:00.000"},
                                                  {3723.5, "1:02:03.500"},
                                                  {0.04, "0:00.040"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(formatTime(seconds), text) << seconds;
  }
}

TEST(TimeSpanTest, TheSpanIsCheckedAgainstTheInputAndCountedInFrames) {
  struct Case {
    double length; // the input's, 0: not known
    double rate;
    const char* start;
    const char* duration;
    double wantStart;
    double wantDuration;
    long long wantFrames;
    const char* error; // non-empty: refused with it
  };
  const Case cases[] = {
      // Neither given: the whole input, as without the options.
      {90, 30, "", "", 0, 0, 0, ""},
      {0, 30, "", "", 0, 0, 0, ""},
      {90, 30, "10", "", 10, 80, 2400, ""},
      {90, 30, "", "2.5", 0, 2.5, 75, ""},
      {90, 10, "1", "0.5", 1, 0.5, 5, ""},
      {90, 25, "1", "0.5", 1, 0.5, 13, ""}, // a frame started within the span counts
      {90, 10, "0.3", "0.3", 0.3, 0.3, 3, ""},
      // Decimals a hair off in binary still count as the frames they name:
      // 1.1 s at 50 fps is 55 frames, not 56.
      {90, 50, "", "1.1", 0, 1.1, 55, ""},
      {90, 25, "1.16", "0.28", 1.16, 0.28, 7, ""},
      {90, 30, "1:29", "5", 89, 1, 30, ""}, // cut to what is left
      {90, 30, "1:29.5", "", 89.5, 0.5, 15, ""},
      {0, 30, "100", "2", 100, 2, 60, ""}, // length unknown: taken as given
      {0, 30, "100", "", 100, 0, 0, ""},
      {90, 30, "95", "", 0, 0, 0, "--start 95 is past the end of clip.mp4 (1:30.000)"},
      {90, 30, "1:30", "", 0, 0, 0, "--start 1:30 is past the end of clip.mp4 (1:30.000)"},
      {90, 30, "", "0", 0, 0, 0, "--duration 0 holds no frame at 30 fps: give a longer time"},
      {90, 29.97, "", "0:00.000", 0, 0, 0,
       "--duration 0:00.000 holds no frame at 29.97 fps: give a longer time"},
      {90, 29.97, "", "0.01", 0, 0.01, 1, ""}, // a frame started within it
      {90, 30, "x", "", 0, 0, 0,
       "--start x: give seconds (12.5), HH:MM:SS.mmm (1:02:03.5, 02:03) or frames (30f)"},
      {90, 30, "", "-1", 0, 0, 0, "--duration -1: a time cannot be negative"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.start) + " / " + c.duration;
    std::string error;
    const std::optional<TimeSpan> span =
        checkTimeSpan("clip.mp4", c.length, c.rate, c.rate, c.start, c.duration, error);
    if (*c.error != '\0') {
      EXPECT_FALSE(span) << label;
      EXPECT_EQ(error, c.error) << label;
      continue;
    }
    ASSERT_TRUE(span) << label << ": " << error;
    EXPECT_NEAR(span->start, c.wantStart, 1e-9) << label;
    EXPECT_NEAR(span->duration, c.wantDuration, 1e-9) << label;
    EXPECT_EQ(span->frames, c.wantFrames) << label;
  }

  // In frames: the input's, at its rate (25 fps), whatever the render's (50).
  std::string error;
  std::optional<TimeSpan> span = checkTimeSpan("clip.mp4", 4, 50, 25, "30f", "10f", error);
  ASSERT_TRUE(span) << error;
  EXPECT_NEAR(span->start, 1.2, 1e-9);
  EXPECT_NEAR(span->duration, 0.4, 1e-9);
  EXPECT_EQ(span->frames, 20);
  EXPECT_FALSE(checkTimeSpan("clip.mp4", 4, 50, 25, "100f", "", error));
  EXPECT_EQ(error, "--start 100f is past the end of clip.mp4 (0:04.000)");
  EXPECT_FALSE(checkTimeSpan("clip.mp4", 4, 50, 25, "", "0f", error));
  EXPECT_EQ(error, "--duration 0f holds no frame at 50 fps: give a longer time");
}

TEST(TimeSpanTest, EachOutputFrameShowsTheInputFrameOnScreenAtItsTime) {
  struct Case {
    FrameRate input;
    FrameRate output;
    std::vector<long long> frames; // the input frame output frames 0, 1, ... show
  };
  const Case cases[] = {
      {{30, 1}, {30, 1}, {0, 1, 2, 3, 4}},
      // Slower: the frame on screen at each output time, never the one that
      // starts just after it (30 -> 25: 0.16 s shows frame 4, which starts
      // at 0.133 s, not frame 5 at 0.167 s).
      {{30, 1}, {15, 1}, {0, 2, 4, 6, 8}},
      {{60, 1}, {30, 1}, {0, 2, 4, 6}},
      {{30, 1}, {25, 1}, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 12}},
      {{30, 1}, {24, 1}, {0, 1, 2, 3, 5, 6, 7, 8, 10}},
      // Faster: each frame for as long as it lasts, from its start.
      {{25, 1}, {30, 1}, {0, 0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10}},
      {{30, 1}, {60, 1}, {0, 0, 1, 1, 2, 2}},
      {{10, 1}, {25, 1}, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}},
      // NTSC and whole rates meet only where the times do.
      {{30000, 1001}, {30, 1}, {0, 0, 1, 2, 3}},
      {{30, 1}, {30000, 1001}, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    const std::string label = c.input.text() + " -> " + c.output.text();
    const FrameTimes times{c.input, c.output, 7};
    std::vector<long long> got;
    for (long long n = 0; n < static_cast<long long>(c.frames.size()); ++n) {
      got.push_back(times.inputFrame(n));
      EXPECT_EQ(times.sourceFrame(n), 7 + times.inputFrame(n)) << label;
    }
    EXPECT_EQ(got, c.frames) << label;
  }
  // Hours of frames at rates of large terms do not overflow.
  const FrameTimes long_{FrameRate{30000, 1001}, FrameRate{24000, 1001}, 0};
  EXPECT_EQ(long_.inputFrame(8'640'000), 10'800'000);
}

} // namespace
} // namespace render
