// An output pattern written as real files: names, pixels and alpha, only the
// earlier take replaced, and nothing left by a run that fails or stops
// before its end.
#include "morvanta-render/outputs/SequenceWriter.h"
#include "morvanta-render/media/FfmpegIo.h"
#include "morvanta-render/media/OutputFormat.h"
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

// Runs sequence writers against a real folder and reads back what they leave there. A test takes a
// writer through open, writeFrame for each picture, finish and commit: pictures gather under
// dotted temporary names, keep them through finish, and get their own names at commit, beside a
// record of the range written. The next take goes by that record to tell which earlier pictures it
// may remove. The helpers prepare and inspect dir_, and frame() gives each picture a colour that
// betrays its number, so a mixed-up file shows.
class SequenceWriterTest : public ScratchFolderTest {
protected:
  void SetUp() override {
    installInterruptHandlers();
    // The base makes dir_. Without this call the path would stay empty and the helpers would work
    // on names relative to the current directory.
    ScratchFolderTest::SetUp();
  }

  void write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next step looks. An existing file is truncated, which lets a test write over a record.
    std::ofstream(dir_ / name) << text;
  }
  std::string read(const std::string& name) const {
    // A file that cannot be opened reads as empty text, so comparing a missing file with its
    // expected content fails.
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string in(const std::string& name) const { return (dir_ / name).string(); }

  // Frame k: premultiplied (40 k + 20, 0, 0) at alpha 128 in the bottom row,
  // opaque blue above it.
  static host::Rgba8Image frame(int k) {
    // Rows run bottom first, four bytes a pixel. Stored red is half the straight value to go with
    // alpha 128: frame 2 stores 50, which reads back as 50 * 255 / 128, about 100. Up to k = 5 red
    // stays within alpha, as premultiplied colour must; k = 6 would store 130.
    host::Rgba8Image image;
    image.width = 4;
    image.height = 2;
    image.rgba.assign(4 * 2 * 4, 0);
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* bottom = &image.rgba[static_cast<std::size_t>(4 * x)];
      bottom[0] = static_cast<std::uint8_t>((40 * k + 20) / 2);
      bottom[3] = 128;
      // The top row is the second in memory: its pixels are 4 to 7, so its bytes start at offset
      // 16.
      std::uint8_t* top = &image.rgba[static_cast<std::size_t>(4 * (4 + x))];
      top[2] = 255;
      top[3] = 255;
    }
    return image;
  }

  std::unique_ptr<OutputWriter> writer(const std::string& pattern, long long first) const {
    // The size must match the 4 by 2 images of frame().
    EncoderSettings settings{MediaKind::Png, 4, 2, FrameRate{30, 1}, {}};
    // The parse result is dereferenced unchecked, so a pattern given here has to be one that
    // parses.
    return makeSequenceWriter(*parseSequencePattern(in(pattern)), first, settings, true,
                              processId());
  }
};

TEST(SequenceWriterNames, OnlyAStillPatternIsASequence) {
  const struct {
    const char* path;
    bool sequence;
    const char* error; // refused, saying so
  } cases[] = {
      {"out_%04d.png", true, ""},
      {"out_%d.tif", true, ""},
      {"out_%03d.exr", true, ""},
      {"out_%04d.jpg", true, ""},
      {"out_%04d.mp4", false, ""},
      {"out.png", false, ""},
      {"100%.png", false, ""},
      {"out_%0100d.png", false, "%0100d in out_%0100d.png asks for 100 digits"},
      {"out_%0100d.mp4", false, ""}, // a video's name is one file, whatever it holds
  };
  // An empty error means the path must resolve; otherwise the text is the start the message must
  // have. Every message starts with the empty text, so in those rows the return value carries the
  // check.
  for (const auto& c : cases) {
    OutputFormat format;
    std::string error;
    EXPECT_EQ(resolveOutputFormat(c.path, "", format, error), *c.error == '\0') << c.path;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.path << ": " << error;
    EXPECT_EQ(format.sequence, c.sequence) << c.path;
  }
}

TEST_F(SequenceWriterTest, EachFrameIsAFileWithItsPixelsAndStraightAlpha) {
  for (const char* pattern : {"out_%04d.png", "out_%04d.tif", "out_%04d.exr"}) {
    // Emptied for each pattern, since the counts and listings below take in everything in the
    // folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::unique_ptr<OutputWriter> out = writer(pattern, 1);
    std::string error;
    ASSERT_TRUE(out->open(error)) << error;
    for (int k = 0; k < 3; ++k) {
      host::Rgba8Image image = frame(k);
      ASSERT_TRUE(out->writeFrame(image, error)) << pattern << ": " << error;
      EXPECT_EQ(filesIn().size(), static_cast<std::size_t>(k + 1)) << "hidden until the end";
      // Names are sorted and a dot comes before letters, so a dotted last name means that no out_
      // picture is in place yet.
      EXPECT_EQ(filesIn().back().front(), '.') << pattern;
    }
    ASSERT_TRUE(out->finish(error)) << error;
    // A successful finish still puts nothing under its final name; that is left to commit.
    for (const std::string& name : filesIn()) {
      EXPECT_EQ(name.front(), '.') << "finished, not yet in place: " << name;
    }
    ASSERT_TRUE(out->commit(error)) << error;
    // The part before the extension, out_%04d, is 8 characters long.
    const std::string ext = std::string(pattern).substr(8);
    // The record is named after the pattern itself, with a dot before it and .take after it.
    EXPECT_EQ(filesIn(), (std::vector<std::string>{".out_%04d" + ext + ".take", "out_0001" + ext,
                                                   "out_0002" + ext, "out_0003" + ext}))
        << pattern;
    for (int k = 0; k < 3; ++k) {
      host::Rgba8Image image;
      ASSERT_TRUE(readStillWithFfmpeg(in("out_000" + std::to_string(k + 1) + ext), {}, 4, 2, {},
                                      image, error))
          << error;
      // Bottom row (first in memory): straight red at half alpha.
      EXPECT_NEAR(image.rgba[0], 40 * k + 20, 2) << pattern << " frame " << k;
      EXPECT_NEAR(image.rgba[3], 128, 1) << pattern << " frame " << k;
      // Byte 18 is the blue of the first pixel in the top row. Being opaque, it has no rounding
      // from alpha to allow for.
      EXPECT_EQ(image.rgba[4 * 4 + 2], 255) << pattern << " top row blue, frame " << k;
      EXPECT_EQ(image.rgba[4 * 4 + 3], 255) << pattern;
    }
  }
}

// The files in `users` lie around the edges of the pattern: numbers below and above the takes,
// five digits where %04d pads to four, no padding, another extension, another stem. All must
// survive every case with their content.
TEST_F(SequenceWriterTest, ANewTakeReplacesOnlyTheEarlierTake) {
  // Files the pattern names that no take wrote, and files it does not name.
  const std::vector<std::string> users = {"out_0000.png", "out_0100.png", "out_12345.png",
                                          "out_1.png",    "out_0001.jpg", "notes.txt",
                                          "take_0001.png"};
  struct Case {
    const char* what;
    std::vector<int> takes;        // pictures per take, one after another
    std::vector<std::string> made; // by hand before the takes
    const char* record;            // written over the record before the last take; none: null
    std::vector<std::string> left; // the pattern's pictures afterwards, besides `users`
  };
  const std::string record = ".out_%04d.png.take";
  // With takes of 5, 3 and 1 pictures, the second removes 4 and 5 by the first one's record, and
  // the third removes 2 and 3 by the second one's. In the cases with a foreign or damaged record
  // the first take's pictures 2 to 4 stay, as nothing usable claims them.
  const Case cases[] = {
      {"a shorter take", {4, 2}, {}, nullptr, {"out_0001.png", "out_0002.png"}},
      {"a longer take", {2, 3}, {}, nullptr, {"out_0001.png", "out_0002.png", "out_0003.png"}},
      {"three takes", {5, 3, 1}, {}, nullptr, {"out_0001.png"}},
      // Without a record of the take, its pictures are anyone's.
      {"no record",
       {1},
       {"out_0002.png", "out_0003.png"},
       nullptr,
       {"out_0001.png", "out_0002.png", "out_0003.png"}},
      {"another pattern's record",
       {4, 1},
       {},
       "morvanta-render take\npattern out_%d.png\npictures 1 4\n",
       {"out_0001.png", "out_0002.png", "out_0003.png", "out_0004.png"}},
      {"a damaged record",
       {4, 1},
       {},
       "morvanta-render take\npattern out_%04d.png\npictures 1\n",
       {"out_0001.png", "out_0002.png", "out_0003.png", "out_0004.png"}},
      // Read as a range, without wrapping round into the pictures there.
      {"a record of a range no folder holds",
       {1},
       {"out_0002.png"},
       "morvanta-render take\npattern out_%04d.png\npictures 9223372036854775806 "
       "9223372036854775807\n",
       {"out_0001.png", "out_0002.png"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const std::string& name : users) {
      write(name, "mine");
    }
    for (const std::string& name : c.made) {
      write(name, "mine");
    }
    for (std::size_t t = 0; t < c.takes.size(); ++t) {
      // Replaced just before the last take, so the takes before it have left their pictures and
      // the last one meets the altered record.
      if (t + 1 == c.takes.size() && c.record != nullptr) {
        write(record, c.record);
      }
      // A new writer for each take, so what it knows of the one before can come from the folder.
      std::unique_ptr<OutputWriter> out = writer("out_%04d.png", 1);
      std::string error;
      ASSERT_TRUE(out->open(error)) << error;
      for (int k = 0; k < c.takes[t]; ++k) {
        host::Rgba8Image image = frame(k);
        ASSERT_TRUE(out->writeFrame(image, error)) << error;
      }
      ASSERT_TRUE(out->finish(error) && out->commit(error)) << c.what << ": " << error;
    }
    std::vector<std::string> want = users;
    want.insert(want.end(), c.left.begin(), c.left.end());
    want.push_back(record);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(filesIn(), want) << c.what;
    for (const std::string& name : users) {
      EXPECT_EQ(read(name), "mine") << c.what << ": " << name;
    }
    EXPECT_NE(read("out_0001.png"), "mine") << c.what;
    // Whatever record was there, the last take leaves its own. Numbering starts at 1, so the last
    // number equals the count of pictures.
    EXPECT_EQ(read(record), "morvanta-render take\npattern out_%04d.png\npictures 1 " +
                                std::to_string(c.takes.back()) + "\n")
        << c.what;
  }
}

TEST_F(SequenceWriterTest, PicturesOfLongNamesEachKeepTheirOwnFrame) {
  // 250 bytes and more: each picture's temporary name keeps its number.
  const std::string pattern = std::string(243, 'n') + "_%04d.png";
  write(std::string(243, 'n') + "_0003.png", "old"); // of an earlier take without a record
  // A picture's own name has 243 + 9 = 252 bytes and fits in 255, but a dot, the pattern and .take
  // would make 258. So the record is counted below and not looked up by name.
  std::unique_ptr<OutputWriter> out = writer(pattern, 1);
  std::string error;
  ASSERT_TRUE(out->open(error)) << error;
  for (int k = 0; k < 2; ++k) {
    host::Rgba8Image image = frame(k);
    ASSERT_TRUE(out->writeFrame(image, error)) << error;
  }
  ASSERT_TRUE(out->finish(error) && out->commit(error)) << error;
  for (int k = 0; k < 2; ++k) {
    host::Rgba8Image image;
    ASSERT_TRUE(
        readStillWithFfmpeg(in(std::string(243, 'n') + "_000" + std::to_string(k + 1) + ".png"), {},
                            4, 2, {}, image, error))
        << error;
    EXPECT_NEAR(image.rgba[0], 40 * k + 20, 2) << "picture " << k + 1 << " holds its own frame";
  }
  EXPECT_EQ(read(std::string(243, 'n') + "_0003.png"), "old");
  EXPECT_EQ(filesIn().size(), 4u) << "two pictures, the earlier one, the record";
}

TEST_F(SequenceWriterTest, AJpegSequenceKeepsTheQualityOfAJpegStill) {
  EncoderSettings settings{MediaKind::Jpeg, 4, 2, FrameRate{30, 1}, {}};
  std::unique_ptr<OutputWriter> out =
      makeSequenceWriter(*parseSequencePattern(in("j_%02d.jpg")), 1, settings, true, processId());
  std::string error;
  host::Rgba8Image image = frame(3);
  // The && chain keeps the order of calls and stops at the first failure, whose message is then
  // printed.
  ASSERT_TRUE(out->open(error) && out->writeFrame(image, error) && out->finish(error) &&
              out->commit(error))
      << error;
  // Made afresh, so the still does not depend on what writeFrame may have done to the first image.
  host::Rgba8Image still = frame(3);
  ASSERT_TRUE(writeStill(still, in("still.jpg"), settings, true, false, error)) << error;
  // Same pixels and same settings must give the same bytes, which is stricter than comparing
  // decoded colours.
  EXPECT_EQ(read("j_01.jpg"), read("still.jpg"));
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
  // The writer went out of scope without finish or commit; its destructor has removed the three
  // temporary files.
  EXPECT_EQ(filesIn(), before);
  EXPECT_EQ(read("out_0001.png"), "old");

  // A place taken by a folder fails the finish before any picture moves.
  fs::create_directories(dir_ / "out_0003.png");
  // Pictures 1 and 2 have free or replaceable places and only 3 is blocked, so a writer that moved
  // pictures as it checked them would already have replaced out_0001.png.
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
  // The writer is still alive here, so the failed finish itself must have cleared the temporary
  // files, not the destructor.
  EXPECT_EQ(filesIn(), withFolder);
  EXPECT_EQ(read("out_0001.png"), "old");
}

TEST_F(SequenceWriterTest, TheFolderIsCheckedBeforeTheFirstFrame) {
  const SequencePattern pattern = *parseSequencePattern(in("out_%04d.png"));
  std::string error;
  write("out_0001.png", "old"); // an earlier take is no reason to stop
  write("notes.txt", "old");
  fs::permissions(dir_ / "notes.txt", fs::perms::owner_write, fs::perm_options::remove);
  write("out_0009.png", "mine"); // a user's, neither replaced nor removed
  fs::permissions(dir_ / "out_0009.png", fs::perms::owner_write, fs::perm_options::remove);
  // Both read-only files pass: notes.txt is not a name of the pattern, and out_0009.png is outside
  // pictures 1 to 3 with no record to claim it.
  EXPECT_TRUE(checkSequenceOutput(pattern, 1, 3, error)) << error;

  fs::permissions(dir_ / "out_0001.png", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_FALSE(checkSequenceOutput(pattern, 1, 3, error));
  EXPECT_EQ(error, "cannot replace " + in("out_0001.png") +
                       " of the earlier take: the file is read-only; make it writable or "
                       "choose another OUTPUT");
  // Outside the new range, but the earlier take's by its record: it would be removed.
  fs::remove(dir_ / "out_0009.png");
  write(".out_%04d.png.take", "morvanta-render take\npattern out_%04d.png\npictures 1 9\n");
  EXPECT_FALSE(checkSequenceOutput(pattern, 2, 3, error));
  EXPECT_EQ(error.rfind("cannot replace " + in("out_0001.png"), 0), 0u) << error;
  // Taken away so that the checks below fail for their own reason and not for this read-only file.
  fs::remove(dir_ / "out_0001.png");

  fs::create_directories(dir_ / "out_0002.png");
  EXPECT_FALSE(checkSequenceOutput(pattern, 1, 3, error));
  EXPECT_EQ(error, "OUTPUT " + pattern.text + " names " + in("out_0002.png") +
                       ", which is a directory; move it or choose another OUTPUT");
  fs::remove(dir_ / "out_0002.png");

  const SequencePattern nowhere = *parseSequencePattern(in("missing/out_%04d.png"));
  EXPECT_FALSE(checkSequenceOutput(nowhere, 1, 3, error));
  // Only the start is compared; the reason after the directory's name is left open.
  EXPECT_EQ(error.rfind("cannot write " + nowhere.text + ": directory " + in("missing/") + ": ", 0),
            0u)
      << error;

  // No temporary name can be made within a file name's 255 bytes.
  const SequencePattern tooLong =
      *parseSequencePattern(in("out_%04d" + std::string(220, 'x') + ".png"));
  // The pictures' own names would fit, at 232 bytes. But a temporary name is shortened before its
  // number, and here only the 4 bytes of out_ stand there.
  EXPECT_FALSE(checkSequenceOutput(tooLong, 1, 3, error));
  EXPECT_EQ(error, "OUTPUT " + tooLong.text +
                       " is too long a name: its pictures' temporary names would not fit in 255 "
                       "bytes; choose a shorter OUTPUT");
  // Temporary names that fit (the name is shortened before its number) but
  // pictures' own that do not: refused now, not when the first is moved into
  // place after the last frame.
  const std::string stem(250, 'a');
  const SequencePattern longNames = *parseSequencePattern(in(stem + "_%04d.png"));
  EXPECT_FALSE(checkSequenceOutput(longNames, 1, 3, error));
  EXPECT_EQ(error, "OUTPUT " + longNames.text + " is too long a name: its picture " + stem +
                       "_0003.png has 259 bytes, more than the 255 a file name may have; choose a "
                       "shorter OUTPUT");
  // 245 + 9 = 254 bytes, just within the limit, so a name this long must still be accepted.
  const SequencePattern fits = *parseSequencePattern(in(std::string(245, 'a') + "_%04d.png"));
  EXPECT_TRUE(checkSequenceOutput(fits, 1, 3, error)) << error;
}

} // namespace
} // namespace render
