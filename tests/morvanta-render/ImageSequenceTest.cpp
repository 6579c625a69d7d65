// Numbered pictures: which names are patterns, the names they give, the
// frames an input pattern finds in a real folder, and a real PNG sequence
// read by the decoder.
#include "morvanta-render/media/ImageSequence.h"
#include "morvanta-render/media/FfmpegIo.h"
#include "morvanta-render/media/MediaPath.h"
#include "morvanta-render/media/Placement.h"
#include "tests/morvanta-render/ScratchFolderTest.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace render {
namespace {

namespace fs = std::filesystem;

// Each row holds the split expected from parseSequencePattern: the folder up to the last slash,
// then the text on either side of the number. A plain %d is told apart by 0 digits, and a doubled
// %% counts as one literal '%', never as a conversion.
TEST(ImageSequenceTest, OnlyOneDOrZeroPaddedDConversionMakesAPattern) {
  // The four fields after `pattern` are compared only when it is true; refused rows fill them with
  // blanks.
  struct Case {
    const char* path;
    bool pattern;
    const char* folder;
    const char* prefix;
    const char* suffix;
    int digits;
  };
  const Case cases[] = {
      {"shot_%04d.png", true, "", "shot_", ".png", 4},
      {"renders/shot_%d.exr", true, "renders/", "shot_", ".exr", 0},
      {"/tmp/a/%010d", true, "/tmp/a/", "", "", 10},
      {"s_%018d.png", true, "", "s_", ".png", 18}, // as wide as a number gets
      {"100%%_%03d.png", true, "", "100%_", ".png", 3},
      {"%03d%%.tif", true, "", "", "%.tif", 3},
      {"shot.png", false, "", "", "", 0},
      {"100%.png", false, "", "", "", 0},
      {"100%%.png", false, "", "", "", 0}, // a literal '%' only
      {"shot_%s.png", false, "", "", "", 0},
      {"shot_%4d.png", false, "", "", "", 0},
      {"shot_%00d.png", false, "", "", "", 0},
      {"shot_%0d.png", false, "", "", "", 0},
      {"shot_%001d.png", false, "", "", "", 0},
      {"shot_%d_%d.png", false, "", "", "", 0},
      {"shot_%", false, "", "", "", 0},
      {"%d/shot.png", false, "", "", "", 0}, // in the folder: a plain name
  };
  for (const Case& c : cases) {
    const std::optional<SequencePattern> pattern = parseSequencePattern(c.path);
    EXPECT_EQ(pattern.has_value(), c.pattern) << c.path;
    // Both conditions are needed: a wrong refusal leaves no value to dereference, and a wrong
    // acceptance has no parts to compare. Either mismatch has already been reported by the check
    // above.
    if (pattern && c.pattern) {
      // The text stays as it was written, so "100%%_%03d.png" keeps its doubled '%' here while its
      // prefix holds "100%_".
      EXPECT_EQ(pattern->text, c.path);
      EXPECT_EQ(pattern->folder, c.folder) << c.path;
      EXPECT_EQ(pattern->prefix, c.prefix) << c.path;
      EXPECT_EQ(pattern->suffix, c.suffix) << c.path;
      EXPECT_EQ(pattern->digits, c.digits) << c.path;
    }
  }
}

// The limit is 18 digits, so 19 is the first width refused. The last row's width is beyond a
// 32-bit integer, yet the message must still give it in full rather than wrapped round.
TEST(ImageSequenceTest, AWidthNoNumberCanFillIsRefusedSayingSo) {
  const std::pair<const char*, const char*> cases[] = {
      {"s_%019d.png", "%019d in s_%019d.png asks for 19 digits; a picture's number has at most 18"},
      {"s_%0100d.png",
       "%0100d in s_%0100d.png asks for 100 digits; a picture's number has at most 18"},
      {"s_%099999999999d.png", "%099999999999d in s_%099999999999d.png asks for 99999999999 "
                               "digits; a picture's number has at most 18"},
  };
  for (const auto& [path, message] : cases) {
    std::string error;
    EXPECT_FALSE(parseSequencePattern(path, &error)) << path;
    EXPECT_EQ(error, message);
    // The error pointer may be left out, and the refusal is the same without it.
    EXPECT_FALSE(parseSequencePattern(path)) << path;
  }
}

// Whether every UTF-8 sequence in `text` is complete.
bool wholeCharacters(const std::string& text) {
  // How many continuation bytes the current character still needs.
  int continuation = 0;
  for (const unsigned char c : text) {
    if ((c & 0xC0) == 0x80) {
      // The count is compared before it is decremented, so a continuation byte that no lead byte
      // announced fails here.
      if (continuation-- == 0) {
        return false;
      }
    } else if (continuation != 0) {
      // A new character starts while the last one is still short of a byte.
      return false;
    } else {
      continuation = c >= 0xC0 ? 1 : 0; // two-byte characters are all these names hold
    }
  }
  // Text cut just after a lead byte, such as a lone "\xc3", ends with one byte still owed.
  return continuation == 0;
}

TEST(ImageSequenceTest, TemporaryNamesKeepEachPicturesNumberHoweverLongTheName) {
  const SequencePattern shortName = *parseSequencePattern("out/f_%04d.png");
  // The tag and id go between the number and the extension, and a dot goes in front. The result is
  // again a pattern, so sequencePath and sequenceIndexOf work on it as on the original.
  const std::optional<SequencePattern> shortTemporary = temporaryPattern(shortName, "partial", 42);
  ASSERT_TRUE(shortTemporary);
  EXPECT_EQ(sequencePath(*shortTemporary, 7), "out/.f_0007.partial-42.png");
  EXPECT_EQ(sequenceIndexOf(*shortTemporary, ".f_0007.partial-42.png").value_or(-1), 7);
  // A name carrying another id is not this pattern's, even though its number and tag agree.
  EXPECT_FALSE(sequenceIndexOf(*shortTemporary, ".f_0007.partial-43.png"));

  // Names of 250 bytes and more: the part before the number is cut, never
  // inside a character, and each picture keeps its own name, at the largest
  // number and process id too.
  const std::string accents = [] {
    std::string text;
    for (int i = 0; i < 120; ++i) {
      text += "\xc3\xa9"; // é, two bytes
    }
    return text;
  }();
  for (const std::string& prefix : {std::string(240, 'n') + "_", "x" + accents + "_"}) {
    for (const char* suffix : {".png", "_graded.tif"}) {
      const SequencePattern pattern = *parseSequencePattern("o/" + prefix + "%04d" + suffix);
      // 2147483647 is the largest signed 32-bit id, so the name has to leave room for ten digits
      // of it.
      const std::optional<SequencePattern> temporary =
          temporaryPattern(pattern, "partial", 2147483647);
      ASSERT_TRUE(temporary) << suffix;
      std::vector<std::string> names;
      // The last index has 18 digits, far more than the four the pattern pads to; a cut that
      // allowed for only four would make that name too long.
      for (const long long index : {1LL, 2LL, 10LL, 999999999999999999LL}) {
        // Drops "o/", because the limit applies to the file's name and not to its path.
        const std::string name = sequencePath(*temporary, index).substr(2);
        EXPECT_LE(name.size(), NAME_MAX_BYTES) << index;
        EXPECT_EQ(name.front(), '.');
        // The "x" gives the suffix a stem: a bare ".png" would count as a hidden file with no
        // extension.
        EXPECT_EQ(extensionOf(name), extensionOf(std::string("x") + suffix));
        EXPECT_EQ(sequenceIndexOf(*temporary, name).value_or(-1), index) << name;
        EXPECT_TRUE(wholeCharacters(name)) << name;
        names.push_back(name);
      }
      // std::unique only drops equal neighbours, so the names are sorted first; it returns the end
      // only when no two are the same.
      std::sort(names.begin(), names.end());
      EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "one name each";
    }
  }
  // After the number there is no room to cut: a name that cannot be made.
  EXPECT_FALSE(temporaryPattern(*parseSequencePattern("f_%04d" + std::string(220, 's') + ".png"),
                                "partial", 42));
}

// A name belongs to a pattern only if it is exactly what sequencePath would write for that index.
// So "shot_7.png" and "shot_00007.png" are both refused under %04d, where 7 is written 0007.
TEST(ImageSequenceTest, APatternNamesEachIndexAndKnowsItsOwnNames) {
  const SequencePattern padded = *parseSequencePattern("out/shot_%04d.png");
  const SequencePattern plain = *parseSequencePattern("f%d.tif");
  const SequencePattern percent = *parseSequencePattern("100%%_%02d.png");
  EXPECT_EQ(sequencePath(padded, 7), "out/shot_0007.png");
  // The width is a minimum: a number with more digits is written whole.
  EXPECT_EQ(sequencePath(padded, 12345), "out/shot_12345.png");
  EXPECT_EQ(sequencePath(plain, 0), "f0.tif");
  EXPECT_EQ(sequencePath(percent, 3), "100%_03.png");
  struct Case {
    const SequencePattern* pattern;
    const char* name;
    long long index; // < 0: not one of its names
  };
  const Case cases[] = {
      {&padded, "shot_0007.png", 7},
      {&padded, "shot_12345.png", 12345},
      {&padded, "shot_0000.png", 0},
      {&padded, "shot_7.png", -1},
      {&padded, "shot_00007.png", -1},
      {&padded, "shot_0007.PNG", -1},
      {&padded, "shot_00a7.png", -1},
      {&padded, "shot_.png", -1},
      {&padded, ".shot_0007.partial-42.png", -1},
      {&plain, "f12.tif", 12},
      {&plain, "f0.tif", 0},
      {&plain, "f012.tif", -1},
      {&plain, "f99999999999999999999.tif", -1},
      {&percent, "100%_03.png", 3},
  };
  for (const Case& c : cases) {
    const std::optional<long long> index = sequenceIndexOf(*c.pattern, c.name);
    EXPECT_EQ(index.value_or(-1), c.index) << c.name;
  }
}

// Works in the base fixture's scratch folder, dir_; in() gives the full path that patterns and
// file checks need.
class ImageSequenceFolderTest : public ScratchFolderTest {
protected:
  void SetUp() override { ScratchFolderTest::SetUp(); }
  // One byte is enough where frames are found by name and never decoded. The temporary stream
  // closes at the end of the statement, so the file is complete on return.
  void touch(const std::string& name) const { std::ofstream(dir_ / name) << "x"; }
  std::string in(const std::string& name) const { return (dir_ / name).string(); }
};

TEST_F(ImageSequenceFolderTest, AnInputFindsItsFramesOrSaysWhatIsMissing) {
  struct Case {
    std::vector<const char*> files;
    long long first;
    long long count; // 0: refused with `error` (the folder's name after it)
    const char* error;
  };
  const Case cases[] = {
      {{"s_0001.png", "s_0002.png", "s_0003.png"}, 1, 3, ""},
      {{"s_0000.png", "s_0001.png"}, 0, 2, ""},
      {{"s_1001.png", "s_1002.png"}, 1001, 2, ""}, // an export numbered from 1001
      {{"s_0009.png", "s_0010.png", "s_0011.png", "s_10000.png"},
       0,
       0,
       "s_0012.png to s_9999.png are missing between s_0011.png and s_10000.png"},
      {{"s_0006.png", "s_0008.png"},
       0,
       0,
       "s_0007.png is missing between s_0006.png and s_0008.png"},
      // Other names beside the sequence are not its frames.
      {{"s_0001.png", "s_0002.png", "s_3.png", "s_0004.jpg", "notes.txt"}, 1, 2, ""},
      {{}, 0, 0, "no file matches s_%04d.png in "},
      {{"s_1.png", "s_2.png"}, 0, 0, "no file matches s_%04d.png in "},
  };
  for (const Case& c : cases) {
    // Starts each row from an empty folder; files left by the row before would otherwise join or
    // extend its sequence.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : c.files) {
      touch(name);
    }
    // Its name fits the pattern on purpose. If it were counted, the first row's 1 to 3 would be
    // followed by 5 and be refused for a missing s_0004.png.
    fs::create_directories(dir_ / "s_0005.png"); // a folder is no frame
    // front() is undefined on an empty vector, and one row lists no files.
    const std::string label = c.files.empty() ? "none" : c.files.front();
    SequenceFrames frames;
    std::string error;
    const bool found = findSequenceFrames(*parseSequencePattern(in("s_%04d.png")), frames, error);
    if (c.count == 0) {
      EXPECT_FALSE(found) << label;
      const std::string want = c.error;
      // A trailing space in the expected text marks a message that ends with the folder, whose
      // path is known only at run time.
      EXPECT_EQ(error, want.back() == ' ' ? want + (dir_.string() + "/") : want) << label;
    } else {
      ASSERT_TRUE(found) << label << ": " << error;
      EXPECT_EQ(frames.first, c.first) << label;
      EXPECT_EQ(frames.count, c.count) << label;
    }
  }
}

TEST_F(ImageSequenceFolderTest, AFileNamedWithAPercentIsThatFile) {
  touch("take%03d.png");
  EXPECT_TRUE(namesExistingFile(in("take%03d.png")));
  EXPECT_FALSE(namesExistingFile(in("take%04d.png")));
  // The folder exists, but it is not a file.
  EXPECT_FALSE(namesExistingFile(dir_.string()));
}

TEST_F(ImageSequenceFolderTest, APngSequenceIsReadAsAVideoAtTheRateAsked) {
  // Five 8 x 8 pictures from index 3, picture n grey 40 n, with alpha 128.
  std::string error;
  // One frame a second for five seconds gives N = 0 to 4, written as p_03.png to p_07.png.
  const support::ProgramRun made = support::runProgram(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
       "color=black:s=8x8:r=1:d=5,format=gray,geq=lum='40*N',format=rgba,colorchannelmixer=aa=0.5",
       "-start_number", "3", in("p_%02d.png")});
  ASSERT_TRUE(made.ok()) << made.err;
  const SequencePattern pattern = *parseSequencePattern(in("p_%02d.png"));
  SequenceFrames frames;
  ASSERT_TRUE(findSequenceFrames(pattern, frames, error)) << error;
  EXPECT_EQ(frames.first, 3);
  EXPECT_EQ(frames.count, 5);

  VideoInfo info;
  // The pictures carry no rate of their own, so the length comes from the count and the rate
  // passed in: 5 frames at 12 a second last 5/12 s.
  ASSERT_TRUE(probeImageSequence(sequencePath(pattern, frames.first), frames.count,
                                 FrameRate{12, 1}, info, error))
      << error;
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.height, 8);
  EXPECT_EQ(info.frameCount, 5);
  EXPECT_NEAR(info.duration, 5.0 / 12, 1e-9);
  EXPECT_FALSE(info.hasAudio);

  struct Case {
    double start;
    double duration;
    std::vector<int> levels; // picture n's grey over 40
  };
  // At 12 frames a second a start of 2/12 s skips two pictures, and a duration of 2/12 s keeps
  // two. A duration of 0 reads to the end.
  const Case cases[] = {
      {0, 0, {0, 1, 2, 3, 4}}, {2.0 / 12, 0, {2, 3, 4}}, {1.0 / 12, 2.0 / 12, {1, 2}}};
  for (const Case& c : cases) {
    PictureFixes fixes;
    fixes.start = c.start;
    fixes.duration = c.duration;
    // The pattern's text holds neither the rate nor the first number, so both are passed as
    // options to ffmpeg's image2 reader.
    const InputFormat format{
        "image2", {{"framerate", "12/1"}, {"start_number", std::to_string(frames.first)}}, true};
    // The decoder gets the pattern itself, not one picture's path. Placing 8 x 8 in 8 x 8 adds no
    // bars, so the first pixel speaks for the whole flat picture.
    std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(
        pattern.text, {FrameRate{12, 1}, placePicture(8, 8, 8, 8, Framing::Stretch), fixes, format},
        error);
    ASSERT_TRUE(decoder) << error;
    std::vector<int> levels;
    std::vector<std::uint8_t> rgba;
    VideoDecoder::Read read;
    // The bound of 20 stops a decoder that never ends; `read` is then still Frame, and the check
    // for End after the loop fails.
    while ((read = decoder->next(rgba, error)) == VideoDecoder::Read::Frame && levels.size() < 20) {
      // Rounding to the nearest step of 40 absorbs small conversion errors: 79 still counts as
      // picture 2.
      levels.push_back(static_cast<int>(std::lround(rgba[0] / 40.0)));
      // Half of 255 is 127.5, so either neighbouring value is accepted.
      EXPECT_NEAR(rgba[3], 128, 1) << "alpha kept";
    }
    EXPECT_EQ(read, VideoDecoder::Read::End) << error;
    EXPECT_EQ(levels, c.levels) << "start " << c.start;
  }
}

} // namespace
} // namespace render
