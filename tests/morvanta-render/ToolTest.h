// What the tests that run the built morvanta-render share: running it (and
// ffmpeg, ffprobe) to its end, reading what it said and wrote, and a scratch
// folder with an out/ for its outputs.
#pragma once

#include "morvanta-render/media/MediaTypes.h"
#include "tests/morvanta-render/ScratchFolderTest.h"
#include "tests/support/RunProgram.h"
#include "tests/support/Waiting.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace render::tool_test {

namespace fs = std::filesystem;

inline const std::string TOOL = MORVANTA_RENDER_PATH;
inline const std::string PORTRAIT = std::string(TEST_DATA_DIR) + "/astronaut-256.png";
// Noise changes everywhere on every frame.
inline const std::string NOISE = "geq=random(1)*255:128:128";
// 25 frames 40 ms apart, then 5 shown 200 ms each: 1.84 s.
inline const std::string TWO_RATES = "setpts='if(lt(N,25),N*0.04,1.0+(N-25)*0.2)/TB'";

using ToolRun = support::ProgramRun;

// Runs `argv` to its end (failing the test when it cannot start).
ToolRun runCommand(const std::vector<std::string>& argv);
// Runs the tool with `args`.
ToolRun runTool(const std::vector<std::string>& args);
// Runs a program to its end: true when it exited 0; `out` gets its standard
// output, or what went wrong.
bool runProgram(const std::vector<std::string>& argv, std::string& out);
// Runs ffmpeg to make a fixture; true when it succeeded.
bool ffmpeg(const std::vector<std::string>& args);
// A clip from ffmpeg's lavfi `source` through `filters`, as H.264.
void makeClip(const std::string& path, const std::string& source, const std::string& filters,
              const std::vector<std::string>& extra = {});
// One still from ffmpeg's lavfi `source` through `filters`.
void makePicture(const std::string& path, const std::string& source, const std::string& filters);

long lineCount(const std::string& text);
// The lines of `text` that are not progress lines.
std::vector<std::string> messageLines(const std::string& text);
// What the tool said besides its progress lines.
std::string withoutProgress(const std::string& err);
// Every frame of a video, as 8-bit RGBA.
std::vector<std::vector<std::uint8_t>> decodeAll(const std::string& path, VideoInfo& info);
double meanAbsoluteDifference(const std::vector<std::uint8_t>& a,
                              const std::vector<std::uint8_t>& b);
std::string fileBytes(const fs::path& path);
// ffprobe's key=value lines as a map.
std::map<std::string, std::string> keyValues(const std::string& out);
// The first video stream's facts as ffprobe counts them, and the container's
// duration.
std::map<std::string, std::string> probeFacts(const std::string& path);
// ffprobe's key=value answer about `streams` ("v:0", "a:0") of a file.
std::map<std::string, std::string> streamFacts(const std::string& path, const std::string& streams,
                                               const std::string& entries);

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
    return support::waitUntil(
        [&] {
          for (const std::string& name : outputFiles()) {
            if (name.find("." + stem + ".partial-") == 0) {
              return true;
            }
          }
          return false;
        },
        {{dir_ / "out"}, {}}, std::chrono::seconds(60));
  }
};

} // namespace render::tool_test
