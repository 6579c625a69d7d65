// The progress lines: durations, when a plain line is due, what the
// reporter writes.
#include "morvanta-render/cli/Progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace render {
namespace {

TEST(Progress, DurationsAndLines) {
  EXPECT_EQ(formatDuration(0), "0:00");
  EXPECT_EQ(formatDuration(6.6), "0:07");
  EXPECT_EQ(formatDuration(754), "12:34");
  EXPECT_EQ(formatDuration(3723), "1:02:03");
  EXPECT_EQ(formatDuration(-1), "--:--");
  EXPECT_EQ(formatDuration(NAN), "--:--");

  EXPECT_EQ(formatProgressLine(45, 120, 3.0), "frame 45 of 120, 15.0 fps, 0:05 left");
  EXPECT_EQ(formatProgressLine(0, 120, 0.0), "frame 0 of 120, -- fps, --:-- left");
  EXPECT_EQ(formatProgressLine(10, 0, 2.0), "frame 10, 5.0 fps, --:-- left");
  EXPECT_EQ(formatProgressBar(5, 10, 1.0, 10), "[#####.....] 5/10 frames  5.0 fps  0:01 left");
  EXPECT_EQ(formatProgressBar(10, 10, 2.0, 4), "[####] 10/10 frames  5.0 fps  0:00 left");
  // An estimated total that the real count overtakes keeps the bar full.
  // A header's estimate fell short: the total follows the count.
  EXPECT_EQ(formatProgressBar(12, 10, 2.0, 4), "[####] 12/12 frames  6.0 fps  0:00 left");
  // Stopped before the end: how far it got, and no time left to promise.
  EXPECT_EQ(formatProgressLine(37, 1000, 2.0, true), "frame 37 of 1000, 18.5 fps, stopped");
  EXPECT_EQ(formatProgressBar(5, 10, 1.0, 10, true), "[#####.....] 5/10 frames  5.0 fps  stopped");
  EXPECT_EQ(formatProgressLine(0, 1000, 0.0, true), "frame 0 of 1000, -- fps, stopped");
}

TEST(Progress, PlainLinesEveryTenthAndAtTheEnd) {
  std::vector<long long> printed;
  for (long long done = 1; done <= 120; ++done) {
    if (plainLineDue(done - 1, done, 120)) {
      printed.push_back(done);
    }
  }
  EXPECT_EQ(printed, (std::vector<long long>{12, 24, 36, 48, 60, 72, 84, 96, 108, 120}));
  printed.clear();
  for (long long done = 1; done <= 3; ++done) {
    if (plainLineDue(done - 1, done, 3)) {
      printed.push_back(done);
    }
  }
  EXPECT_EQ(printed, (std::vector<long long>{1, 2, 3}));
  EXPECT_TRUE(plainLineDue(99, 100, 0));
  EXPECT_FALSE(plainLineDue(100, 101, 0));
}

TEST(Progress, ReporterWritesPlainLinesToAFile) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ProgressReporter reporter(file, false, 25); // an estimate; the input ends at 23
  for (int i = 0; i < 23; ++i) {
    reporter.frameDone();
  }
  reporter.finish();
  std::rewind(file);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, file)) {
    text += buffer;
  }
  std::fclose(file);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("morvanta-render: frame 3 of 25,"), std::string::npos) << text;
  EXPECT_NE(text.find("morvanta-render: frame 23 of 23,"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10) << text;
}

TEST(Progress, TheTotalIsNeverBelowTheCount) {
  // A header that said 11 frames of a video that has 14.
  EXPECT_EQ(formatProgressLine(12, 11, 1.0).rfind("frame 12 of 12,", 0), 0u);
  EXPECT_NE(formatProgressBar(12, 11, 1.0).find("12/12"), std::string::npos)
      << formatProgressBar(12, 11, 1.0);
  // Past the estimate, lines come as for an unknown total, not every frame.
  EXPECT_TRUE(plainLineDue(10, 11, 11));
  EXPECT_FALSE(plainLineDue(11, 12, 11));
  EXPECT_FALSE(plainLineDue(12, 13, 11));
  EXPECT_TRUE(plainLineDue(99, 100, 11));
}

} // namespace
} // namespace render
