// Each output frame is the source frame on screen at its time, and each beep
// of the sound stays with its frame: the built tool run on clips whose frames
// carry their own index (tests/support/IndexedClip.h), in every container a
// VJ brings, trimmed, stilled and converted, each output read back frame by
// frame.
#include "tests/morvanta-render/ScratchFolderTest.h"
#include "tests/support/IndexedClip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/RunProgram.h"

namespace render {
namespace {

namespace fs = std::filesystem;
using support::IndexedClip;

const std::string TOOL = MORVANTA_RENDER_PATH;

// The plugin as a window on the whole picture, shown as it is: the frame the
// plugin draws is the input's, so its blocks read back.
const std::vector<std::string> AS_IT_IS = {
    "--set", "fullFrame=1",  "--set", "faceAnchor=0.5", "--set", "faceSize=1",
    "--set", "faceX=0.5",    "--set", "faceY=0.5",      "--set", "originalColor=1",
    "--set", "echoAmount=0", "--set", "contrast=1",     "--set", "blackCut=0"};

struct Said {
  int code = -1;
  std::string err;
};

Said run(const std::vector<std::string>& argv) {
  const support::ProgramRun done = support::runProgram(argv);
  return Said{done.code, done.err};
}

// The clips the rows read, by name: the file and what its frames are.
struct Clip {
  std::string file;
  IndexedClip indexed;
  // Made of these pieces joined byte for byte (.ts files as `cat` joins
  // them), each piece's timestamps as ffmpeg writes a file of its own.
  std::vector<IndexedClip> pieces{};
  // Cut to this many bytes, as a copy stopped part way leaves it.
  double keepFraction = 1;
};

IndexedClip at(int rate) {
  IndexedClip clip;
  clip.rate = rate;
  return clip;
}

std::map<std::string, Clip> clips() {
  IndexedClip variable = at(30);
  variable.dropped = {2}; // frames 1, 6, 11, ... held for two
  IndexedClip lead = at(30);
  lead.soundLead = 0.5;
  IndexedClip late = at(30);
  late.startTime = 2.5;
  IndexedClip second = at(30);
  second.firstIndex = 30;
  IndexedClip third = second;
  third.firstIndex = 60;
  IndexedClip piece = at(30);
  piece.seconds = 1;
  second.seconds = third.seconds = 1;
  // Joined sound would overlap by each piece's AAC priming: the pieces are
  // silent, their frames tell.
  piece.sound = second.sound = third.sound = false;
  IndexedClip joined = at(30);
  joined.seconds = 3;
  joined.sound = false;
  // Its timestamps go on from the first piece's. Both are offset: ffmpeg
  // lifts a file's first timestamps only where its B-frames would start
  // them below 0, which an offset of its own keeps them from.
  IndexedClip smaller = piece;
  smaller.startTime = 0.5;
  IndexedClip larger = second;
  larger.width *= 2;
  larger.height *= 2;
  larger.startTime = 1.5;
  IndexedClip resized = at(30);
  resized.seconds = 2;
  resized.sound = false;
  IndexedClip pictures = at(30);
  pictures.seconds = 10.0 / 30;
  pictures.sound = false;
  pictures.codec = {"-c:v", "png"};
  IndexedClip raw = at(30); // an elementary stream: no container, no times, no sound
  raw.sound = false;
  IndexedClip indexed = at(30); // its index first, so that its front plays
  indexed.muxer = {"-movflags", "+faststart"};
  return {
      {"mp4", {"clip.mp4", at(30)}},
      {"mov", {"clip.mov", at(30)}},
      {"mkv", {"clip.mkv", at(30)}},
      {"ts", {"clip.ts", at(30)}},
      {"m2ts", {"clip.m2ts", at(30)}},
      {"ps", {"clip.mpg", at(30)}},
      {"raw", {"clip.h264", raw}},
      {"25", {"clip25.mp4", at(25)}},
      {"60", {"clip60.mp4", at(60)}},
      {"variable", {"variable.mkv", variable}},
      {"lead", {"lead.mkv", lead}},
      {"late", {"late.mkv", late}},
      {"restarts", {"restarts.ts", joined, {piece, second, third}}},
      {"resized", {"resized.ts", resized, {smaller, larger}}},
      {"truncated", {"truncated.mp4", indexed, {}, 0.6}},
      {"pictures", {"pictures_%03d.png", pictures}},
  };
}

class OnScreenFrameTest : public ScratchFolderTest {
protected:
  // The clip `name`, made on first use.
  const Clip& clip(const std::string& name) {
    Clip& clip = all_.at(name);
    const fs::path path = dir_ / clip.file;
    if (made_.insert(name).second) {
      std::string error;
      if (clip.pieces.empty()) {
        EXPECT_TRUE(support::makeIndexedClip(clip.indexed, path.string(), error)) << error;
      }
      std::ofstream joined;
      for (std::size_t k = 0; k < clip.pieces.size(); ++k) {
        const fs::path part = dir_ / ("piece" + std::to_string(k) + ".ts");
        EXPECT_TRUE(support::makeIndexedClip(clip.pieces[k], part.string(), error)) << error;
        std::ifstream in(part, std::ios::binary);
        std::ofstream(path, k == 0 ? std::ios::binary : std::ios::binary | std::ios::app)
            << in.rdbuf();
      }
      if (clip.keepFraction < 1) {
        fs::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(path)) *
                                                          clip.keepFraction));
      }
      if (name == "pictures") {
        // One picture of the ten twice the size, the same blocks in it.
        IndexedClip big = clip.indexed;
        big.width *= 2;
        big.height *= 2;
        big.firstIndex = 6;
        big.seconds = 1.0 / 30;
        EXPECT_TRUE(support::makeIndexedClip(big, (dir_ / "big_%03d.png").string(), error))
            << error;
        fs::rename(dir_ / "big_001.png", dir_ / "pictures_007.png");
      }
    }
    return clip;
  }

  std::map<std::string, Clip> all_ = clips();
  std::set<std::string> made_;
};

struct Row {
  const char* name;
  const char* clip;
  std::vector<std::string> options;
  const char* output; // a name in the scratch folder
  double start;       // the input time the first output frame shows
  double rate;        // the output's rate
  long long frames;   // how many it has
};

TEST_F(OnScreenFrameTest, EachOutputFrameIsTheSourceFrameOnScreenAtItsTime) {
  const std::vector<std::string> trim = {"--start", "0.2", "--duration", "0.5"};
  const std::vector<Row> rows = {
      {"mp4 trim", "mp4", trim, "out.mp4", 0.2, 30, 15},
      {"mov trim", "mov", trim, "out.mp4", 0.2, 30, 15},
      {"mkv trim", "mkv", trim, "out.mp4", 0.2, 30, 15},
      {"ts trim", "ts", trim, "out.mp4", 0.2, 30, 15},
      {"m2ts trim", "m2ts", trim, "out.mp4", 0.2, 30, 15},
      {"ps trim", "ps", trim, "out.mp4", 0.2, 30, 15},
      {"ts still by time", "ts", {"--start", "2.5"}, "still.png", 2.5, 30, 1},
      {"ps still by time", "ps", {"--start", "1.5"}, "still.png", 1.5, 30, 1},
      {"ts start near the end", "ts", {"--start", "3.5"}, "out.mp4", 3.5, 30, 15},
      {"ps start near the end", "ps", {"--start", "3.5"}, "out.mp4", 3.5, 30, 15},
      {"a stream of no timestamps, trimmed", "raw", trim, "out.mp4", 0.2, 30, 15},
      {"a start between frames to the end",
       "mp4",
       {"--start", "0.49"},
       "out.mp4",
       14.0 / 30,
       30,
       106},
      {"ts whole", "ts", {}, "out.mp4", 0, 30, 120},
      {"into MPEG-TS", "mp4", trim, "out.ts", 0.2, 30, 15},
      {"into MPEG-TS, its sound copied", "ts", {"--duration", "1"}, "out.m2ts", 0, 30, 30},
      {"a cut with its sound copied", "mp4", {"--duration", "2"}, "out.mp4", 0, 30, 60},
      {"variable rate whole", "variable", {}, "out.mp4", 0, 30, 120},
      {"variable rate still inside a held frame",
       "variable",
       {"--start", "0.42"},
       "still.png",
       0.42,
       30,
       1},
      {"variable rate trim from a held frame",
       "variable",
       {"--start", "0.41", "--duration", "0.5"},
       "out.mp4",
       0.4,
       30,
       15},
      {"a sound lead, whole", "lead", {}, "out.mp4", 0, 30, 120},
      {"a sound lead, trimmed", "lead", {"--start", "1", "--duration", "1"}, "out.mp4", 1, 30, 30},
      {"a late first timestamp, whole", "late", {}, "out.mp4", 0, 30, 120},
      {"a late first timestamp, trimmed", "late", trim, "out.mp4", 0.2, 30, 15},
      {"ts files joined whose timestamps restart", "restarts", {}, "out.mp4", 0, 30, 90},
      {"ts files joined, trimmed across a restart",
       "restarts",
       {"--start", "0.9", "--duration", "0.5"},
       "out.mp4",
       0.9,
       30,
       15},
      {"a size change within the clip", "resized", {}, "out.mp4", 0, 30, 60},
      {"a size change within a trim",
       "resized",
       {"--start", "0.5", "--duration", "1"},
       "out.mp4",
       0.5,
       30,
       30},
      {"a still from a truncated file's intact part",
       "truncated",
       {"--start", "0.5"},
       "still.png",
       0.5,
       30,
       1},
      {"pictures of two sizes", "pictures", {}, "out.mp4", 0, 30, 10},
      {"30 to 15 fps", "mp4", {"--fps", "15"}, "out.mp4", 0, 15, 60},
      {"60 to 30 fps", "60", {"--fps", "30"}, "out.mp4", 0, 30, 120},
      {"30 to 25 fps", "mp4", {"--fps", "25"}, "out.mp4", 0, 25, 100},
      {"25 to 30 fps", "25", {"--fps", "30"}, "out.mp4", 0, 30, 120},
      {"30 to 60 fps", "mp4", {"--fps", "60"}, "out.mp4", 0, 60, 240},
      {"variable rate to 25 fps", "variable", {"--fps", "25"}, "out.mp4", 0, 25, 100},
      {"a trim at another rate",
       "mp4",
       {"--start", "1", "--duration", "1", "--fps", "15"},
       "out.mp4",
       1,
       15,
       15},
      // 3.6 s left at 24 fps: 86.4, so 86 frames.
      {"to the end at another rate",
       "25",
       {"--start", "0.4", "--fps", "24"},
       "out.mp4",
       0.4,
       24,
       86},
      {"a span in frames", "mp4", {"--start", "30f", "--duration", "15f"}, "out.mp4", 1, 30, 15},
      {"a start a decimal cannot hold",
       "25",
       {"--start", "1.16", "--duration", "0.4"},
       "out.mp4",
       1.16,
       25,
       10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Clip& source = clip(row.clip);
    const fs::path output = dir_ / row.output;
    fs::remove(output);
    std::vector<std::string> argv = {TOOL, (dir_ / source.file).string(), "-o", output.string()};
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    argv.insert(argv.end(), AS_IT_IS.begin(), AS_IT_IS.end());
    const Said said = run(argv);
    if (said.code != 0) {
      ADD_FAILURE() << "exit " << said.code << ": " << said.err;
      continue;
    }
    const support::ReadBack back = support::readIndexedFile(output.string());
    ASSERT_EQ(back.error, "");
    std::vector<int> expected;
    for (long long k = 0; k < row.frames; ++k) {
      expected.push_back(
          support::indexOnScreen(source.indexed, row.start + static_cast<double>(k) / row.rate));
    }
    // A beep starts with every 10th frame (of the clip's own counting), in
    // the output as long as it is.
    std::vector<double> beeps;
    const double length = static_cast<double>(row.frames) / row.rate;
    const bool sound = source.indexed.sound && output.extension() != ".png";
    for (int n = 0; sound && n < source.indexed.seconds * source.indexed.rate; n += 10) {
      const double at = static_cast<double>(n) / source.indexed.rate - row.start;
      if (at > -1e-9 && at < length - support::BEEP_SECONDS) {
        beeps.push_back(at);
      }
    }
    // A copied sound ends on a packet: what it has past the last frame is
    // not heard with the picture.
    std::vector<double> heard;
    for (double beep : back.beeps) {
      if (beep < length - support::BEEP_SECONDS + 0.005) {
        heard.push_back(beep);
      }
    }
    // Where each heard beep starts against where it should, in ms.
    std::ostringstream beepShift;
    bool beepsMatch = heard.size() == beeps.size();
    for (std::size_t k = 0; k < std::min(beeps.size(), heard.size()); ++k) {
      const double shift = (heard[k] - beeps[k]) * 1000;
      beepShift << (k ? " " : "") << std::lround(shift);
      beepsMatch = beepsMatch && std::fabs(shift) < 3;
    }
    EXPECT_EQ(back.indices, expected) << said.err;
    EXPECT_EQ(heard.size(), beeps.size()) << "beeps heard: " << heard.size();
    EXPECT_TRUE(beepsMatch) << "each beep's start against its frame's, in ms: " << beepShift.str();
  }
}

} // namespace
} // namespace render
