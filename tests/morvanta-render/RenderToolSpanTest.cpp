// The built morvanta-render on parts of an input and numbered pictures: a span
// of a clip with its sound, a still of the frame at a time, image sequences
// in and out, names with a '%' in them.
#include "host/Image.h"
#include "morvanta-render/media/FfmpegIo.h"
#include "tests/morvanta-render/ToolTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace render {
namespace {

using namespace tool_test;

// 3 s at 10 fps whose frame n is grey 16 + 5n, with sound, stored lossless.
std::string numberedClip(const fs::path& dir) {
  const std::string clip = (dir / "numbered.mkv").string();
  EXPECT_TRUE(ffmpeg(
      {"-f", "lavfi", "-i", "color=black:s=32x32:r=10:d=3,geq=lum='16+5*N':cb=128:cr=128", "-f",
       "lavfi", "-i", "sine=duration=3", "-c:v", "libx264", "-qp", "0", "-c:a", "aac", clip}));
  return clip;
}

// Frame `n` of `clip` as a PNG of its own, as ffmpeg decodes it.
std::string frameOf(const std::string& clip, int n, const fs::path& dir) {
  const std::string path = (dir / ("frame" + std::to_string(n) + ".png")).string();
  EXPECT_TRUE(ffmpeg({"-i", clip, "-vf", "select=eq(n\\," + std::to_string(n) + ")", "-frames:v",
                      "1", "-update", "1", path}));
  return path;
}

// The mean difference of two PNGs' pixels.
double pngDifference(const std::string& a, const std::string& b) {
  std::string error;
  const host::Rgba8Image left = host::loadImageRgba8(a, error);
  EXPECT_GT(left.width, 0) << error;
  const host::Rgba8Image right = host::loadImageRgba8(b, error);
  EXPECT_GT(right.width, 0) << error;
  return meanAbsoluteDifference(left.rgba, right.rgba);
}

TEST_F(RenderToolTest, ASpanOfAClipIsItsFramesWithItsSound) {
  const std::string clip = numberedClip(dir_);
  // The span's first frame is the render of the clip's frame 10, alone.
  for (const int n : {10, 11}) {
    const ToolRun run =
        runTool({frameOf(clip, n, dir_), "-o", out("ref" + std::to_string(n) + ".mkv"), "--codec",
                 "ffv1", "--frames", "1"});
    ASSERT_EQ(run.code, 0) << run.err;
  }
  const ToolRun run = runTool(
      {clip, "-o", out("span.mkv"), "--codec", "ffv1", "--start", "0:01", "--duration", "0.5"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The progress counts the span's frames.
  EXPECT_NE(run.err.find("morvanta-render: frame 5 of 5, "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("frame 6"), std::string::npos) << run.err;
  VideoInfo info;
  const std::vector<std::vector<std::uint8_t>> frames = decodeAll(out("span.mkv"), info);
  ASSERT_EQ(frames.size(), 5u);
  VideoInfo ref;
  const std::vector<std::uint8_t> ten = decodeAll(out("ref10.mkv"), ref).at(0);
  const std::vector<std::uint8_t> eleven = decodeAll(out("ref11.mkv"), ref).at(0);
  const double same = meanAbsoluteDifference(frames[0], ten);
  const double next = meanAbsoluteDifference(frames[0], eleven);
  EXPECT_LT(same, 0.2) << "frame 10 differs by " << same;
  EXPECT_GT(next, 0.5) << "frame 11 differs by " << next;
  // The sound is the span's: from its start, as long as its frames.
  ASSERT_TRUE(info.hasAudio);
  EXPECT_NEAR(info.audioDuration > 0 ? info.audioDuration : info.duration, 0.5, 0.1);
}

TEST_F(RenderToolTest, AStillFromAVideoIsTheFrameAtStart) {
  const std::string clip = numberedClip(dir_);
  struct Case {
    std::vector<std::string> options;
    int frame; // the clip's frame the still shows
  };
  const Case cases[] = {{{}, 0}, {{"--start", "1.2"}, 12}, {{"--start", "0:02.95"}, 29}};
  for (const Case& c : cases) {
    const std::string reference = out("ref" + std::to_string(c.frame) + ".png");
    ToolRun run = runTool({frameOf(clip, c.frame, dir_), "-o", reference});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> args = {clip, "-o", out("still.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    run = runTool(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "") << "a still says nothing of its frame";
    EXPECT_LT(pngDifference(out("still.png"), reference), 0.2) << "frame " << c.frame;
    // Not the frame before it: the grey steps by 5 a frame.
    if (c.frame > 0) {
      const std::string before = out("before.png");
      ASSERT_EQ(runTool({frameOf(clip, c.frame - 1, dir_), "-o", before}).code, 0);
      EXPECT_GT(pngDifference(out("still.png"), before), 0.5) << "frame " << c.frame;
    }
  }
}

TEST_F(RenderToolTest, ImageSequencesAreReadAtTheirRateAndWrittenAPictureAFrame) {
  // Four pictures numbered from 1001, as an editor exports them, each greyer.
  fs::create_directory(dir_ / "shots");
  for (int i = 0; i < 4; ++i) {
    makePicture((dir_ / "shots" / ("shot_100" + std::to_string(i + 1) + ".png")).string(),
                "color=gray:s=32x32", "geq=lum=" + std::to_string(40 + 50 * i) + ":cb=128:cr=128");
  }
  ToolRun run = runTool({(dir_ / "shots" / "shot_%04d.png").string(), "-o", out("shots.mkv"),
                         "--codec", "ffv1", "--fps", "12"});
  ASSERT_EQ(run.code, 0) << run.err;
  std::map<std::string, std::string> facts = probeFacts(out("shots.mkv"));
  EXPECT_EQ(facts["nb_read_frames"], "4");
  EXPECT_EQ(facts["r_frame_rate"], "12/1");
  VideoInfo info;
  const std::vector<std::vector<std::uint8_t>> frames = decodeAll(out("shots.mkv"), info);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_GT(meanAbsoluteDifference(frames[0], frames[3]), 5.0) << "each picture is a frame";

  // Out: one picture a frame, numbered from 1, alpha kept; nothing else left.
  fs::remove(out("shots.mkv"));
  const std::string clip = numberedClip(dir_);
  run = runTool({clip, "-o", out("f_%03d.png"), "--duration", "0.3"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("morvanta-render: frame 3 of 3, "), std::string::npos) << run.err;
  std::vector<std::string> names = outputFiles();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".f_%03d.png.take", "f_001.png", "f_002.png", "f_003.png"}));
  std::string error;
  const host::Image first = host::loadImage(out("f_001.png"), error);
  ASSERT_EQ(first.width, 32) << error;
  EXPECT_EQ(first.at(0, 0)[3], 0.0f) << "the effect's outside stays transparent";
  EXPECT_EQ(first.at(16, 16)[3], 1.0f);
  // A shorter take replaces the earlier one whole; other files stay, those
  // the pattern names too.
  std::ofstream(out("notes.txt")) << "mine\n";
  std::ofstream(out("f_000.png")) << "mine\n";
  std::ofstream(out("f_12345.png")) << "mine\n";
  run = runTool({clip, "-o", out("f_%03d.png"), "--duration", "0.2"});
  ASSERT_EQ(run.code, 0) << run.err;
  names = outputFiles();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".f_%03d.png.take", "f_000.png", "f_001.png",
                                             "f_002.png", "f_12345.png", "notes.txt"}));
  // ffmpeg writes the other still formats, alpha kept.
  for (const char* pattern : {"t_%02d.tif", "e_%02d.exr"}) {
    run = runTool({clip, "-o", out(pattern), "--duration", "0.2"});
    ASSERT_EQ(run.code, 0) << pattern << ": " << run.err;
    const std::string second = out(std::string(pattern).replace(2, 4, "02"));
    std::string said;
    ASSERT_TRUE(runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=pix_fmt", "-of",
                            "default=noprint_wrappers=1:nokey=1", second},
                           said))
        << pattern << ": " << said;
    EXPECT_NE(said.find('a'), std::string::npos) << pattern << ": " << said; // rgba, gbrapf32le
  }
}

TEST_F(RenderToolTest, NamesWithAPercentKeepTheirPlainMeaning) {
  // An existing picture is that picture, '%' and all, even where ffmpeg reads it.
  ASSERT_TRUE(ffmpeg({"-i", PORTRAIT, (dir_ / "plain.tif").string()}));
  fs::copy_file(dir_ / "plain.tif", dir_ / "take%03d.tif");
  ToolRun run =
      runTool({(dir_ / "take%03d.tif").string(), "-o", out("take.png"), "--size", "64x64"});
  ASSERT_EQ(run.code, 0) << run.err;
  run = runTool({(dir_ / "plain.tif").string(), "-o", out("plain.png"), "--size", "64x64"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(fileBytes(out("take.png")), fileBytes(out("plain.png")));
  // A video OUTPUT is one file of the name given.
  run = runTool({PORTRAIT, "-o", out("clip_%03d.mp4"), "--size", "16x16", "--frames", "2"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(probeFacts(out("clip_%03d.mp4"))["nb_read_frames"], "2");
  EXPECT_EQ(outputFiles().size(), 3u);
}

} // namespace
} // namespace render
