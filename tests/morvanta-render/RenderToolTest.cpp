// The built morvanta-render run as a user runs it, on small inputs: the real
// plugin through plugMain, Mesa's OpenGL, the machine's ffmpeg. Here: stills
// and clips in and out, the parameters, the listing and the version.
#include "host/Image.h"
#include "morvanta-render/media/FfmpegIo.h"
#include "params/ParamTable.h"
#include "tests/morvanta-render/ToolTest.h"
#include "tests/support/ExifStills.h"
#include "tests/support/JpegFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace render {
namespace {

using namespace tool_test;

TEST_F(RenderToolTest, StillsComeOutAtTheRequestedOrTheInputSize) {
  ToolRun run = runTool({PORTRAIT, "-o", out("small.png"), "--size", "96x64"});
  ASSERT_EQ(run.code, 0) << run.err;
  // A still shows no progress; the square picture in a wider frame is said.
  EXPECT_EQ(run.err, "morvanta-render: the 256x256 picture is placed whole in the 96x64 frame "
                     "with transparent bars left and right; --fill covers the frame instead\n");
  std::string error;
  host::Image image = host::loadImage(out("small.png"), error);
  ASSERT_EQ(image.width, 96) << error;
  ASSERT_EQ(image.height, 64);
  // Default parameters: the face inside the window, transparent black around.
  EXPECT_EQ(image.at(0, 0)[3], 0.0f);
  EXPECT_EQ(image.at(95, 63)[3], 0.0f);
  EXPECT_EQ(image.at(48, 32)[3], 1.0f);

  run = runTool({PORTRAIT, "-o", out("same.JPG")});
  ASSERT_EQ(run.code, 0) << run.err;
  image = host::loadImage(out("same.JPG"), error);
  EXPECT_EQ(image.width, 256) << error;
  EXPECT_EQ(image.height, 256);
  EXPECT_EQ(outputFiles().size(), 2u);
}

TEST_F(RenderToolTest, StillBecomesAClipWithTheParameterSwept) {
  const ToolRun run = runTool({PORTRAIT, "-o", out("sweep.mp4"), "--size", "64x48", "--frames", "5",
                               "--fps", "10", "--animate", "echoX=-1:1", "--set", "echoSmear=0"});
  ASSERT_EQ(run.code, 0) << run.err;
  // stderr is a pipe here: plain progress lines, no carriage returns.
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("morvanta-render: frame 5 of 5, "), std::string::npos) << run.err;

  VideoInfo info;
  const std::vector<std::vector<std::uint8_t>> frames = decodeAll(out("sweep.mp4"), info);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_EQ(info.fps.num, 10);
  ASSERT_EQ(frames.size(), 5u);
  // The echo moves from the far left to the far right.
  EXPECT_GT(meanAbsoluteDifference(frames.front(), frames.back()), 1.0);
}

TEST_F(RenderToolTest, VideoInputGivesOneFramePerFrameOrAStill) {
  // A four-frame video of the portrait, the level rising each frame.
  std::string error;
  const host::Rgba8Image portrait = host::loadImageRgba8(PORTRAIT, error);
  ASSERT_GT(portrait.width, 0) << error;
  const std::string input = (dir_ / "take.mkv").string();
  {
    std::unique_ptr<VideoEncoder> encoder = VideoEncoder::open(
        input, {MediaKind::Video, portrait.width, portrait.height, FrameRate{25, 1}, {}}, error);
    ASSERT_TRUE(encoder) << error;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(encoder->write(portrait.rgba, error)) << error;
    }
    ASSERT_TRUE(encoder->finish(error)) << error;
  }

  ToolRun run = runTool({input, "-o", out("all.mp4"), "--size", "64x64"});
  ASSERT_EQ(run.code, 0) << run.err;
  VideoInfo info;
  EXPECT_EQ(decodeAll(out("all.mp4"), info).size(), 4u);
  EXPECT_EQ(info.fps.num, 25);

  run = runTool({input, "-o", out("two.avi"), "--size", "32x32", "--frames", "2"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(decodeAll(out("two.avi"), info).size(), 2u);

  run = runTool({input, "-o", out("first.png")});
  ASSERT_EQ(run.code, 0) << run.err;

  const host::Image first = host::loadImage(out("first.png"), error);
  EXPECT_EQ(first.width, 256) << error;
}

TEST_F(RenderToolTest, OutOfRangeValuesAreClampedAsThePluginClampsThem) {
  const ToolRun over = runTool({PORTRAIT, "-o", out("over.png"), "--size", "64x64", "--set",
                                "Echo Scale=5", "--set", "flipFace=on"});
  ASSERT_EQ(over.code, 0) << over.err;
  EXPECT_EQ(over.err,
            "morvanta-render: warning: Echo Scale = 5 is outside its range 0.3..3; clamped to 3\n");
  const ToolRun edge = runTool({PORTRAIT, "-o", out("edge.png"), "--size", "64x64", "--set",
                                "echoScale=3", "--set", "flipFace=1"});
  ASSERT_EQ(edge.code, 0) << edge.err;
  std::ifstream a(out("over.png"), std::ios::binary), b(out("edge.png"), std::ios::binary);
  const std::string bytesA((std::istreambuf_iterator<char>(a)), {});
  const std::string bytesB((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(bytesA, bytesB);
}

// Writes a 64 x 64 CMYK JPEG of stripes as Photoshop does (inverted inks,
// Adobe marker).
void writeCmykJpeg(const std::string& path) {
  std::vector<unsigned char> rows(64 * 64 * 4);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] = static_cast<unsigned char>((i % 256 / 32) % 2 == 0 ? 40 : 230);
  }
  ASSERT_TRUE(support::writeJpeg(path, {64, 64, 4, true, rows}));
}

TEST_F(RenderToolTest, StillsInAnyFormatAreStills) {
  // Made from the portrait; "picture" is a TIFF without an extension, told
  // by its content.
  for (const char* name : {"a.tif", "a.bmp", "a.webp"}) {
    ASSERT_TRUE(ffmpeg({"-i", PORTRAIT, (dir_ / name).string()}));
  }
  fs::copy_file(dir_ / "a.tif", dir_ / "picture");
  writeCmykJpeg((dir_ / "cmyk.jpg").string());
  for (const char* name : {"a.tif", "a.bmp", "a.webp", "picture", "cmyk.jpg"}) {
    const ToolRun run = runTool({(dir_ / name).string(), "-o", out("clip.mp4"), "--size", "32x32",
                                 "--frames", "3", "--animate", "echoX=-1:1"});
    ASSERT_EQ(run.code, 0) << name << ": " << run.err;
    VideoInfo info;
    const std::vector<std::vector<std::uint8_t>> frames = decodeAll(out("clip.mp4"), info);
    ASSERT_EQ(frames.size(), 3u) << name;
    // The echo moves across the picture: the still was read, not black.
    EXPECT_GT(meanAbsoluteDifference(frames.front(), frames.back()), 1.0) << name;
  }
  // At its own size as a still output.
  const ToolRun run = runTool({(dir_ / "a.webp").string(), "-o", out("still.png")});
  ASSERT_EQ(run.code, 0) << run.err;
  std::string error;
  EXPECT_EQ(host::loadImage(out("still.png"), error).width, 256) << error;
}

TEST_F(RenderToolTest, FileNamesReachFfmpegAsFiles) {
  // Without "file:", ffmpeg takes "ab:" for a protocol.
  ToolRun run = runTool({PORTRAIT, "-o", out("ab:cd.mp4"), "--size", "16x16", "--frames", "2"});
  ASSERT_EQ(run.code, 0) << run.err;
  run = runTool({out("ab:cd.mp4"), "-o", out("frame.png")});
  ASSERT_EQ(run.code, 0) << run.err;
  std::string error;
  EXPECT_EQ(host::loadImage(out("frame.png"), error).width, 16) << error;
}

TEST_F(RenderToolTest, AnOutputNameAsLongAsTheFolderTakesIsWritten) {
  // 249 characters: the temporary name beside it must fit in 255 too.
  for (const std::string ext : {".png", ".mp4"}) {
    const std::string name = std::string(249 - ext.size(), 'n') + ext;
    const ToolRun run = runTool({PORTRAIT, "-o", out(name), "--size", "16x16", "--frames", "1"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(out(name))) << run.err;
  }
  EXPECT_EQ(outputFiles().size(), 2u);
}

TEST_F(RenderToolTest, ValuesBeyondTheFloatRangeAreClampedWithTheWarning) {
  struct Case {
    const char* huge;
    const char* edge;
    const char* warning;
  };
  const Case cases[] = {
      {"echoScale=1e40", "echoScale=3",
       "echoScale = 1e+40 is outside its range 0.3..3; clamped to 3"},
      {"echoScale=-1e40", "echoScale=0.3",
       "echoScale = -1e+40 is outside its range 0.3..3; clamped to 0.3"},
  };
  for (const Case& c : cases) {
    const ToolRun huge =
        runTool({PORTRAIT, "-o", out("huge.png"), "--size", "64x64", "--set", c.huge});
    ASSERT_EQ(huge.code, 0) << huge.err;
    EXPECT_EQ(huge.err, std::string("morvanta-render: warning: ") + c.warning + "\n");
    const ToolRun edge =
        runTool({PORTRAIT, "-o", out("edge.png"), "--size", "64x64", "--set", c.edge});
    ASSERT_EQ(edge.code, 0) << edge.err;
    EXPECT_EQ(fileBytes(out("huge.png")), fileBytes(out("edge.png"))) << c.huge;
  }
}

TEST_F(RenderToolTest, VersionIsTheProjects) {
  const ToolRun run = runTool({"--version"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "morvanta-render " PROJECT_VERSION_TEXT "\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(RenderToolTest, ListParamsShowsTheTableAsAHostReadsIt) {
  const ToolRun run = runTool({"--list-params"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // Columns are separated by two or more spaces; names have single ones.
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t end = line.find("  ", at);
      fields.push_back(line.substr(at, end == std::string::npos ? end : end - at));
      if (end == std::string::npos) {
        break;
      }
      at = line.find_first_not_of(' ', end);
    }
    rows.push_back(fields);
  }
  ASSERT_EQ(rows.size(), 50u) << run.out;
  // A plugin named without a folder is the file in the working folder, not
  // one the system's loader searches for.
  const ToolRun bare = runCommand({"env", "-C", fs::path(TOOL).parent_path().string(), TOOL,
                                   "--list-params", "--plugin", "Morvanta.so"});
  EXPECT_EQ(bare.code, 0) << bare.err;
  EXPECT_EQ(bare.out, run.out);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"index", "host name", "uniform name", "type",
                                               "default", "range", "group"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"0", "Echo Position X", "echoX", "standard (10)",
                                               "0.6", "-1..1", "Echo"}));
  EXPECT_EQ(rows[7], (std::vector<std::string>{"6", "Echo Color_green", "echoColor", "green (3)",
                                               "0.82", "0..1", "Echo"}));
  EXPECT_EQ(rows[9][3], "alpha (203)");
  EXPECT_EQ(rows[41], (std::vector<std::string>{"40", "Frame", "showFrame", "boolean (0)", "1",
                                                "0..1", "Frame"}));
  EXPECT_EQ(rows[46], (std::vector<std::string>{"45", "Frame Thickness", "frameThickness",
                                                "standard (10)", "0.006", "0..0.04", "Frame"}));
}

TEST_F(RenderToolTest, StillsAreWrittenInTheFormatTheirNameSaysWithAlpha) {
  struct Case {
    const char* file;
    const char* codec;
    const char* pixelFormat;
  };
  for (const Case& c : {Case{"a.tif", "tiff", "rgba"}, Case{"a.TIFF", "tiff", "rgba"},
                        Case{"a.bmp", "bmp", "bgra"}, Case{"a.webp", "webp", "yuva420p"}}) {
    const ToolRun run = runTool({PORTRAIT, "-o", out(c.file), "--size", "24x16"});
    ASSERT_EQ(run.code, 0) << c.file << ": " << run.err;
    const std::map<std::string, std::string> facts =
        streamFacts(out(c.file), "v:0", "stream=codec_name,pix_fmt,width,height");
    EXPECT_EQ(facts.at("codec_name"), c.codec) << c.file;
    EXPECT_EQ(facts.at("pix_fmt"), c.pixelFormat) << c.file;
    EXPECT_EQ(facts.at("width") + "x" + facts.at("height"), "24x16") << c.file;
  }
}

TEST_F(RenderToolTest, FaceRowsAtTheirDefaultsCountInThePicture) {
  // With bars, the face rows count in the picture's units whether given or
  // left at their defaults: naming the defaults changes nothing.
  std::vector<std::string> defaults;
  for (const char* name : {"faceX", "faceY", "faceSize"}) {
    char value[32];
    std::snprintf(
        value, sizeof value, "%.9g",
        static_cast<double>(morvanta::PARAM_SPECS[morvanta::findParamIndex(name)].defaultValue));
    defaults.insert(defaults.end(), {"--set", std::string(name) + "=" + value});
  }
  const struct {
    const char* size;
    const char* bars;
  } cases[] = {{"96x48", "bars left and right"}, {"48x96", "bars above and below"}};
  for (const auto& c : cases) {
    const ToolRun plain = runTool({PORTRAIT, "-o", out("plain.png"), "--size", c.size});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err,
              std::string("morvanta-render: the 256x256 picture is placed whole in the ") + c.size +
                  " frame with transparent " + c.bars + "; --fill covers the frame instead\n");
    std::vector<std::string> args = {PORTRAIT, "-o", out("named.png"), "--size", c.size};
    args.insert(args.end(), defaults.begin(), defaults.end());
    const ToolRun named = runTool(args);
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_TRUE(fileBytes(out("plain.png")) == fileBytes(out("named.png"))) << c.size;
  }
}

TEST_F(RenderToolTest, AStillIsTurnedAsItsExifOrientationSays) {
  // Stored 40 x 24, as a camera held on its side stores it, in each container
  // that carries the tag.
  const struct {
    const char* name;
    int orientation;
    int width;
    int height;
  } cases[] = {
      {"o1.jpg", 1, 40, 24}, {"o3.jpg", 3, 40, 24},  {"o6.jpg", 6, 24, 40}, {"o8.jpg", 8, 24, 40},
      {"o6.png", 6, 24, 40}, {"o8.webp", 8, 24, 40}, {"o6.tif", 6, 24, 40}, {"o5.tif", 5, 24, 40},
  };
  for (const auto& c : cases) {
    const std::string input = (dir_ / c.name).string();
    if (fs::path(c.name).extension() == ".tif") {
      // The tag in the TIFF's own directory; one file of each byte order.
      const bool bigEndian = c.orientation == 5;
      std::ofstream(input, std::ios::binary) << support::tiffFile(40, 24, c.orientation, bigEndian);
    } else {
      makePicture(input, "color=white:s=40x24", "drawbox=y=12:w=40:h=12:color=black:t=fill");
      ASSERT_TRUE(support::addExifOrientation(input, 40, 24, c.orientation)) << c.name;
    }
    const ToolRun run = runTool({input, "-o", out("seen.png")});
    ASSERT_EQ(run.code, 0) << c.name << run.err;
    std::string error;
    const host::Image image = host::loadImage(out("seen.png"), error);
    EXPECT_EQ(image.width, c.width) << c.name << error;
    EXPECT_EQ(image.height, c.height) << c.name;
  }
}

TEST_F(RenderToolTest, AnHdrStillIsToneMappedSayingSo) {
  // JPEG XL is a still format that can carry an HDR transfer.
  const std::string input = (dir_ / "pq.jxl").string();
  std::string made;
  ASSERT_TRUE(runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=32x32",
                          "-frames:v", "1", "-color_trc", "smpte2084", "-color_primaries", "bt2020",
                          "-colorspace", "bt2020nc", input},
                         made))
      << made;
  const ToolRun run = runTool({input, "-o", out("seen.png"), "--set", "fullFrame=on"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(withoutProgress(run.err),
            "morvanta-render: " + input + " is HDR (PQ); tone-mapped to standard range\n");
}

} // namespace
} // namespace render
