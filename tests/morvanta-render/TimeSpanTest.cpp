// --start and --duration: the times a VJ types and the span they pick.
#include "morvanta-render/TimeSpan.h"

#include <gtest/gtest.h>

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
      {"", -1, "--start : give seconds (12.5) or HH:MM:SS.mmm (1:02:03.5, 02:03)"},
      {"-5", -1, "--start -5: a time cannot be negative"},
      {"-0:05", -1, "--start -0:05: a time cannot be negative"},
      {"1:75", -1, "--start 1:75: seconds after a colon must be below 60"},
      {"1:60", -1, "--start 1:60: seconds after a colon must be below 60"}, // 60 is not below
      {"1:59:59.999", 7199.999, ""},
      {"1:60:00", -1, "--start 1:60:00: minutes after a colon must be below 60"},
      {"1:2:3:4", -1, "--start 1:2:3:4: give seconds (12.5) or HH:MM:SS.mmm (1:02:03.5, 02:03)"},
      {"12s", -1, "--start 12s: give seconds (12.5) or HH:MM:SS.mmm (1:02:03.5, 02:03)"},
      {"1.2.3", -1, "--start 1.2.3: give seconds (12.5) or HH:MM:SS.mmm (1:02:03.5, 02:03)"},
      {"1:", -1, "--start 1:: give seconds (12.5) or HH:MM:SS.mmm (1:02:03.5, 02:03)"},
      {":30", -1, "--start :30: give seconds (12.5) or HH:MM:SS.mmm (1:02:03.5, 02:03)"},
      {"1.5:30", -1, "--start 1.5:30: give seconds (12.5) or HH:MM:SS.mmm (1:02:03.5, 02:03)"},
      {"nan", -1, "--start nan: give seconds (12.5) or HH:MM:SS.mmm (1:02:03.5, 02:03)"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<double> got = parseTimeText(c.text, "--start", error);
    if (c.seconds < 0) {
      EXPECT_FALSE(got) << c.text;
      EXPECT_EQ(error, c.error) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text << ": " << error;
      EXPECT_NEAR(*got, c.seconds, 1e-9) << c.text;
    }
  }
}

TEST(TimeSpanTest, TimesAreShownAsMinutesAndSeconds) {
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
       "--start x: give seconds (12.5) or HH:MM:SS.mmm (1:02:03.5, 02:03)"},
      {90, 30, "", "-1", 0, 0, 0, "--duration -1: a time cannot be negative"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.start) + " / " + c.duration;
    std::string error;
    const std::optional<TimeSpan> span =
        checkTimeSpan("clip.mp4", c.length, c.rate, c.start, c.duration, error);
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
}

} // namespace
} // namespace render
