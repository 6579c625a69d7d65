// What a failed ffmpeg said, as one line.
#include "morvanta-render/os/Subprocess.h"

#include <gtest/gtest.h>

namespace render {
namespace {

TEST(Subprocess, ErrorSummaryKeepsCauseAndEffectOnOneLine) {
  EXPECT_EQ(errorSummary(""), "");
  // Blank lines, carriage returns included, leave nothing behind.
  EXPECT_EQ(errorSummary("\n  \r\n"), "");
  EXPECT_EQ(errorSummary("Unknown encoder 'x'\n"), "Unknown encoder 'x'");
  // The leading "[... @ 0x...] " tag goes, and both lines stay, joined by "; ".
  EXPECT_EQ(errorSummary("[mov,mp4,m4a @ 0x55d6] moov atom not found\n"
                         "a.mov: Invalid data found when processing input\n"),
            "moov atom not found; a.mov: Invalid data found when processing input");
  // Of three lines only the first and last are kept, the last without its outer spaces.
  EXPECT_EQ(errorSummary("[libx264 @ 0x1] width not divisible by 2 (15x15)\nmiddle\n  last  \n"),
            "width not divisible by 2 (15x15); last");
  // Brackets alone are not a tag.
  EXPECT_EQ(errorSummary("[not a tag] kept\n"), "[not a tag] kept");
}

} // namespace
} // namespace render
