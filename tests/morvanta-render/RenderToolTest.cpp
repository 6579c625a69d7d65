// The built morvanta-render run as a user runs it, on small inputs: the real
// plugin through plugMain, Mesa's OpenGL, the machine's ffmpeg.
#include "host/Image.h"
#include "morvanta-render/FfmpegIo.h"
#include "morvanta-render/os/Subprocess.h"
#include "params/ParamTable.h"
#include "tests/morvanta-render/ScratchFolderTest.h"
#include "tests/support/ExifStills.h"
#include "tests/support/JpegFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <zlib.h>

extern char** environ;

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

ToolRun runCommand(const std::vector<std::string>& argv) {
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

ToolRun runTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv);
}

long lineCount(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

// The lines of `text` that are not progress lines.
std::vector<std::string> messageLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("morvanta-render: frame ", 0) != 0) {
      lines.push_back(line);
    }
  }
  return lines;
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

// Runs ffmpeg to make a fixture; true when it succeeded.
bool ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  std::unique_ptr<Subprocess> child =
      Subprocess::start(argv, Subprocess::Stream::Null, Subprocess::Stream::Null, error);
  const bool ok = child && child->wait(error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RenderToolTest : public ScratchFolderTest {
protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    fs::create_directories(dir_ / "out");
  }

  std::string out(const std::string& name) const { return (dir_ / "out" / name).string(); }
  std::vector<std::string> outputFiles() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_ / "out")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Whether the hidden partial file of output `stem` shows up, that is
  // frames are being written (ffmpeg makes it once its input, the tool's
  // frames, has begun), within a minute.
  bool partialAppears(const std::string& stem) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : outputFiles()) {
        if (name.find("." + stem + ".partial-") == 0) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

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

TEST_F(RenderToolTest, FailuresSayOneLineAndLeaveNoFile) {
  const std::string notVideo = (dir_ / "notes.mov").string();
  std::ofstream(notVideo) << "not a video\n";
  fs::create_directory(dir_ / "d.png");
  const std::string portrait = fileBytes(PORTRAIT);
  std::ofstream(dir_ / "half.png", std::ios::binary) << portrait.substr(0, portrait.size() / 2);
  std::ofstream(dir_ / "empty.tif").close();
  const std::string clip = (dir_ / "clip.mkv").string();
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=red:s=16x16:r=10:d=0.5", clip}));
  fs::copy_file(PORTRAIT, dir_ / "gap_0001.png");
  fs::copy_file(PORTRAIT, dir_ / "gap_0003.png");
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
      {{(dir_ / "d.png").string(), "-o", out("a.png")},
       1,
       "morvanta-render: " + (dir_ / "d.png").string() +
           " is a directory, not a picture or a video"},
      {{(dir_ / "half.png").string(), "-o", out("a.png")},
       1,
       "half.png: the file is truncated (it ends before its picture does)"},
      {{(dir_ / "empty.tif").string(), "-o", out("a.png")}, 1, "empty.tif: the file is empty"},
      {{PORTRAIT, "-o", out("a.png"), "--set", "unknownParam=1"},
       2,
       "morvanta-render: unknown parameter \"unknownParam\"; morvanta-render --list-params shows "
       "them all"},
      {{PORTRAIT, "-o", out("a.png"), "-o", out("b.png")}, 2, "-o given twice"},
      {{PORTRAIT, "-o", out("a.png"), "--sise", "8x8"},
       2,
       "morvanta-render: unknown option --sise; did you mean --size?"},
      // Only files are read, and nothing runs before that is said.
      {{"https://example.com/take.mp4", "-o", out("a.mp4")},
       2,
       "morvanta-render: not a file: https://example.com/take.mp4;"},
      {{"-", "-o", out("a.mp4")}, 2, "morvanta-render: INPUT \"-\" (standard input) is not read"},
      // What the input cannot give, said before anything is read for the
      // face rows: a usage error wins over a track file that is missing.
      {{clip, "-o", out("a.mp4"), "--start", "0:02"},
       2,
       "morvanta-render: --start 0:02 is past the end of " + clip + " (0:00.500)"},
      {{PORTRAIT, "-o", out("a.mp4"), "--start", "1", "--face-track",
        (dir_ / "missing.csv").string()},
       2,
       "morvanta-render: --start needs a video INPUT; " + PORTRAIT + " is a still"},
      {{(dir_ / "gap_%04d.png").string(), "-o", out("a.mp4")},
       2,
       "morvanta-render: gap_0002.png is missing between gap_0001.png and gap_0003.png"},
      {{(dir_ / "none_%04d.png").string(), "-o", out("a.mp4")},
       2,
       "morvanta-render: no file matches none_%04d.png in"},
      // No name could carry a number that wide, in or out.
      {{(dir_ / "wide_%0100d.png").string(), "-o", out("a.mp4")},
       2,
       "morvanta-render: %0100d in " + (dir_ / "wide_%0100d.png").string() +
           " asks for 100 digits; a picture's number has at most 18"},
      {{PORTRAIT, "-o", out("a_%0100d.png")},
       2,
       "morvanta-render: %0100d in " + out("a_%0100d.png") +
           " asks for 100 digits; a picture's number has at most 18"},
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

TEST_F(RenderToolTest, AnOutputThatIsTheInputIsRefusedHoweverItIsSpelled) {
  const fs::path input = dir_ / "in.png";
  fs::copy_file(PORTRAIT, input);
  fs::create_symlink(input, dir_ / "link.png");
  fs::create_hard_link(input, dir_ / "hard.png");
  const fs::path video = dir_ / "v.mkv";
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=red:s=16x16:d=0.2", "-r", "10", video.string()}));
  const std::string before = fileBytes(input);
  const std::string videoBefore = fileBytes(video);
  struct Case {
    fs::path input;
    fs::path output;
  };
  const Case cases[] = {
      {input, input},
      {input, fs::relative(input)},
      {input, dir_ / "." / "in.png"},
      {input, dir_ / "out" / ".." / "in.png"},
      {input, dir_ / "link.png"},
      {dir_ / "link.png", input},
      {dir_ / "hard.png", input},
      {video, video},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool({c.input.string(), "-o", c.output.string()});
    EXPECT_EQ(run.code, 2) << c.output << "\n" << run.err;
    EXPECT_NE(run.err.find("is the same file as INPUT"), std::string::npos) << run.err;
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
  }
  EXPECT_EQ(fileBytes(input), before);
  EXPECT_EQ(fileBytes(video), videoBefore);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
  EXPECT_EQ(fs::hard_link_count(input), 2u);
}

TEST_F(RenderToolTest, AFaceLogOrTrackThatIsTheInputOrTheOutputIsRefusedBeforeAnythingRuns) {
  const fs::path video = dir_ / "in.mkv";
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=red:s=16x16:d=0.5", "-r", "10", video.string()}));
  const std::string before = fileBytes(video);
  const fs::path output = dir_ / "out" / "o.mp4";
  fs::create_symlink(video, dir_ / "link.mkv");
  fs::create_symlink(output, dir_ / "later.mp4"); // points where OUTPUT will be
  struct Case {
    std::string option;
    fs::path path;
    std::string role;
  };
  const std::vector<Case> cases = {
      {"--face-log", video, "INPUT"},
      {"--face-log", fs::relative(video), "INPUT"},
      {"--face-log", dir_ / "." / "in.mkv", "INPUT"},
      {"--face-log", dir_ / "link.mkv", "INPUT"},
      {"--face-log", output, "OUTPUT"}, // not there yet
      {"--face-log", dir_ / "out" / ".." / "out" / "o.mp4", "OUTPUT"},
      {"--face-log", dir_ / "later.mp4", "OUTPUT"},
      {"--face-track", video, "INPUT"},
      {"--face-track", dir_ / "later.mp4", "OUTPUT"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(
        {video.string(), "-o", output.string(), "--frames", "5", c.option, c.path.string()});
    EXPECT_EQ(run.code, 2) << c.option << " " << c.path << "\n" << run.err;
    EXPECT_NE(run.err.find(c.option + " " + c.path.string() + " is the same file as " + c.role),
              std::string::npos)
        << run.err;
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
    EXPECT_EQ(fileBytes(video), before);
    EXPECT_TRUE(outputFiles().empty());
  }
  // A log that cannot be written is found out before the render, as OUTPUT's folder is.
  const std::string nowhere = (dir_ / "nodir" / "face.csv").string();
  ToolRun run = runTool({video.string(), "-o", output.string(), "--face-log", nowhere});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err, "morvanta-render: cannot write the face log " + nowhere + ": directory " +
                         (dir_ / "nodir").string() + ": No such file or directory\n");
  run = runTool({video.string(), "-o", output.string(), "--face-log", (dir_ / "out").string()});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err, "morvanta-render: --face-log " + (dir_ / "out").string() +
                         " is a directory; give a file name to write\n");
  EXPECT_TRUE(outputFiles().empty());
}

TEST_F(RenderToolTest, ExistingOutputsAreWrittenThroughOrRefusedBeforeRendering) {
  // Read-only: refused, neither replaced nor given other permissions.
  const fs::path readOnly = dir_ / "ro.png";
  std::ofstream(readOnly) << "keep";
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ToolRun run = runTool({PORTRAIT, "-o", readOnly.string(), "--size", "16x16"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("the file is read-only"), std::string::npos) << run.err;
  EXPECT_EQ(lineCount(run.err), 1) << run.err;
  EXPECT_EQ(fileBytes(readOnly), "keep");
  EXPECT_EQ(fs::status(readOnly).permissions(), fs::perms(0444));

  // A directory: refused before the first frame (no progress line).
  fs::create_directory(dir_ / "somedir.mp4");
  run = runTool(
      {PORTRAIT, "-o", (dir_ / "somedir.mp4").string(), "--size", "16x16", "--frames", "30"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err, "morvanta-render: OUTPUT " + (dir_ / "somedir.mp4").string() +
                         " is a directory; give a file name to write\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "somedir.mp4"));

  // Symbolic links: the file they point to is written, with its permissions
  // kept, and they stay links; one that points nowhere yet makes its file.
  const fs::path real = dir_ / "real.png";
  std::ofstream(real) << "old";
  fs::permissions(real, fs::perms(0640));
  fs::create_symlink(real, out("link.png"));
  fs::create_symlink(dir_ / "made.png", out("dangling.png"));
  for (const char* link : {"link.png", "dangling.png"}) {
    run = runTool({PORTRAIT, "-o", out(link), "--size", "16x8"});
    EXPECT_EQ(run.code, 0) << link << ": " << run.err;
    EXPECT_TRUE(fs::is_symlink(out(link))) << link;
  }
  std::string error;
  EXPECT_EQ(host::loadImage(real.string(), error).width, 16) << error;
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
  EXPECT_EQ(host::loadImage((dir_ / "made.png").string(), error).width, 16) << error;
  EXPECT_EQ(outputFiles().size(), 2u); // the two links, nothing partial beside them
}

TEST_F(RenderToolTest, AFullDiskSaysSo) {
  // /dev/full answers every write with ENOSPC, as a full disk does; a link
  // gives it the extension that names the format.
  for (const char* name : {"full.png", "full.mp4"}) {
    fs::create_symlink("/dev/full", out(name));
    const ToolRun run = runTool({PORTRAIT, "-o", out(name), "--size", "16x16", "--frames", "1"});
    EXPECT_EQ(run.code, 1) << run.err;
    const std::vector<std::string> lines = messageLines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find("No space left on device"), std::string::npos) << run.err;
    fs::remove(out(name));
    EXPECT_TRUE(outputFiles().empty()) << name;
  }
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

TEST_F(RenderToolTest, ForgedHeadersFailBeforeAllocating) {
  // A PNG whose IHDR declares a size, with or without a little deflate data.
  const auto bigEndian = [](unsigned long value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes += static_cast<char>((value >> shift) & 0xFF);
    }
    return bytes;
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string typed = type + data;
    return bigEndian(data.size()) + typed +
           bigEndian(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                           static_cast<uInt>(typed.size())));
  };
  const auto forged = [&](const std::string& name, unsigned long side, bool data) {
    std::string file =
        std::string("\x89PNG\r\n\x1a\n") +
        chunk("IHDR", bigEndian(side) + bigEndian(side) + std::string("\x08\x06\x00\x00\x00", 5));
    if (data) {
      file += chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    }
    std::ofstream((dir_ / name).string(), std::ios::binary) << file;
    return (dir_ / name).string();
  };
  // A real 16 x 16 JPEG whose frame header is made to declare another size.
  const auto forgedJpeg = [&](const std::string& name, unsigned width, unsigned height) {
    const std::string path = (dir_ / name).string();
    EXPECT_TRUE(support::writeJpeg(path, {16, 16, 3, false, std::vector<unsigned char>(768, 90)}));
    std::string file = fileBytes(path);
    const std::size_t frame = file.find("\xff\xc0");
    EXPECT_NE(frame, std::string::npos);
    file[frame + 5] = static_cast<char>(height >> 8);
    file[frame + 6] = static_cast<char>(height & 0xFF);
    file[frame + 7] = static_cast<char>(width >> 8);
    file[frame + 8] = static_cast<char>(width & 0xFF);
    std::ofstream(path, std::ios::binary) << file;
    return path;
  };
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {forged("huge.png", 100000, true),
       "huge.png: its header declares 100000x100000, more than the 16384 pixels a side"},
      {forged("header-only.png", 16000, false), "header-only.png: the file is truncated"},
      {forged("little.png", 16000, true), "little.png: the file is truncated"},
      // Each side is looked at, and the pixels against the data that could hold them.
      {forgedJpeg("tall.jpg", 1, 20000),
       "tall.jpg: its header declares 1x20000, more than the 16384 pixels a side"},
      {forgedJpeg("wide.jpg", 20000, 1),
       "wide.jpg: its header declares 20000x1, more than the 16384 pixels a side"},
      {forgedJpeg("big.jpg", 16000, 16000), "big.jpg: the file is truncated"},
  };
  // 400 MB of data at most: the plugin and Mesa fit; the picture the header
  // declares (1 GB and more) would not. AddressSanitizer reserves terabytes
  // of shadow memory at start-up, which no such limit allows: its builds
  // check the messages only.
#if defined(__SANITIZE_ADDRESS__)
  const std::vector<std::string> limit;
#else
  const std::vector<std::string> limit{"prlimit", "--data=400000000"};
#endif
  for (const Case& c : cases) {
    std::vector<std::string> command = limit;
    command.insert(command.end(), {TOOL, c.input, "-o", out("x.png")});
    const ToolRun run = runCommand(command);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
  }
  EXPECT_TRUE(outputFiles().empty());
}

TEST_F(RenderToolTest, InterruptRemovesThePartialOutput) {
  std::string error;
  std::unique_ptr<Subprocess> child = Subprocess::start(
      {TOOL, PORTRAIT, "-o", out("long.mp4"), "--size", "32x32", "--frames", "1000000"},
      Subprocess::Stream::Null, Subprocess::Stream::Null, error);
  ASSERT_TRUE(child) << error;
  ASSERT_TRUE(partialAppears("long"));
  child->sendSignal(SIGINT);
  child->wait(error);
  EXPECT_EQ(child->exitCode(), 130) << child->errorOutput();
  EXPECT_NE(child->errorOutput().find("interrupted; " + out("long.mp4") + " not written"),
            std::string::npos)
      << child->errorOutput();
  EXPECT_TRUE(outputFiles().empty());
}

// The tool running in the background with its stderr in a file, which the
// test reads while it runs to interrupt it at a point it has shown.
class LiveTool {
public:
  LiveTool(const std::vector<std::string>& args, const fs::path& errFile,
           const std::vector<std::string>& extraEnv)
      : errFile_(errFile) {
    std::vector<std::string> argv = {TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& arg : argv) {
      argp.push_back(arg.data());
    }
    argp.push_back(nullptr);
    std::vector<std::string> env = extraEnv;
    std::vector<char*> envp;
    for (std::string& entry : env) {
      envp.push_back(entry.data());
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
      envp.push_back(*entry);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~LiveTool() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LiveTool(const LiveTool&) = delete;
  LiveTool& operator=(const LiveTool&) = delete;

  bool started() const { return pid_ > 0; }
  std::string err() const { return fileBytes(errFile_); }
  void signal(int number) const { ::kill(pid_, number); }
  bool running() {
    reap(WNOHANG);
    return pid_ > 0;
  }
  // The exit code (128 + the signal that ended it) once the tool ends; -1
  // when it has not ended within `limit`: it is then killed.
  int exitCode(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(0);
      return -1;
    }
    return code_;
  }

private:
  void reap(int flags) {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, flags) == pid_) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
  }
  fs::path errFile_;
  pid_t pid_ = -1;
  int code_ = -1;
};

// Polls `reached` until it holds, for at most two minutes.
bool eventually(const std::function<bool()>& reached) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (reached()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The processes still running whose command line names `text`.
std::vector<std::string> processesNaming(const std::string& text) {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string cmdline = fileBytes(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) {
      found.push_back(pid + ": " + cmdline);
    }
  }
  return found;
}

TEST_F(RenderToolTest, InterruptsAtAnyPointEndTheRenderLeavingNothingBehind) {
  // Long by its number of frames, which is what the render takes; each run
  // is interrupted at a point the tool has shown, whatever its speed.
  const fs::path video = dir_ / "take.mkv";
  ASSERT_TRUE(
      ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x32:r=50", "-frames:v", "1000", video.string()}));
  const std::string output = out("long.mp4");
  const auto fileShows = [&](const std::string& tag) {
    return [this, tag] {
      for (const std::string& name : outputFiles()) {
        if (name.rfind(".long." + tag + "-", 0) == 0) {
          return true;
        }
      }
      return false;
    };
  };
  struct Point {
    std::string what;
    int signal;
    std::function<bool(const LiveTool&)> reached;
  };
  const auto says = [](const std::string& text) {
    return [text](const LiveTool& tool) { return tool.err().find(text) != std::string::npos; };
  };
  const auto partial = fileShows("partial");
  const auto check = fileShows("check");
  const std::vector<Point> points = {
      // Start-up: ffmpeg checking it can write the format, or (when that
      // came and went between two looks) OpenGL starting.
      {"start-up", SIGINT, [&](const LiveTool&) { return check() || partial(); }},
      {"OpenGL start", SIGINT, [&](const LiveTool&) { return partial(); }},
      {"the first tenth", SIGINT, says("frame 100 of 1000")},
      {"mid-render", SIGINT, says("frame 500 of 1000")},
      {"the last tenth", SIGINT, says("frame 900 of 1000")},
      // ffmpeg finishing the file (a second pass to put the index first).
      {"the last frame", SIGINT, says("frame 1000 of 1000")},
      {"before the move into place", SIGINT, says("test seam: holding before the move")},
      // Closing the terminal, and SIGTERM, as Ctrl-C.
      {"hang-up mid-render", SIGHUP, says("frame 500 of 1000")},
      {"SIGTERM mid-render", SIGTERM, says("frame 500 of 1000")},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.what);
    // The tool holds the finished file until interrupted: every point comes
    // before the move into place.
    LiveTool tool({video.string(), "-o", output, "--size", "32x32"}, dir_ / "tool.err",
                  {"MORVANTA_RENDER_TEST_HOLD_BEFORE_MOVE=1"});
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(eventually([&] { return point.reached(tool) || !tool.running(); }))
        << "waited two minutes for " << point.what << "; the tool said:\n"
        << tool.err();
    tool.signal(point.signal);
    const int code = tool.exitCode(std::chrono::seconds(60));
    ASSERT_NE(code, -1) << "still running a minute after the signal; it said:\n" << tool.err();
    EXPECT_EQ(code, 130) << tool.err();
    std::vector<std::string> said = messageLines(tool.err());
    std::erase(said, "morvanta-render: test seam: holding before the move into place");
    EXPECT_EQ(said,
              std::vector<std::string>{"morvanta-render: interrupted; " + output + " not written"})
        << tool.err();
    // A render stopped before its last frame says how far it got of all
    // of them, and promises no time left.
    std::string lastProgress;
    std::istringstream lines(tool.err());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("morvanta-render: frame ", 0) == 0) {
        lastProgress = line;
      }
    }
    if (!lastProgress.empty() && lastProgress.find("frame 1000 of 1000,") == std::string::npos) {
      EXPECT_NE(lastProgress.find(" of 1000, "), std::string::npos) << lastProgress;
      EXPECT_TRUE(lastProgress.ends_with(", stopped")) << lastProgress;
    }
    EXPECT_TRUE(outputFiles().empty());
    EXPECT_EQ(processesNaming(dir_.string()), std::vector<std::string>{});
  }
}

TEST_F(RenderToolTest, KilledRunsLeaveNoPartialFileForLong) {
  // A run killed outright leaves its partial file; the next run beside it
  // removes it, but not the file of a run still writing (this test's own id
  // stands for one), nor files of another name.
  const std::string output = out("long.mp4");
  {
    LiveTool killed({PORTRAIT, "-o", output, "--size", "32x32", "--frames", "1000000"},
                    dir_ / "killed.err", {});
    ASSERT_TRUE(killed.started());
    ASSERT_TRUE(partialAppears("long")) << "no frames written within a minute; the tool said:\n"
                                        << killed.err();
    killed.signal(SIGKILL);
    ASSERT_EQ(killed.exitCode(std::chrono::seconds(60)), 128 + SIGKILL);
  }
  // Its ffmpeg, orphaned, finishes the file on its own.
  ASSERT_TRUE(eventually([&] { return processesNaming(dir_.string()).empty(); }))
      << "the killed run's ffmpeg did not end";
  std::string stale;
  for (const std::string& name : outputFiles()) {
    if (name.rfind(".long.partial-", 0) == 0) {
      stale = name;
    }
  }
  ASSERT_FALSE(stale.empty());
  const std::string live = ".long.partial-" + std::to_string(::getpid()) + ".mp4";
  const std::string other = stale.substr(0, stale.size() - 4) + ".mkv";
  fs::copy_file(dir_ / "out" / stale, dir_ / "out" / other);
  std::ofstream(dir_ / "out" / live) << "being written";
  const ToolRun run = runTool({PORTRAIT, "-o", output, "--size", "16x16", "--frames", "2"});
  ASSERT_EQ(run.code, 0) << run.err;
  // Compared as sets: the names hold process ids, whose order as text is
  // any (the killed run's id is below this test's once ids wrap around,
  // which a busy machine reaches quickly).
  std::vector<std::string> left = outputFiles();
  std::vector<std::string> expected = {live, other, "long.mp4"};
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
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

} // namespace
} // namespace render

namespace render {
namespace {

// Runs a program to the end; its stderr on failure.
bool runProgram(const std::vector<std::string>& argv, std::string& out) {
  std::string error;
  std::unique_ptr<Subprocess> child =
      Subprocess::start(argv, Subprocess::Stream::Null, Subprocess::Stream::Pipe, error);
  if (!child) {
    out = error;
    return false;
  }
  readAll(child->stdoutFd(), out);
  child->closeStdout();
  if (!child->wait(error)) {
    out = error;
    return false;
  }
  return true;
}

// What the tool said besides its progress lines.
std::string withoutProgress(const std::string& err) {
  std::string said;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("morvanta-render: frame ", 0) != 0) {
      said += line + "\n";
    }
  }
  return said;
}

// A clip from ffmpeg's lavfi `source` through `filters`, as H.264.
void makeClip(const std::string& path, const std::string& source, const std::string& filters,
              const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v",     "error",
                                   "-y",     "-f",           "lavfi",    "-i",     source,
                                   "-vf",    filters,        "-c:v",     "libx264"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path);
  std::string out;
  ASSERT_TRUE(runProgram(argv, out)) << out;
}

// One still from ffmpeg's lavfi `source` through `filters`.
void makePicture(const std::string& path, const std::string& source, const std::string& filters) {
  std::string out;
  ASSERT_TRUE(runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-vf",
                          filters, "-frames:v", "1", path},
                         out))
      << out;
}

// ffprobe's key=value lines as a map.
std::map<std::string, std::string> keyValues(const std::string& out) {
  std::map<std::string, std::string> facts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      facts[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return facts;
}

// The first video stream's facts as ffprobe counts them, and the container's
// duration.
std::map<std::string, std::string> probeFacts(const std::string& path) {
  std::string out;
  EXPECT_TRUE(runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                          "-show_entries",
                          "stream=width,height,pix_fmt,sample_aspect_ratio,r_frame_rate,"
                          "nb_read_frames:format=duration",
                          "-of", "default=noprint_wrappers=1", path},
                         out))
      << out;
  return keyValues(out);
}

// Noise changes everywhere on every frame.
const std::string NOISE = "geq=random(1)*255:128:128";
// 25 frames 40 ms apart, then 5 shown 200 ms each: 1.84 s.
const std::string TWO_RATES = "setpts='if(lt(N,25),N*0.04,1.0+(N-25)*0.2)/TB'";

TEST_F(RenderToolTest, DamagedVideoFailsSayingHowManyFramesWereReadAndLeavesNoFile) {
  // 50 frames of noise, which compresses badly: half the file is half the frames.
  const std::string whole = (dir_ / "whole.mp4").string();
  makeClip(whole, "nullsrc=s=64x48:r=25:d=2", NOISE + ",format=yuv420p",
           {"-movflags", "+faststart"});
  const std::uintmax_t size = fs::file_size(whole);
  struct Case {
    std::string name;
    std::string read; // frames read, of those the file announces
    std::function<void(const std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"cut.mp4", "24 of 50", [&](const std::string& path) { fs::resize_file(path, size / 2); }},
      {"corrupt.mp4", "50 of 50",
       [&](const std::string& path) {
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(static_cast<std::streamoff>(size / 2));
         const std::string garbage(2000, '\xff');
         file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       }},
  };
  for (const Case& c : cases) {
    const std::string input = (dir_ / c.name).string();
    fs::copy_file(whole, input);
    c.damage(input);
    const ToolRun run = runTool({input, "-o", out("a.mp4")});
    EXPECT_EQ(run.code, 1) << run.err;
    const std::string said = withoutProgress(run.err);
    EXPECT_EQ(lineCount(said), 1) << said;
    EXPECT_NE(
        said.find("morvanta-render: " + input + " is damaged: ffmpeg read " + c.read + " frames: "),
        std::string::npos)
        << said;
    EXPECT_NE(said.find("; " + out("a.mp4") + " not written\n"), std::string::npos) << said;
    EXPECT_TRUE(outputFiles().empty()) << c.name;
  }
}

TEST_F(RenderToolTest, AFailedWriteNeverReplacesAGoodFile) {
  // Noise compresses badly: the render is far larger than the limit below.
  const std::string input = (dir_ / "noise.mkv").string();
  makeClip(input, "nullsrc=s=64x48:r=25:d=1", NOISE + ",format=yuv420p");
  // Writes past the size limit fail as on a full disk (EFBIG instead of
  // SIGXFSZ, which stays ignored through prlimit's exec).
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &before);
  for (const char* name : {"good.mp4", "good.mov", "good.mkv", "good.webm"}) {
    SCOPED_TRACE(name);
    const std::string output = out(name);
    ToolRun run = runTool({input, "-o", output});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string good = fileBytes(output);
    run = runCommand(
        {"prlimit", "--fsize=" + std::to_string(good.size() / 2), TOOL, input, "-o", output});
    EXPECT_EQ(run.code, 1) << run.err;
    const std::vector<std::string> lines = messageLines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("morvanta-render: cannot write " + output + ": ", 0), 0u) << run.err;
    EXPECT_EQ(lines[0].find(".partial-"), std::string::npos) << run.err;
    EXPECT_TRUE(fileBytes(output) == good);
    EXPECT_EQ(outputFiles(), std::vector<std::string>{name});
    fs::remove(output);
  }
  ::sigaction(SIGXFSZ, &before, nullptr);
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
    int across = 0, down = 0;
    for (int i = 0; i < 64; ++i) {
      across += image.at(i, 32)[0] > 0.7f;
      down += image.at(32, i)[0] > 0.7f;
    }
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

// ffprobe's key=value answer about `streams` ("v:0", "a:0") of a file.
std::map<std::string, std::string> streamFacts(const std::string& path, const std::string& streams,
                                               const std::string& entries) {
  std::string out;
  EXPECT_TRUE(runProgram({"ffprobe", "-v", "error", "-select_streams", streams, "-show_entries",
                          entries, "-of", "default=noprint_wrappers=1", path},
                         out))
      << out;
  return keyValues(out);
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

TEST_F(RenderToolTest, CodecAndQualityMistakesEndBeforeRendering) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--codec", "prores"},
                                             {"--crf", "60"},
                                             {"--preset", "fastest"},
                                             {"--codec", "hap", "--crf", "20"}}) {
    std::vector<std::string> all = {PORTRAIT, "-o", out("clip.mp4"), "--frames", "2"};
    all.insert(all.end(), args.begin(), args.end());
    const ToolRun run = runTool(all);
    EXPECT_EQ(run.code, 2) << args[0];
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
    EXPECT_TRUE(outputFiles().empty()) << args[0];
  }
  const ToolRun run = runTool({PORTRAIT, "-o", out("clip.mp4"), "--size", "32x32", "--frames", "2",
                               "--crf", "30", "--preset", "ultrafast"});
  ASSERT_EQ(run.code, 0) << run.err;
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
    int across = 0, down = 0;
    for (int i = 0; i < 64; ++i) {
      across += image.at(i, 32)[0] > 0.7f;
      down += image.at(32, i)[0] > 0.7f;
    }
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

// Every file under `dir` by its path from there: its bytes, or where a
// link points.
std::map<std::string, std::string> folderSnapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = fileBytes(entry.path());
    } else {
      files[name] = "(folder)";
    }
  }
  return files;
}

TEST_F(RenderToolTest, TheInputIsNeverTouched) {
  // Twelve pictures, a video, a face track edited by hand, and other names
  // for some of them.
  fs::create_directories(dir_ / "shots");
  fs::create_directories(dir_ / "other");
  makePicture((dir_ / "shots" / "shot_0001.png").string(), "color=gray:s=16x16", "null");
  for (int i = 2; i <= 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "shot_%04d.png", i);
    fs::copy_file(dir_ / "shots" / "shot_0001.png", dir_ / "shots" / name);
  }
  fs::create_hard_link(dir_ / "shots" / "shot_0002.png", dir_ / "other" / "hard.png");
  fs::create_directory_symlink(dir_ / "shots", dir_ / "linked");
  const std::string video = (dir_ / "in.mkv").string();
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=red:s=16x16:d=0.5", "-r", "10", video}));
  const std::string track = (dir_ / "edited.csv").string();
  std::string rows = "frame,faceX,faceY,faceSize\n";
  for (int frame = 0; frame < 120; ++frame) {
    rows += std::to_string(frame) + ",0.5,0.5,0.4\n";
  }
  std::ofstream(track) << rows;
  // A still named as a temporary file of out/o.png, of a process that is not
  // running: one the render would remove as left by a killed run.
  fs::copy_file(dir_ / "shots" / "shot_0001.png", dir_ / "out" / ".o.partial-2147483646.png");
  const std::string stale = (dir_ / "out" / ".o.partial-2147483646.png").string();

  const std::string shots = (dir_ / "shots").string() + "/";
  const std::string pattern = shots + "shot_%04d.png";
  struct Case {
    std::vector<std::string> args;
    std::string message; // after "morvanta-render: "
  };
  const std::vector<Case> cases = {
      {{pattern, "-o", pattern},
       "OUTPUT " + pattern + " names " + shots + "shot_0001.png, a picture of INPUT " + pattern +
           "; choose another OUTPUT"},
      {{shots + "shot_0010.png", "-o", pattern, "--frames", "3"},
       "OUTPUT " + pattern + " names INPUT " + shots + "shot_0010.png; choose another OUTPUT"},
      {{pattern, "-o", shots + "shot_0010.png"},
       "OUTPUT " + shots + "shot_0010.png is the same file as " + shots +
           "shot_0010.png, a picture of INPUT " + pattern + "; choose another OUTPUT"},
      // A picture the input's pattern names, which the render would add to it.
      {{pattern, "-o", shots + "shot_0013.png"},
       "INPUT " + pattern + " names OUTPUT " + shots + "shot_0013.png; choose another OUTPUT"},
      {{pattern, "-o", shots + "shot_1%03d.png"},
       "OUTPUT " + shots + "shot_1%03d.png names shot_1001.png, which INPUT " + pattern +
           " names too; choose another OUTPUT"},
      // However the folder is spelled, or reached.
      {{pattern, "-o", shots + "../shots/./shot_%04d.png"},
       "OUTPUT " + shots + "../shots/./shot_%04d.png names " + shots +
           "shot_0001.png, a picture of INPUT " + pattern + "; choose another OUTPUT"},
      {{pattern, "-o", (dir_ / "linked" / "shot_%04d.png").string()},
       "OUTPUT " + (dir_ / "linked" / "shot_%04d.png").string() + " names " + shots +
           "shot_0001.png, a picture of INPUT " + pattern + "; choose another OUTPUT"},
      {{(dir_ / "other" / "hard.png").string(), "-o", pattern, "--frames", "1"},
       "OUTPUT " + pattern + " names " + shots + "shot_0002.png, which is the same file as INPUT " +
           (dir_ / "other" / "hard.png").string() + "; choose another OUTPUT"},
      {{stale, "-o", out("o.png")},
       "OUTPUT " + out("o.png") + " takes for its temporary files the name of INPUT " + stale +
           "; choose another OUTPUT"},
      // The face files.
      {{video, "-o", out("o.mp4"), "--face-track", track, "--face-log", track},
       "--face-log " + track + " is the same file as --face-track " + track +
           "; choose another file"},
      {{pattern, "-o", out("o.mp4"), "--face-log", shots + "shot_0003.png"},
       "--face-log " + shots + "shot_0003.png is the same file as " + shots +
           "shot_0003.png, a picture of INPUT " + pattern + "; choose another file"},
      {{video, "-o", pattern, "--face-track", shots + "shot_0004.png"},
       "OUTPUT " + pattern + " names --face-track " + shots + "shot_0004.png; choose another file"},
  };
  const std::map<std::string, std::string> before = folderSnapshot(dir_);
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.code, 2) << c.message << "\n" << run.err;
    EXPECT_EQ(run.err, "morvanta-render: " + c.message + "\n");
    EXPECT_TRUE(folderSnapshot(dir_) == before) << "something changed: " << c.message;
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
