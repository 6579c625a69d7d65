#include "morvanta-render/FfmpegIo.h"
#include "morvanta-render/MediaPath.h"
#include "morvanta-render/Progress.h"
#include "morvanta-render/RgbaFrames.h"

#include <gtest/gtest.h>

#include <cmath>

namespace render {
namespace {

TEST(MediaPath, KindFollowsTheExtension) {
  EXPECT_EQ(mediaKindOf("a/b.png"), MediaKind::Png);
  EXPECT_EQ(mediaKindOf("B.PNG"), MediaKind::Png);
  EXPECT_EQ(mediaKindOf("x.jpg"), MediaKind::Jpeg);
  EXPECT_EQ(mediaKindOf("x.JPEG"), MediaKind::Jpeg);
  EXPECT_EQ(mediaKindOf("x.mp4"), MediaKind::Video);
  EXPECT_EQ(mediaKindOf("x.png.mov"), MediaKind::Video);
  EXPECT_EQ(mediaKindOf("noext"), MediaKind::Video);
  EXPECT_EQ(extensionOf("dir.v2/file"), "");
  EXPECT_EQ(extensionOf("dir/.hidden"), "");
  EXPECT_EQ(extensionOf("dir/clip.MKV"), ".mkv");
}

TEST(MediaPath, TemporaryFilesAreHiddenBesideTheTargetWithItsExtension) {
  EXPECT_EQ(temporaryPathBeside("out/demo.mp4", "partial", 42), "out/.demo.partial-42.mp4");
  EXPECT_EQ(temporaryPathBeside("demo.png", "partial", 7), ".demo.partial-7.png");
  EXPECT_EQ(temporaryPathBeside("/a.b/c.tar.gz", "check", 1), "/a.b/.c.tar.check-1.gz");
  EXPECT_EQ(temporaryPathBeside("/tmp/noext", "partial", 3), "/tmp/.noext.partial-3");
}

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
  EXPECT_EQ(formatProgressBar(12, 10, 2.0, 4), "[####] 12/10 frames  6.0 fps  0:00 left");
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

TEST(Subprocess, ErrorSummaryKeepsCauseAndEffectOnOneLine) {
  EXPECT_EQ(errorSummary(""), "");
  EXPECT_EQ(errorSummary("\n  \r\n"), "");
  EXPECT_EQ(errorSummary("Unknown encoder 'x'\n"), "Unknown encoder 'x'");
  EXPECT_EQ(errorSummary("[mov,mp4,m4a @ 0x55d6] moov atom not found\n"
                         "a.mov: Invalid data found when processing input\n"),
            "moov atom not found; a.mov: Invalid data found when processing input");
  EXPECT_EQ(errorSummary("[libx264 @ 0x1] width not divisible by 2 (15x15)\nmiddle\n  last  \n"),
            "width not divisible by 2 (15x15); last");
  EXPECT_EQ(errorSummary("[not a tag] kept\n"), "[not a tag] kept");
}

TEST(FfmpegIo, ProbeOutputGivesSizeRateAndLength) {
  VideoInfo info;
  std::string error;
  ASSERT_TRUE(parseProbeOutput("width=640\nheight=360\nr_frame_rate=30000/1001\n"
                               "avg_frame_rate=30000/1001\nduration=2.002000\nnb_frames=60\n"
                               "duration=2.010000\n",
                               info, error))
      << error;
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 360);
  EXPECT_EQ(info.fps.num, 30000);
  EXPECT_EQ(info.fps.den, 1001);
  EXPECT_EQ(info.frameCount, 60);

  // Matroska: no frame count, no stream duration; rotated a quarter turn.
  ASSERT_TRUE(parseProbeOutput("width=640\nheight=360\nr_frame_rate=25/1\navg_frame_rate=25/1\n"
                               "duration=N/A\nnb_frames=N/A\nrotation=-90\nduration=4.000000\n",
                               info, error));
  EXPECT_EQ(info.width, 360);
  EXPECT_EQ(info.height, 640);
  EXPECT_EQ(info.frameCount, 100);

  // A still read as video: no average rate, no duration.
  ASSERT_TRUE(
      parseProbeOutput("width=8\nheight=4\nr_frame_rate=25/1\navg_frame_rate=0/0\n", info, error));
  EXPECT_EQ(info.fps.num, 25);
  EXPECT_EQ(info.frameCount, 0);

  EXPECT_FALSE(parseProbeOutput("duration=3.0\n", info, error));
  EXPECT_EQ(error, "has no video stream");
  EXPECT_FALSE(parseProbeOutput("width=0\nheight=4\n", info, error));
}

TEST(FfmpegIo, StillsAreToldByTheirFormatNotTheirName) {
  struct Case {
    const char* probe;
    bool ok;
    bool still;
    int width;
    const char* error;
  };
  const Case cases[] = {
      {"width=4\nheight=2\nformat_name=tiff_pipe\n", true, true, 4, ""},
      {"width=4\nheight=2\nformat_name=webp_pipe\n", true, true, 4, ""},
      {"width=4\nheight=2\nformat_name=image2\n", true, true, 4, ""},
      {"width=4\nheight=2\nformat_name=gif\n", true, false, 0, ""},
      {"width=4\nheight=2\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\n", true, false, 0, ""},
      {"width=0\nheight=0\nformat_name=image2\n", false, true, 0,
       "not a picture ffmpeg can decode"},
      {"width=20000\nheight=2\nformat_name=bmp_pipe\n", false, true, 0,
       "its size 20000x2 is more than the 16384 pixels a side"},
  };
  for (const Case& c : cases) {
    bool still = false;
    int width = 0;
    int height = 0;
    std::string error;
    EXPECT_EQ(parseStillProbe(c.probe, still, width, height, error), c.ok) << c.probe;
    EXPECT_EQ(still, c.still) << c.probe;
    EXPECT_EQ(width, c.width) << c.probe;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.probe << error;
  }
}

TEST(FfmpegIo, EncoderArgumentsChooseAPlayableFormat) {
  const std::vector<std::string> mp4 =
      encoderArguments("o/.d.partial-1.mp4", MediaKind::Video, 64, 48, FrameRate{30, 1});
  const std::string joined = [&] {
    std::string s;
    for (const std::string& a : mp4) {
      s += a + " ";
    }
    return s;
  }();
  EXPECT_NE(joined.find("-f rawvideo -pix_fmt rgba -s 64x48 -r 30/1 -i pipe:0"), std::string::npos)
      << joined;
  EXPECT_NE(joined.find("-pix_fmt yuv420p"), std::string::npos);
  // "file:": a name is never taken for a protocol ("ab:cd.mp4").
  EXPECT_EQ(mp4.back(), "file:o/.d.partial-1.mp4");
  const std::vector<std::string> decoder = decoderArguments("ab:cd.mp4");
  EXPECT_NE(std::find(decoder.begin(), decoder.end(), "file:ab:cd.mp4"), decoder.end());

  const std::vector<std::string> odd =
      encoderArguments("x.mp4", MediaKind::Video, 63, 48, FrameRate{30, 1});
  EXPECT_EQ(std::count(odd.begin(), odd.end(), "yuv420p"), 0);
  const std::vector<std::string> jpeg =
      encoderArguments("x.jpg", MediaKind::Jpeg, 64, 48, FrameRate{30, 1});
  EXPECT_NE(std::find(jpeg.begin(), jpeg.end(), "-update"), jpeg.end());
}

TEST(RgbaFrames, RowsFlipAndValuesRoundTrip) {
  // Two pixels wide, two high; ffmpeg's first row is the picture's top.
  const std::vector<std::uint8_t> top = {255, 0, 0,   255, 0,  255, 0,  255,
                                         0,   0, 255, 128, 10, 20,  30, 0};
  host::Image image;
  imageFromRgba8(top, 2, 2, image);
  EXPECT_FLOAT_EQ(image.at(0, 1)[0], 1.0f); // top-left red is texel row 1
  EXPECT_FLOAT_EQ(image.at(0, 0)[2], 1.0f);
  EXPECT_FLOAT_EQ(image.at(0, 0)[3], 128.0f / 255.0f);
  std::vector<std::uint8_t> back;
  rgba8FromImage(image, back);
  EXPECT_EQ(back, top);

  host::Image odd(1, 1);
  odd.at(0, 0)[0] = -0.5f;
  odd.at(0, 0)[1] = 1.5f;
  odd.at(0, 0)[2] = NAN;
  odd.at(0, 0)[3] = 0.5f;
  rgba8FromImage(odd, back);
  EXPECT_EQ(back, (std::vector<std::uint8_t>{0, 255, 0, 128}));
}

} // namespace
} // namespace render
