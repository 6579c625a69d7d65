// An output pattern written as real files: names, pixels and alpha, the
// earlier take replaced as a whole, and nothing left by a run that fails or
// stops before its end.
#include "morvanta-render/SequenceWriter.h"
#include "morvanta-render/FfmpegIo.h"
#include "morvanta-render/os/Platform.h"
#include "tests/morvanta-render/ScratchFolderTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace render {
namespace {

namespace fs = std::filesystem;

class SequenceWriterTest : public ScratchFolderTest {
protected:
  void SetUp() override {
    installInterruptHandlers();
    ScratchFolderTest::SetUp();
  }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string in(const std::string& name) const { return (dir_ / name).string(); }

  // Frame k: premultiplied (40 k + 20, 0, 0) at alpha 128 in the bottom row,
  // opaque blue above it.
  static host::Rgba8Image frame(int k) {
    host::Rgba8Image image;
    image.width = 4;
    image.height = 2;
    image.rgba.assign(4 * 2 * 4, 0);
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* bottom = &image.rgba[static_cast<std::size_t>(4 * x)];
      bottom[0] = static_cast<std::uint8_t>((40 * k + 20) / 2);
      bottom[3] = 128;
      std::uint8_t* top = &image.rgba[static_cast<std::size_t>(4 * (4 + x))];
      top[2] = 255;
      top[3] = 255;
    }
    return image;
  }

  std::unique_ptr<OutputWriter> writer(const std::string& pattern, long long first) const {
    EncoderSettings settings{MediaKind::Png, 4, 2, FrameRate{30, 1}, {}};
    return makeSequenceWriter(*parseSequencePattern(in(pattern)), first, settings, true,
                              processId());
  }
};

TEST(SequenceWriterNames, OnlyAStillPatternIsASequence) {
  const std::pair<const char*, bool> cases[] = {
      {"out_%04d.png", true},  {"out_%d.tif", true}, {"out_%03d.exr", true}, {"out_%04d.jpg", true},
      {"out_%04d.mp4", false}, {"out.png", false},   {"100%.png", false},
  };
  for (const auto& [path, sequence] : cases) {
    EXPECT_EQ(writesSequence(path), sequence) << path;
  }
}

TEST_F(SequenceWriterTest, EachFrameIsAFileWithItsPixelsAndStraightAlpha) {
  for (const char* pattern : {"out_%04d.png", "out_%04d.tif", "out_%04d.exr"}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::unique_ptr<OutputWriter> out = writer(pattern, 1);
    std::string error;
    ASSERT_TRUE(out->open(error)) << error;
    for (int k = 0; k < 3; ++k) {
      host::Rgba8Image image = frame(k);
      ASSERT_TRUE(out->writeFrame(image, error)) << pattern << ": " << error;
      EXPECT_EQ(filesIn().size(), static_cast<std::size_t>(k + 1)) << "hidden until the end";
      EXPECT_EQ(filesIn().back().front(), '.') << pattern;
    }
    ASSERT_TRUE(out->finish(error)) << error;
    const std::string ext = std::string(pattern).substr(8);
    EXPECT_EQ(filesIn(),
              (std::vector<std::string>{"out_0001" + ext, "out_0002" + ext, "out_0003" + ext}))
        << pattern;
    for (int k = 0; k < 3; ++k) {
      host::Rgba8Image image;
      ASSERT_TRUE(readStillWithFfmpeg(in("out_000" + std::to_string(k + 1) + ext), {}, 4, 2, {},
                                      image, error))
          << error;
      // Bottom row (first in memory): straight red at half alpha.
      EXPECT_NEAR(image.rgba[0], 40 * k + 20, 2) << pattern << " frame " << k;
      EXPECT_NEAR(image.rgba[3], 128, 1) << pattern << " frame " << k;
      EXPECT_EQ(image.rgba[4 * 4 + 2], 255) << pattern << " top row blue, frame " << k;
      EXPECT_EQ(image.rgba[4 * 4 + 3], 255) << pattern;
    }
  }
}

TEST_F(SequenceWriterTest, AnEarlierTakeIsReplacedWholeAndOtherFilesAreLeft) {
  for (const char* name :
       {"out_0000.png", "out_0001.png", "out_0002.png", "out_0003.png", "out_0004.png", "out_1.png",
        "out_0001.jpg", "notes.txt", "take_0001.png"}) {
    write(name, "old");
  }
  std::unique_ptr<OutputWriter> out = writer("out_%04d.png", 1);
  std::string error;
  ASSERT_TRUE(out->open(error)) << error;
  for (int k = 0; k < 2; ++k) {
    host::Rgba8Image image = frame(k);
    ASSERT_TRUE(out->writeFrame(image, error)) << error;
  }
  ASSERT_TRUE(out->finish(error)) << error;
  EXPECT_EQ(filesIn(), (std::vector<std::string>{"notes.txt", "out_0001.jpg", "out_0001.png",
                                                 "out_0002.png", "out_1.png", "take_0001.png"}));
  EXPECT_NE(read("out_0001.png"), "old");
  for (const char* name : {"out_1.png", "out_0001.jpg", "notes.txt", "take_0001.png"}) {
    EXPECT_EQ(read(name), "old") << name;
  }
}

TEST_F(SequenceWriterTest, ARunThatStopsOrFailsLeavesTheFolderAsItWas) {
  write("out_0001.png", "old");
  write("notes.txt", "old");
  const std::vector<std::string> before = filesIn();
  std::string error;
  {
    // Stopped (interrupted, or a later frame failed) before finish.
    std::unique_ptr<OutputWriter> out = writer("out_%04d.png", 1);
    ASSERT_TRUE(out->open(error)) << error;
    for (int k = 0; k < 3; ++k) {
      host::Rgba8Image image = frame(k);
      ASSERT_TRUE(out->writeFrame(image, error)) << error;
    }
    EXPECT_EQ(filesIn().size(), before.size() + 3);
  }
  EXPECT_EQ(filesIn(), before);
  EXPECT_EQ(read("out_0001.png"), "old");

  // A place taken by a folder fails the finish before any picture moves.
  fs::create_directories(dir_ / "out_0003.png");
  std::unique_ptr<OutputWriter> out = writer("out_%04d.png", 1);
  ASSERT_TRUE(out->open(error)) << error;
  for (int k = 0; k < 3; ++k) {
    host::Rgba8Image image = frame(k);
    ASSERT_TRUE(out->writeFrame(image, error)) << error;
  }
  EXPECT_FALSE(out->finish(error));
  EXPECT_EQ(error, "cannot write " + in("out_0003.png") + ": something other than a file is there");
  std::vector<std::string> withFolder = before;
  withFolder.push_back("out_0003.png");
  std::sort(withFolder.begin(), withFolder.end());
  EXPECT_EQ(filesIn(), withFolder);
  EXPECT_EQ(read("out_0001.png"), "old");
}

TEST_F(SequenceWriterTest, TheFolderIsCheckedBeforeTheFirstFrame) {
  const SequencePattern pattern = *parseSequencePattern(in("out_%04d.png"));
  std::string error;
  write("out_0001.png", "old"); // an earlier take is no reason to stop
  write("notes.txt", "old");
  fs::permissions(dir_ / "notes.txt", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_TRUE(checkSequenceOutput(pattern, error)) << error;

  fs::permissions(dir_ / "out_0001.png", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_FALSE(checkSequenceOutput(pattern, error));
  EXPECT_EQ(error, "cannot replace " + in("out_0001.png") +
                       " of the earlier take: the file is read-only; make it writable or "
                       "choose another OUTPUT");
  fs::remove(dir_ / "out_0001.png");

  fs::create_directories(dir_ / "out_0002.png");
  EXPECT_FALSE(checkSequenceOutput(pattern, error));
  EXPECT_EQ(error, "OUTPUT " + pattern.text + " names " + in("out_0002.png") +
                       ", which is a directory; move it or choose another OUTPUT");
  fs::remove(dir_ / "out_0002.png");

  const SequencePattern nowhere = *parseSequencePattern(in("missing/out_%04d.png"));
  EXPECT_FALSE(checkSequenceOutput(nowhere, error));
  EXPECT_EQ(error.rfind("cannot write " + nowhere.text + ": directory " + in("missing/") + ": ", 0),
            0u)
      << error;
}

} // namespace
} // namespace render
