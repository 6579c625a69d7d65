// The built morvanta-render on videos: timing, pixel shape, shapes placed and
// filled, transparency in and out, each codec, the sound, changes of size,
// interlaced and HDR inputs.
#include "host/Image.h"
#include "morvanta-render/media/FfmpegIo.h"
#include "tests/morvanta-render/ToolTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

namespace render {
namespace {

using namespace tool_test;

// The white disc's width and height through the middle of a 64x64 frame, in
// pixels.
std::pair<int, int> discExtent(const host::Image& image) {
  int across = 0;
  int down = 0;
  for (int i = 0; i < 64; ++i) {
    across += image.at(i, 32)[0] > 0.7f;
    down += image.at(32, i)[0] > 0.7f;
  }
  return {across, down};
}

TEST_F(RenderToolTest, VideoKeepsItsTimingPixelShapeAndPlaysAnywhere) {
  const std::string vfr = (dir_ / "vfr.mp4").string();
  makeClip(vfr, "testsrc2=s=64x48:r=25:d=1.2", TWO_RATES + ",format=yuv420p",
           {"-frames:v", "30", "-fps_mode", "passthrough"});
  const std::string steady = (dir_ / "steady.mkv").string();
  makeClip(steady, "testsrc2=s=64x48:r=25:d=1", "format=yuv420p");
  const std::string wide = (dir_ / "wide-pixels.mp4").string();
  makeClip(wide, "testsrc2=s=64x48:r=25:d=0.2", "setsar=2,format=yuv420p");
  const std::string three = (dir_ / "three-seconds.mp4").string();
  makeClip(three, "testsrc2=s=32x24:r=30:d=3", "format=yuv420p");
  const std::string odd = (dir_ / "odd.png").string();
  makePicture(odd, "color=gray:s=641x481,format=rgb24", "null");

  struct Case {
    std::vector<std::string> args;
    std::string note; // the one line on stderr besides progress; empty: none
    std::string size, sar, rate;
    double seconds;
    int frames;
    bool exact = false; // the frame count exactly: the last frame held for its whole time
  };
  const std::vector<Case> cases = {
      {{vfr},
       vfr + " has a variable frame rate (19.74 fps on average); rendered at a constant 25 fps, "
             "each frame repeated for as long as it is shown",
       "64x48",
       "N/A",
       "25/1",
       1.84,
       46},
      {{steady, "--fps", "50"},
       steady + " runs at 25 fps; rendered at 50 fps with frames repeated, keeping its duration",
       "64x48",
       "N/A",
       "50/1",
       1.0,
       50,
       true},
      {{steady, "--fps", "10"},
       steady + " runs at 25 fps; rendered at 10 fps with frames dropped, keeping its duration",
       "64x48",
       "N/A",
       "10/1",
       1.0,
       10,
       true},
      {{three, "--fps", "60"},
       three + " runs at 30 fps; rendered at 60 fps with frames repeated, keeping its duration",
       "32x24",
       "N/A",
       "60/1",
       3.0,
       180,
       true},
      {{three, "--fps", "50"},
       three + " runs at 30 fps; rendered at 50 fps with frames repeated, keeping its duration",
       "32x24",
       "N/A",
       "50/1",
       3.0,
       150,
       true},
      // Non-square pixels: ffprobe says N/A for square ones.
      {{wide}, "", "64x48", "2:1", "25/1", 0.2, 5},
      // 4:2:0 at every size, never 4:4:4.
      {{odd, "--frames", "2", "--fps", "10"},
       "H.264 4:2:0 needs even sides: the 641x481 frame is written as 642x482 with black at "
       "the right and bottom",
       "642x482",
       "N/A",
       "10/1",
       0.2,
       2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out("out.mp4"), "--set", "fullFrame=on"});
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(withoutProgress(run.err), c.note.empty() ? "" : "morvanta-render: " + c.note + "\n")
        << c.args[0];
    std::map<std::string, std::string> facts = probeFacts(out("out.mp4"));
    EXPECT_EQ(facts["width"] + "x" + facts["height"], c.size) << c.args[0];
    EXPECT_EQ(facts["pix_fmt"], "yuv420p") << c.args[0];
    EXPECT_EQ(facts["sample_aspect_ratio"], c.sar) << c.args[0];
    EXPECT_EQ(facts["r_frame_rate"], c.rate) << c.args[0];
    // Within one frame of the input's duration.
    const double frame = 1.0 / parseFrameRate(c.rate)->value();
    EXPECT_NEAR(std::stoi(facts["nb_read_frames"]), c.frames, c.exact ? 0 : 1)
        << c.args[0] << " " << c.rate;
    EXPECT_NEAR(std::stod(facts["duration"]), c.seconds, frame + 1e-6) << c.args[0];
    fs::remove(out("out.mp4"));
  }
  // A still taken from a variable-rate video has no rate to note.
  const ToolRun still = runTool({vfr, "-o", out("first.png")});
  ASSERT_EQ(still.code, 0) << still.err;
  EXPECT_EQ(still.err, "");
}

TEST_F(RenderToolTest, VariableRateMotionKeepsItsSpeed) {
  // The picture changes every 40 ms for a second, then every 200 ms: at 25
  // fps the output changes on every frame, then on every fifth.
  const std::string vfr = (dir_ / "vfr.mkv").string();
  makeClip(vfr, "nullsrc=s=64x48:r=25:d=1.2", NOISE + "," + TWO_RATES + ",format=yuv420p",
           {"-frames:v", "30", "-fps_mode", "passthrough", "-qp", "0"});
  const ToolRun run =
      runTool({vfr, "-o", out("out.mkv"), "--set", "fullFrame=on", "--set", "faceSize=1"});
  ASSERT_EQ(run.code, 0) << run.err;
  VideoInfo info;
  const std::vector<std::vector<std::uint8_t>> frames = decodeAll(out("out.mkv"), info);
  ASSERT_GE(frames.size(), 45u);
  std::string changes;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    changes += meanAbsoluteDifference(frames[i - 1], frames[i]) > 0.5 ? 'x' : '.';
  }
  // Fast motion for the first second; then a change into each of the five
  // slow frames, about five frames apart.
  EXPECT_EQ(changes.substr(0, 25), std::string(25, 'x')) << changes;
  EXPECT_EQ(std::count(changes.begin() + 25, changes.end(), 'x'), 4) << changes;
  EXPECT_NE(changes.find("x....x....x", 24), std::string::npos) << changes;
}

// A white disc on grey in a picture twice as high as wide, handed to the
// plugin with the settings under which it shows its whole input as it is.
TEST_F(RenderToolTest, APictureOfAnotherShapeSitsWholeAndUndistortedUnlessStretched) {
  const std::string disc = (dir_ / "disc.png").string();
  const std::string level = "'if(lte(hypot(X-24,Y-48),16),255,100)'";
  makePicture(disc, "color=black:s=48x96",
              "format=rgba,geq=r=" + level + ":g=" + level + ":b=" + level + ":a=255");
  const std::vector<std::string> passThrough = {
      "--size",       "64x64",          "--set",      "fullFrame=on",    "--set",
      "faceSize=1",   "--set",          "faceX=0.5",  "--set",           "faceY=0.5",
      "--set",        "faceAnchor=0.5", "--set",      "originalColor=1", "--set",
      "echoAmount=0", "--set",          "contrast=1", "--set",           "blackCut=0"};
  struct Case {
    bool stretch;
    std::string note;
    double widthOverHeight; // the disc's, on the output
    bool bars;
  };
  const std::vector<Case> cases = {
      {false,
       "the 48x96 picture is placed whole in the 64x64 frame with transparent bars left and "
       "right; --fill covers the frame instead",
       1.0, true},
      {true, "the 48x96 picture is stretched to the 64x64 frame (--stretch)", 2.0, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {disc, "-o", out("out.png")};
    args.insert(args.end(), passThrough.begin(), passThrough.end());
    if (c.stretch) {
      args.push_back("--stretch");
    }
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "morvanta-render: " + c.note + "\n");
    std::string error;
    const host::Image image = host::loadImage(out("out.png"), error);
    ASSERT_EQ(image.width, 64) << error;
    const auto [across, down] = discExtent(image);
    EXPECT_NEAR(static_cast<double>(across) / down, c.widthOverHeight, 0.15)
        << across << " across, " << down << " down";
    // The bars, a quarter of the frame on each side, come out black (the
    // plugin draws its window opaque); the picture's grey fills the middle.
    for (const int x : {3, 12, 51, 60}) {
      EXPECT_EQ(image.at(x, 32)[0] == 0.0f, c.bars) << x;
    }
    EXPECT_NEAR(image.at(32, 5)[0], 100.0f / 255.0f, 0.02f);
    fs::remove(out("out.png"));
  }
}

// The largest difference of alpha, and of colour where alpha is above 0,
// between two RGBA frames of one size.
std::pair<int, int> largestDifferences(const std::vector<std::uint8_t>& a,
                                       const std::vector<std::uint8_t>& b) {
  int alpha = 0, colour = 0;
  for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    alpha = std::max(alpha, std::abs(a[i + 3] - b[i + 3]));
    if (a[i + 3] > 0) {
      for (std::size_t c = 0; c < 3; ++c) {
        colour = std::max(colour, std::abs(a[i + c] - b[i + c]));
      }
    }
  }
  return {alpha, colour};
}

// A layer whose right half is transparent over a hidden white, in each way
// a VJ's clip carries alpha, renders as the same layer over black: with
// the original colour shown, no white comes through the window.
TEST_F(RenderToolTest, ATransparentInputIsSeenOverBlackNotItsHiddenColour) {
  const std::string half = "format=rgba,geq=r=255:g=255:b=255:a='if(lt(X,32),255,0)'";
  const std::string black = "format=rgba,geq=r='if(lt(X,32),255,0)':g='if(lt(X,32),255,0)':"
                            "b='if(lt(X,32),255,0)':a=255";
  const struct {
    const char* name;
    std::vector<std::string> codec; // empty: a still
  } inputs[] = {
      {"layer.png", {}},
      {"layer.webm", {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p"}}, // alpha beside the picture
      {"layer.mov", {"-c:v", "qtrle"}},                               // RGBA frames
  };
  const std::vector<std::string> shown = {"--set", "fullFrame=on", "--set", "originalColor=1"};
  for (const auto& input : inputs) {
    std::vector<host::Rgba8Image> renders;
    for (const std::string& filters : {half, black}) {
      const std::string path = (dir_ / input.name).string();
      if (input.codec.empty()) {
        makePicture(path, "color=black:s=64x64", filters);
      } else {
        std::vector<std::string> extra = input.codec;
        extra.insert(extra.end(), {"-frames:v", "2"});
        std::vector<std::string> argv = {"ffmpeg", "-v",    "error", "-y",
                                         "-f",     "lavfi", "-i",    "color=black:s=64x64:r=10",
                                         "-vf",    filters};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(path);
        std::string said;
        ASSERT_TRUE(runProgram(argv, said)) << said;
      }
      std::vector<std::string> args = {path, "-o", out("layer.png")};
      args.insert(args.end(), shown.begin(), shown.end());
      const ToolRun run = runTool(args);
      ASSERT_EQ(run.code, 0) << input.name << ": " << run.err;
      std::string error;
      renders.push_back(host::loadImageRgba8(out("layer.png"), error));
      ASSERT_EQ(renders.back().width, 64) << error;
    }
    EXPECT_EQ(largestDifferences(renders[0].rgba, renders[1].rgba), std::make_pair(0, 0))
        << input.name << " differs from the same layer over black";
  }
}

TEST_F(RenderToolTest, EachCodecWritesWhatVjHostsPlayWithItsAlpha) {
  // The PNG still of the same frame is the reference for alpha and colour.
  ToolRun run = runTool({PORTRAIT, "-o", out("still.png"), "--size", "32x32"});
  ASSERT_EQ(run.code, 0) << run.err;
  std::string error;
  const host::Rgba8Image still = host::loadImageRgba8(out("still.png"), error);
  ASSERT_EQ(still.width, 32) << error;
  struct Case {
    std::string codec; // empty: the container's default
    std::string file;
    std::string codecName;
    std::string tag;
    int alphaTolerance; // -1: no alpha stored
    int colourTolerance;
    std::string dropsAlpha = {}; // how the note names an output that stores no alpha
    std::string keepers = {};    // and what it says would keep it: only what the file could be
  };
  const std::string otherContainers = ".webm with --codec vp9, .mkv with --codec vp9, ffv1 or png, "
                                      ".mov with --codec prores, hap-alpha or png, and .apng";
  const std::string movCodecs = "--codec prores, hap-alpha, png";
  const std::vector<Case> cases = {
      {"", "h264.mp4", "h264", "avc1", -1, 0, "H.264", otherContainers},
      {"", "vp9.webm", "vp9", "[0][0][0][0]", -1, 0}, // alpha in side data ffmpeg's vp9 skips
      {"prores", "prores.mov", "prores", "ap4h", 2, 2},
      {"hap", "hap.mov", "hap", "Hap1", -1, 0, "HAP", movCodecs},
      {"hap-alpha", "hapa.mov", "hap", "Hap5", 16, 255}, // DXT5: alpha within its blocks
      {"hap-q", "hapq.mov", "hap", "HapY", -1, 0, "HAP Q", movCodecs},
      {"ffv1", "ffv1.mkv", "ffv1", "FFV1", 2, 2},
      {"png", "png.mov", "png", "png ", 2, 2},
      // Containers whose codec ffmpeg picks, without alpha.
      {"", "mpeg4.avi", "mpeg4", "FMP4", -1, 0, ".avi", otherContainers},
      {"", "anim.gif", "gif", "[0][0][0][0]", -1, 0, ".gif", otherContainers},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {PORTRAIT, "-o",       out(c.file), "--size",
                                     "32x32",  "--frames", "2"};
    if (!c.codec.empty()) {
      args.insert(args.end(), {"--codec", c.codec});
    }
    run = runTool(args);
    ASSERT_EQ(run.code, 0) << c.file << ": " << run.err;
    // Every output that drops the effect's transparent outside says so, the same way.
    const std::string note = "the render has transparent pixels, which " + c.dropsAlpha +
                             " stores as black; " + c.keepers + " keep them\n";
    EXPECT_EQ(run.err.find(c.dropsAlpha.empty() ? "transparent pixels" : note) != std::string::npos,
              !c.dropsAlpha.empty())
        << c.file << ": " << run.err;
    std::map<std::string, std::string> facts =
        streamFacts(out(c.file), "v:0", "stream=codec_name,codec_tag_string,width,height");
    EXPECT_EQ(facts["codec_name"], c.codecName) << c.file;
    EXPECT_EQ(facts["codec_tag_string"], c.tag) << c.file;
    EXPECT_EQ(facts["width"] + "x" + facts["height"], "32x32") << c.file;
    if (c.alphaTolerance >= 0) {
      VideoInfo info;
      const std::vector<std::vector<std::uint8_t>> frames = decodeAll(out(c.file), info);
      ASSERT_EQ(frames.size(), 2u) << c.file;
      const auto [alpha, colour] = largestDifferences(still.rgba, frames[0]);
      EXPECT_LE(alpha, c.alphaTolerance) << c.file;
      EXPECT_LE(colour, c.colourTolerance) << c.file;
    }
  }
  // HAP's blocks need sides that are multiples of 4: padded, and said.
  run = runTool(
      {PORTRAIT, "-o", out("odd.mov"), "--size", "30x30", "--frames", "1", "--codec", "hap-q"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("HAP Q needs sides that are multiples of 4: the 30x30 frame is written "
                         "as 32x32 with black at the right and bottom"),
            std::string::npos)
      << run.err;
  const std::map<std::string, std::string> odd =
      streamFacts(out("odd.mov"), "v:0", "stream=width,height");
  EXPECT_EQ(odd.at("width") + "x" + odd.at("height"), "32x32");
}

TEST_F(RenderToolTest, YuvOutputsLookInAPlayerAsThePngStillDoes) {
  // A player converts YUV back to RGB with the matrix and range the file is
  // tagged with, and, untagged, with BT.709 for HD and BT.601 below. Each
  // YUV output, decoded so, shows the PNG still's colours where it is opaque
  // within 3 levels.
  // (Rows bottom-up, as the tool loads pictures.)
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string size;
    std::string colorSpace; // as ffprobe names the tag; "unknown" where the container has none
  };
  const std::vector<Case> cases = {
      // A low --crf, so that what is measured is the colour, not the coding.
      {"hd.mp4", {"--crf", "10"}, "1280x720", "bt709"},
      {"hd.webm", {"--crf", "10"}, "1280x720", "bt709"},
      {"hd.mov", {"--codec", "prores"}, "1280x720", "bt709"},
      {"hd.avi", {}, "1280x720", "unknown"},
      {"sd.mp4", {"--crf", "10"}, "640x360", "smpte170m"},
      {"sd.mov", {"--codec", "prores"}, "640x360", "smpte170m"},
  };
  for (const Case& c : cases) {
    const std::string still = out(c.size + ".png");
    if (!fs::exists(still)) {
      const ToolRun run = runTool({PORTRAIT, "-o", still, "--size", c.size, "--stretch"});
      ASSERT_EQ(run.code, 0) << run.err;
    }
    std::string error;
    const host::Rgba8Image reference = host::loadImageRgba8(still, error);
    ASSERT_GT(reference.width, 0) << error;
    std::vector<std::string> args = {PORTRAIT, "-o",        out(c.file), "--size",
                                     c.size,   "--stretch", "--frames",  "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.code, 0) << c.file << ": " << run.err;
    std::map<std::string, std::string> tags = streamFacts(
        out(c.file), "v:0", "stream=color_space,color_primaries,color_transfer,color_range");
    EXPECT_EQ(tags["color_space"], c.colorSpace) << c.file;
    if (c.colorSpace != "unknown") {
      EXPECT_EQ(tags["color_primaries"], "bt709") << c.file;
      EXPECT_EQ(tags["color_transfer"], "bt709") << c.file;
      EXPECT_EQ(tags["color_range"], "tv") << c.file;
    }
    const bool hd = reference.height >= 720;
    const std::string matrix = tags["color_space"] == "bt709"       ? "bt709"
                               : tags["color_space"] == "smpte170m" ? "bt601"
                               : hd                                 ? "bt709"
                                                                    : "bt601";
    std::string decoded;
    ASSERT_TRUE(runProgram({"ffmpeg", "-v", "error", "-i", out(c.file), "-frames:v", "1", "-vf",
                            "scale=in_color_matrix=" + matrix + ":in_range=tv,format=rgba,vflip",
                            "-f", "rawvideo", "pipe:1"},
                           decoded))
        << decoded;
    ASSERT_EQ(decoded.size(), reference.rgba.size()) << c.file;
    // The median difference: 4:2:0 and lossy coding blur colour edges, a
    // wrong matrix moves every pixel.
    std::vector<int> differences[3];
    for (std::size_t i = 0; i < decoded.size(); i += 4) {
      if (reference.rgba[i + 3] != 255) {
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        differences[k].push_back(
            std::abs(static_cast<int>(static_cast<unsigned char>(decoded[i + k])) -
                     static_cast<int>(reference.rgba[i + k])));
      }
    }
    ASSERT_GT(differences[0].size(), 1000u) << c.file;
    for (int k = 0; k < 3; ++k) {
      std::vector<int>& d = differences[k];
      std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
      EXPECT_LE(d[d.size() / 2], 3) << c.file << " channel "
                                    << "RGB"[k];
    }
  }
}

TEST_F(RenderToolTest, StraightAlphaOverWhiteLooksAsTheHostCompositesThePlugin) {
  // The effect's soft edges: the plugin draws premultiplied colour, which
  // --premultiplied keeps; the default file stores it straight.
  ToolRun run = runTool({PORTRAIT, "-o", out("straight.png"), "--size", "64x64"});
  ASSERT_EQ(run.code, 0) << run.err;
  run = runTool({PORTRAIT, "-o", out("premultiplied.png"), "--size", "64x64", "--premultiplied"});
  ASSERT_EQ(run.code, 0) << run.err;
  std::string error;
  const host::Rgba8Image straight = host::loadImageRgba8(out("straight.png"), error);
  const host::Rgba8Image premultiplied = host::loadImageRgba8(out("premultiplied.png"), error);
  ASSERT_EQ(straight.rgba.size(), premultiplied.rgba.size()) << error;
  int soft = 0, transparent = 0;
  double largest = 0;
  for (std::size_t i = 0; i < straight.rgba.size(); i += 4) {
    const int a = straight.rgba[i + 3];
    ASSERT_EQ(a, premultiplied.rgba[i + 3]);
    soft += a > 0 && a < 255;
    if (a == 0) {
      ++transparent;
      // Fully transparent pixels are black.
      EXPECT_EQ(straight.rgba[i] + straight.rgba[i + 1] + straight.rgba[i + 2], 0);
    }
    for (std::size_t c = 0; c < 3; ++c) {
      // Over white: a file's straight colour as an editor blends it, and the
      // plugin's premultiplied colour as a VJ host blends it.
      const double over = straight.rgba[i + c] * a / 255.0 + 255.0 * (1 - a / 255.0);
      const double host = premultiplied.rgba[i + c] + 255.0 * (1 - a / 255.0);
      largest = std::max(largest, std::abs(over - host));
    }
  }
  EXPECT_GT(soft, 10);
  EXPECT_GT(transparent, 10);
  EXPECT_LE(largest, 1.0);
}

TEST_F(RenderToolTest, TheSoundStaysWithThePicture) {
  // Two seconds at 10 fps with a tone, the sound as AAC, and as PCM in a MOV.
  const std::string take = (dir_ / "take.mp4").string();
  const std::string pcm = (dir_ / "take.mov").string();
  std::string said;
  ASSERT_TRUE(runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc=s=16x16:r=10:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v",
                          "libx264", "-c:a", "aac", "-shortest", take},
                         said))
      << said;
  ASSERT_TRUE(runProgram(
      {"ffmpeg", "-v", "error", "-y", "-i", take, "-c:v", "copy", "-c:a", "pcm_s16le", pcm}, said))
      << said;
  struct Case {
    std::string input;
    std::vector<std::string> args;
    std::string audio; // the codec of the output's sound; empty for none
    double seconds;    // its length
  };
  // A second of picture over three of sound: the sound ends with the picture.
  const std::string longer = (dir_ / "longer.mkv").string();
  ASSERT_TRUE(
      runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=16x16:r=10:d=1",
                  "-f", "lavfi", "-i", "sine=d=3", "-c:v", "libx264", "-c:a", "pcm_s16le", longer},
                 said))
      << said;
  const std::vector<Case> cases = {
      {longer, {"-o", out("longer.mov")}, "pcm_s16le", 1.0},
      {take, {"-o", out("cut.mp4"), "--frames", "5"}, "aac", 0.5},       // copied, cut
      {take, {"-o", out("fast.webm"), "--fps", "20"}, "opus", 2.0},      // kept in step
      {pcm, {"-o", out("pcm.mp4"), "--frames", "10"}, "aac", 1.0},       // encoded for MP4
      {pcm, {"-o", out("pcm.mov"), "--frames", "10"}, "pcm_s16le", 1.0}, // copied
      {take, {"-o", out("mute.mov"), "--no-audio"}, "", 0},
      {take, {"-o", out("loop.gif")}, "", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {c.input};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.code, 0) << c.args[1] << ": " << run.err;
    EXPECT_EQ(run.err.find("the sound is cut where the picture ends") != std::string::npos,
              c.input == longer)
        << run.err;
    std::map<std::string, std::string> facts =
        streamFacts(c.args[1], "a:0", "stream=codec_name,duration");
    EXPECT_EQ(facts["codec_name"], c.audio) << c.args[1];
    if (!c.audio.empty()) {
      const double seconds = c.args[1].find(".webm") != std::string::npos
                                 ? std::stod(probeFacts(c.args[1])["duration"])
                                 : std::stod(facts["duration"]);
      EXPECT_NEAR(seconds, c.seconds, 0.06) << c.args[1];
    }
  }
}

TEST_F(RenderToolTest, AnInputThatChangesSizeKeepsEveryFrameAndSaysSo) {
  // Two clips of different sizes with sound, joined: 10 frames at 64 x 36,
  // then 10 at 32 x 24, the second starting where the first ends.
  const std::string first = (dir_ / "a.ts").string();
  const std::string second = (dir_ / "b.ts").string();
  std::string said;
  ASSERT_TRUE(
      runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=10:d=1",
                  "-f", "lavfi", "-i", "sine=d=1", "-f", "mpegts", first},
                 said))
      << said;
  ASSERT_TRUE(runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "smptebars=s=32x24:r=10:d=1", "-f", "lavfi", "-i", "sine=d=1",
                          "-output_ts_offset", "1.1", "-f", "mpegts", second},
                         said))
      << said;
  const fs::path joined = dir_ / "joined.ts";
  std::ofstream(joined, std::ios::binary) << fileBytes(first) << fileBytes(second);
  const ToolRun run = runTool({joined.string(), "-o", out("joined.mkv"), "--codec", "ffv1"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find(joined.string() +
                         " changes size (64x36, then 32x24); each picture was placed in the "
                         "64x36 frame by the same rule as the first"),
            std::string::npos)
      << run.err;
  std::map<std::string, std::string> facts = probeFacts(out("joined.mkv"));
  EXPECT_EQ(facts["width"] + "x" + facts["height"], "64x36");
  EXPECT_EQ(facts["nb_read_frames"], "20") << run.err;
  // --fill's cut cannot follow the change, and the frames there would be
  // lost: refused, naming the sizes and what follows them.
  const ToolRun filled =
      runTool({joined.string(), "-o", out("filled.mkv"), "--codec", "ffv1", "--fill"});
  EXPECT_EQ(filled.code, 1) << filled.err;
  EXPECT_NE(filled.err.find(joined.string() +
                            " changes size (64x36, then 32x24), where ffmpeg rebuilds --fill's "
                            "cut and loses the frames at each change; give --fit or --stretch"),
            std::string::npos)
      << filled.err;
  EXPECT_FALSE(fs::exists(out("filled.mkv")));
}

TEST_F(RenderToolTest, FillCoversTheFrameUndistortedCutAtTheSides) {
  // A disc in a tall picture, as a still and as a clip (ffmpeg crops that).
  const std::string disc = (dir_ / "disc.png").string();
  const std::string clip = (dir_ / "disc.mp4").string();
  const std::string level = "'if(lte(hypot(X-24,Y-48),16),255,100)'";
  makePicture(disc, "color=black:s=48x96",
              "format=rgba,geq=r=" + level + ":g=" + level + ":b=" + level + ":a=255");
  makeClip(clip, "color=black:s=48x96:d=0.2:r=10",
           "format=rgb24,geq=r=" + level + ":g=" + level + ":b=" + level,
           {"-pix_fmt", "yuv444p", "-qp", "0"});
  // The face rows count in the picture's units: half the picture's height
  // is the whole height of the frame, which shows the picture's middle half.
  const std::vector<std::string> passThrough = {
      "--size",         "64x64", "--fill",          "--set", "fullFrame=on", "--set",
      "faceSize=0.5",   "--set", "faceX=0.5",       "--set", "faceY=0.5",    "--set",
      "faceAnchor=0.5", "--set", "originalColor=1", "--set", "echoAmount=0", "--set",
      "contrast=1",     "--set", "blackCut=0"};
  for (const std::string& input : {disc, clip}) {
    std::vector<std::string> args = {input, "-o", out("out.png")};
    args.insert(args.end(), passThrough.begin(), passThrough.end());
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "morvanta-render: the 48x96 picture fills the 64x64 frame, cut at the top "
                       "and bottom (--fill)\n");
    std::string error;
    const host::Image image = host::loadImage(out("out.png"), error);
    ASSERT_EQ(image.width, 64) << error;
    const auto [across, down] = discExtent(image);
    // Undistorted: the disc is as wide as it is high; 32 of the frame's 64
    // pixels wide, as it is 32 of the picture's 48.
    EXPECT_NEAR(static_cast<double>(across) / down, 1.0, 0.15) << across << "x" << down;
    EXPECT_NEAR(across, 43, 3);
    // No bars: the picture's grey at the sides.
    for (const int x : {1, 62}) {
      EXPECT_NEAR(image.at(x, 32)[0], 100.0f / 255.0f, 0.03f) << x;
    }
    fs::remove(out("out.png"));
  }
  // A wide still, cut at the sides: its middle columns, copied no further
  // than the frame's rows (an overrun there only AddressSanitizer sees).
  const std::string wide = (dir_ / "wide.png").string();
  makePicture(wide, "color=black:s=4x2",
              "format=rgba,geq=r='40+60*X':g='40+60*X':b='40+60*X':a=255");
  std::vector<std::string> args = {wide, "-o", out("wide.png")};
  args.insert(args.end(), passThrough.begin(), passThrough.end());
  std::replace(args.begin(), args.end(), std::string("64x64"), std::string("2x2"));
  // The picture's whole height is the frame's.
  std::replace(args.begin(), args.end(), std::string("faceSize=0.5"), std::string("faceSize=1"));
  const ToolRun run = runTool(args);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "morvanta-render: the 4x2 picture fills the 2x2 frame, cut at the left and "
                     "right (--fill)\n");
  std::string error;
  const host::Image image = host::loadImage(out("wide.png"), error);
  ASSERT_EQ(image.width, 2) << error;
  for (const int y : {0, 1}) {
    EXPECT_NEAR(image.at(0, y)[0], 100.0f / 255.0f, 0.01f) << y;
    EXPECT_NEAR(image.at(1, y)[0], 160.0f / 255.0f, 0.01f) << y;
  }
}

TEST_F(RenderToolTest, TheFirstVideoFrameIsFrameZeroWhateverTheAudioStart) {
  // AAC's encoder delay: in Matroska the video starts 23 ms after the audio.
  const std::string mp4 = (dir_ / "tone.mp4").string();
  const std::string mkv = (dir_ / "tone.mkv").string();
  std::string said;
  ASSERT_TRUE(runProgram({"ffmpeg",    "-v",
                          "error",     "-y",
                          "-f",        "lavfi",
                          "-i",        "nullsrc=s=32x32:r=30:d=1",
                          "-f",        "lavfi",
                          "-i",        "sine=d=1",
                          "-vf",       NOISE + ",format=yuv420p",
                          "-c:v",      "libx264",
                          "-c:a",      "aac",
                          "-shortest", mp4},
                         said))
      << said;
  ASSERT_TRUE(runProgram({"ffmpeg", "-v", "error", "-y", "-i", mp4, "-c", "copy", mkv}, said))
      << said;
  const ToolRun run = runTool({mkv, "-o", out("out.mkv"), "--set", "fullFrame=on"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(withoutProgress(run.err), "");
  EXPECT_NE(run.err.find("frame 30 of 30,"), std::string::npos) << run.err;
  EXPECT_EQ(probeFacts(out("out.mkv"))["nb_read_frames"], "30");
  // Noise: the second frame differs from the first, which is not repeated.
  VideoInfo info;
  const std::vector<std::vector<std::uint8_t>> frames = decodeAll(out("out.mkv"), info);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_GT(meanAbsoluteDifference(frames[0], frames[1]), 0.5);
}

TEST_F(RenderToolTest, InterlacedAndHdrVideoIsMadeProgressiveAndStandardRangeSayingSo) {
  struct Case {
    const char* name;
    std::vector<std::string> encoding;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"interlaced.mkv",
       {"-flags", "+ilme+ildct", "-top", "1"},
       "is interlaced (top field first); deinterlaced with ffmpeg's bwdif"},
      {"pq.mkv",
       {"-pix_fmt", "yuv420p10le", "-color_trc", "smpte2084", "-color_primaries", "bt2020",
        "-colorspace", "bt2020nc"},
       "is HDR (PQ); tone-mapped to standard range"},
      {"hlg.mkv",
       {"-pix_fmt", "yuv420p10le", "-color_trc", "arib-std-b67", "-color_primaries", "bt2020",
        "-colorspace", "bt2020nc"},
       "is HDR (HLG); tone-mapped to standard range"},
  };
  for (const Case& c : cases) {
    const std::string input = (dir_ / c.name).string();
    makeClip(input, "testsrc2=s=32x32:r=10:d=0.4", "null", c.encoding);
    const ToolRun run = runTool({input, "-o", out("out.mkv"), "--set", "fullFrame=on"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(withoutProgress(run.err), "morvanta-render: " + input + " " + c.note + "\n");
    // One frame for each frame, not for each field.
    EXPECT_EQ(probeFacts(out("out.mkv"))["nb_read_frames"], "4") << c.name;
  }
}

} // namespace
} // namespace render
