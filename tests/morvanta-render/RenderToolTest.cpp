// The built morvanta-render run as a user runs it, on small inputs: the real
// plugin through plugMain, Mesa's OpenGL, the machine's ffmpeg.
#include "host/Image.h"
#include "morvanta-render/FfmpegIo.h"
#include "morvanta-render/os/Subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace render {
namespace {

namespace fs = std::filesystem;

const std::string TOOL = MORVANTA_RENDER_PATH;
const std::string PORTRAIT = std::string(TEST_DATA_DIR) + "/astronaut-256.png";

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

ToolRun runTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  std::unique_ptr<Subprocess> child =
      Subprocess::start(argv, Subprocess::Stream::Null, Subprocess::Stream::Pipe, error);
  EXPECT_TRUE(child) << error;
  ToolRun run;
  if (child) {
    readAll(child->stdoutFd(), run.out);
    child->closeStdout();
    child->wait(error);
    run.code = child->exitCode();
    run.err = child->errorOutput();
  }
  return run;
}

long lineCount(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

// Every frame of a video, as 8-bit RGBA.
std::vector<std::vector<std::uint8_t>> decodeAll(const std::string& path, VideoInfo& info) {
  std::string error;
  EXPECT_TRUE(probeVideo(path, info, error)) << error;
  std::vector<std::vector<std::uint8_t>> frames;
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(path, info, error);
  EXPECT_TRUE(decoder) << error;
  std::vector<std::uint8_t> rgba;
  while (decoder && frames.size() < 1000) {
    const VideoDecoder::Read read = decoder->next(rgba, error);
    EXPECT_NE(read, VideoDecoder::Read::Failed) << error;
    if (read != VideoDecoder::Read::Frame) {
      break;
    }
    frames.push_back(rgba);
  }
  return frames;
}

double meanAbsoluteDifference(const std::vector<std::uint8_t>& a,
                              const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  }
  return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

class RenderToolTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("morvanta-render-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string out(const std::string& name) const { return (dir_ / "out" / name).string(); }
  std::vector<std::string> outputFiles() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_ / "out")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

TEST_F(RenderToolTest, StillsComeOutAtTheRequestedOrTheInputSize) {
  ToolRun run = runTool({PORTRAIT, "-o", out("small.png"), "--size", "96x64"});
  ASSERT_EQ(run.code, 0) << run.err;
  // A still shows no progress; the square picture in a wider frame is said.
  EXPECT_EQ(run.err, "morvanta-render: the 256x256 picture is placed whole in the 96x64 frame "
                     "with transparent bars left and right; --stretch fills the frame instead\n");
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

TEST_F(RenderToolTest, FailuresSayOneLineAndLeaveNoFile) {
  const std::string notVideo = (dir_ / "notes.mov").string();
  std::ofstream(notVideo) << "not a video\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
    const char* env = nullptr;
  };
  const std::vector<Case> cases = {
      {{PORTRAIT, "-o", out("a.png"), "--set", "echoXX=1"},
       2,
       "morvanta-render: unknown parameter \"echoXX\"; closest: echoX, echoY"},
      {{PORTRAIT, "-o", out("a.png"), "--set", "echoX=inf"}, 2, "\"inf\" is not a finite number"},
      {{PORTRAIT, "-o", out("a.png"), "--frames", "-1"}, 2, "--frames needs a whole number"},
      {{PORTRAIT, "-o", out("a.png"), "--set", "faceSize=-"}, 2, "\"-\" is not a number"},
      {{(dir_ / "missing.png").string(), "-o", out("a.png")}, 1, "No such file or directory"},
      {{notVideo, "-o", out("a.mp4")},
       1,
       "cannot read " + notVideo + ": moov atom not found; Invalid data found"},
      {{PORTRAIT, "-o", out("a.nosuchformat")},
       1,
       "ffmpeg cannot write " + out("a.nosuchformat") +
           ": Unable to find a suitable output format"},
      {{PORTRAIT, "-o", (dir_ / "none" / "a.png").string()}, 1, "No such file or directory"},
      {{PORTRAIT, "-o", out("a.png"), "--plugin", (dir_ / "Nothing.so").string()},
       1,
       "cannot load the plugin"},
      {{PORTRAIT, "-o", out("a.png"), "--plugin", STATE_PROBE_PATH},
       1,
       "is not the Morvanta this tool was built for: it lists"},
      {{PORTRAIT, "-o", out("a.mp4"), "--frames", "2", "--plugin", REFUSING_PLUGIN_PATH},
       1,
       "morvanta-render: the plugin failed to instantiate (the plugin logged: \"Kiv Morvanta: "
       "shader compile failed\")"},
      {{PORTRAIT, "-o", out("a.png")},
       1,
       "morvanta-render: no OpenGL 4.1 context available",
       "MESA_GL_VERSION_OVERRIDE=3.3"},
  };
  for (const Case& c : cases) {
    if (c.env) {
      ::putenv(const_cast<char*>(c.env));
    }
    const ToolRun run = runTool(c.args);
    if (c.env) {
      ::unsetenv(std::string(c.env).substr(0, std::string(c.env).find('=')).c_str());
    }
    EXPECT_EQ(run.code, c.code) << c.message << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos)
        << "expected: " << c.message << "\n     got: " << run.err;
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
    EXPECT_TRUE(outputFiles().empty()) << c.message;
  }
}

TEST_F(RenderToolTest, InterruptRemovesThePartialOutput) {
  std::string error;
  std::unique_ptr<Subprocess> child = Subprocess::start(
      {TOOL, PORTRAIT, "-o", out("long.mp4"), "--size", "32x32", "--frames", "1000000"},
      Subprocess::Stream::Null, Subprocess::Stream::Null, error);
  ASSERT_TRUE(child) << error;
  // Wait (at most a minute) until frames are being written.
  bool partial = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!partial && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const std::string& name : outputFiles()) {
      partial = partial || name.find(".long.partial-") == 0;
    }
  }
  ASSERT_TRUE(partial);
  child->sendSignal(SIGINT);
  child->wait(error);
  EXPECT_EQ(child->exitCode(), 130) << child->errorOutput();
  EXPECT_NE(child->errorOutput().find("interrupted; " + out("long.mp4") + " not written"),
            std::string::npos)
      << child->errorOutput();
  EXPECT_TRUE(outputFiles().empty());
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

} // namespace
} // namespace render
