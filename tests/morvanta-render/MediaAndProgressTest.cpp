#include "morvanta-render/FfmpegIo.h"
#include "morvanta-render/MediaPath.h"
#include "morvanta-render/Orientation.h"
#include "morvanta-render/OutputFormat.h"
#include "morvanta-render/Placement.h"
#include "morvanta-render/Progress.h"
#include "morvanta-render/os/Platform.h"
#include "tests/support/ExifStills.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace render {
namespace {

// Letter case does not matter and only the last extension counts, so x.png.mov is a video. Video
// is also the answer for a name without an extension, so it does not prove that the file holds
// one.
TEST(MediaPath, KindFollowsTheExtension) {
  EXPECT_EQ(mediaKindOf("a/b.png"), MediaKind::Png);
  EXPECT_EQ(mediaKindOf("B.PNG"), MediaKind::Png);
  EXPECT_EQ(mediaKindOf("x.jpg"), MediaKind::Jpeg);
  EXPECT_EQ(mediaKindOf("x.JPEG"), MediaKind::Jpeg);
  EXPECT_EQ(mediaKindOf("x.mp4"), MediaKind::Video);
  EXPECT_EQ(mediaKindOf("x.png.mov"), MediaKind::Video);
  EXPECT_EQ(mediaKindOf("noext"), MediaKind::Video);
  // A dot in a folder's name starts no extension, and neither does the leading dot of a hidden
  // file.
  EXPECT_EQ(extensionOf("dir.v2/file"), "");
  EXPECT_EQ(extensionOf("dir/.hidden"), "");
  EXPECT_EQ(extensionOf("dir/clip.MKV"), ".mkv");
}

// Only the last extension is moved behind the tag and number, so c.tar.gz splits into c.tar and
// .gz. It has to stay last because the encoder commands below name no output format, which leaves
// ffmpeg to choose the container by it.
TEST(MediaPath, TemporaryFilesAreHiddenBesideTheTargetWithItsExtension) {
  EXPECT_EQ(temporaryPathBeside("out/demo.mp4", "partial", 42), "out/.demo.partial-42.mp4");
  EXPECT_EQ(temporaryPathBeside("demo.png", "partial", 7), ".demo.partial-7.png");
  EXPECT_EQ(temporaryPathBeside("/a.b/c.tar.gz", "check", 1), "/a.b/.c.tar.check-1.gz");
  EXPECT_EQ(temporaryPathBeside("/tmp/noext", "partial", 3), "/tmp/.noext.partial-3");
}

TEST(MediaPath, ATemporaryNameFitsWheneverTheTargetsNameDoes) {
  // The longest names a file system takes (255 bytes), with the stem cut to
  // make room and never inside a character; each is still told by its owner.
  const std::string accents = [] {
    std::string text;
    for (int i = 0; i < 125; ++i) {
      text += "\xc3\xa9"; // é, two bytes
    }
    return text;
  }();
  for (const std::string& name : {std::string(251, 'a') + ".mp4", std::string(255, 'b'),
                                  "c" + accents + ".mp4", std::string(240, 'd') + ".png"}) {
    ASSERT_LE(name.size(), 255u);
    // Room is kept for the longest id: ten digits, which the owner check reads.
    for (const auto& [tag, id] :
         {std::pair<const char*, long>{"partial", 4194304}, {"check", 2147483647}}) {
      const std::string temporary = temporaryPathBeside("out/" + name, tag, id);
      const std::string file = temporary.substr(4);
      EXPECT_LE(file.size(), 255u) << file;
      if (!extensionOf(name).empty()) {
        EXPECT_EQ(extensionOf(file), extensionOf(name)) << file;
      }
      // Whole characters only: every UTF-8 sequence the name keeps is complete.
      int continuation = 0;
      for (unsigned char c : file) {
        if ((c & 0xC0) == 0x80) {
          EXPECT_GT(continuation--, 0) << file;
        } else {
          EXPECT_EQ(continuation, 0) << file;
          continuation = c >= 0xC0 ? 1 : 0;
        }
      }
      EXPECT_EQ(temporaryFileOwner(file, "out/" + name), id) << file;
    }
  }
  // A name with room to spare keeps its whole stem.
  const std::string roomy = std::string(200, 'e') + ".mp4";
  EXPECT_EQ(temporaryPathBeside(roomy, "partial", 1),
            "." + std::string(200, 'e') + ".partial-1.mp4");
}

TEST(MediaPath, TemporaryFilesAreToldByTheirOwnPatternOnly) {
  const struct {
    const char* name;
    const char* target;
    long owner;
  } cases[] = {
      {".demo.partial-42.mp4", "out/demo.mp4", 42},
      {".demo.check-7.mp4", "/o/demo.mp4", 7},
      {".c.tar.partial-3.gz", "c.tar.gz", 3},
      {".noext.partial-12", "/tmp/noext", 12},
      {".demo.partial-42.mkv", "out/demo.mp4", 0}, // another target's
      {".demo.partial-.mp4", "out/demo.mp4", 0},
      {".demo.partial-4x2.mp4", "out/demo.mp4", 0},
      {".demo.partial-042.mp4", "out/demo.mp4", 0},
      {"demo.partial-42.mp4", "out/demo.mp4", 0},
      {".demo.partial-42.mp4.bak", "out/demo.mp4", 0},
      {".demo.old-42.mp4", "out/demo.mp4", 0},
      {".demo.partial-2147483647.mp4", "out/demo.mp4", 2147483647}, // ten digits
      {".demo.partial-99999999999.mp4", "out/demo.mp4", 0},         // eleven
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temporaryFileOwner(c.name, c.target), c.owner) << c.name << " for " << c.target;
  }
}

TEST(Platform, OneInodeOnTwoFilesystemsIsTwoFiles) {
  // The roots of /proc and /sys have one inode number on two devices.
  struct stat proc {};
  struct stat sys {};
  ASSERT_EQ(::stat("/proc", &proc), 0);
  ASSERT_EQ(::stat("/sys", &sys), 0);
  // With different inode numbers, a comparison of inodes alone would also tell the two apart and
  // the check below would prove nothing, so the test is skipped instead of passed.
  if (proc.st_ino != sys.st_ino) {
    GTEST_SKIP() << "/proc and /sys have different inode numbers here";
  }
  EXPECT_FALSE(sameFile("/proc", "/sys"));
  // /proc/self leads to the process's own folder, whose parent is /proc again. Two spellings of
  // one place must compare equal, so the text of the paths cannot decide.
  EXPECT_TRUE(sameFile("/proc", "/proc/self/.."));
}

TEST(Platform, ARelativeLinkIsReadFromItsOwnFolder) {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time apart. Leftovers under the same name are removed
  // first, because create_symlink throws when the link already exists.
  const fs::path dir = fs::temp_directory_path() / ("morvanta-links-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out" / "real");
  // out/a.mp4 -> real/b.mp4 -> ../c.mp4, each relative to its own folder,
  // read from a working folder where none of them resolves.
  fs::create_symlink("real/b.mp4", dir / "out" / "a.mp4");
  fs::create_symlink("../c.mp4", dir / "out" / "real" / "b.mp4");
  // c.mp4 is never created, so the chain ends at a path that does not exist and must still be
  // returned. The second link is read from out/real, which gives out/real/../c.mp4; both sides are
  // normalised so that it does not matter whether the ".." is kept.
  EXPECT_EQ(fs::path(linkTarget((dir / "out" / "a.mp4").string())).lexically_normal(),
            (dir / "out" / "c.mp4").lexically_normal());
  // A path that is not a link comes back unchanged, even if nothing exists there.
  EXPECT_EQ(linkTarget((dir / "out" / "c.mp4").string()), (dir / "out" / "c.mp4").string());
  fs::remove_all(dir);
}

TEST(Orientation, EachExifOrientationTurnsThePictureUpright) {
  // A 3 x 2 picture, rows bottom first; pixel value = 1 + its top-down index:
  //   1 2 3
  //   4 5 6
  host::Rgba8Image stored(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Row y from the top is stored in row 1 - y, and only the first byte of each four-byte pixel
      // is set. For y = 1 and x = 2, the value 1 + 3 + 2 = 6 goes to row(0)[8].
      stored.row(1 - y)[x * 4] = static_cast<std::uint8_t>(1 + y * 3 + x);
    }
  }
  // Orientations 5 to 8 swap the sides, so the expected width becomes 2. Orientation 6 is a
  // quarter turn clockwise: the left column 1, 4 becomes the top row 4, 1. The value 0 is outside
  // Exif's range of 1 to 8 and leaves the picture as stored.
  const struct {
    int orientation;
    int width;
    std::vector<int> seen; // top-down
  } cases[] = {
      {1, 3, {1, 2, 3, 4, 5, 6}}, {2, 3, {3, 2, 1, 6, 5, 4}}, {3, 3, {6, 5, 4, 3, 2, 1}},
      {4, 3, {4, 5, 6, 1, 2, 3}}, {5, 2, {1, 4, 2, 5, 3, 6}}, {6, 2, {4, 1, 5, 2, 6, 3}},
      {7, 2, {6, 3, 5, 2, 4, 1}}, {8, 2, {3, 6, 2, 5, 1, 4}}, {0, 3, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    const host::Rgba8Image seen = orientImage(stored, c.orientation);
    // The width and the pixel count are asserted first because the loops below take their bounds
    // from the result. Together they fix the height: 6 / 2 = 3 for a turned picture.
    ASSERT_EQ(seen.width, c.width) << c.orientation;
    ASSERT_EQ(seen.width * seen.height, 6) << c.orientation;
    std::vector<int> values;
    for (int y = 0; y < seen.height; ++y) {
      for (int x = 0; x < seen.width; ++x) {
        values.push_back(seen.row(seen.height - 1 - y)[x * 4]);
      }
    }
    EXPECT_EQ(values, c.seen) << "orientation " << c.orientation;
  }
}

// A tag that is missing, cut short or out of range gives 1, the upright orientation, so a damaged
// file is shown as stored and not refused. In a JPEG a block after the scan does not count, while
// a PNG's block counts on both sides of the picture.
TEST(Orientation, TheTagIsFoundInEachContainerWhereverItsBlockIs) {
  const auto tiff = [](int orientation) { return support::exifTiff(orientation, true); };
  const std::string soi("\xFF\xD8", 2);
  // The explicit lengths here and below matter, because a string made from a bare literal ends at
  // its first zero byte. The segment's length field of 7 counts its own two bytes and the five of
  // JFIF with its zero, but not the FF E0 marker.
  const std::string app0 = std::string("\xFF\xE0\x00\x07JFIF\0", 9);
  const std::string scan("\xFF\xDA\x00\x02", 4);
  // A PNG's chunks as bytes: signature, IHDR, IDAT, IEND (CRCs are not read).
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\x0DIHDR", 8) +
                          std::string(13 + 4, '\0') + std::string("\0\0\0\x03IDAT", 8) +
                          std::string(3 + 4, '\0') + std::string("\0\0\0\0IEND", 8) +
                          std::string(4, '\0');
  // A simple WebP: RIFF header and an (odd-sized, padded) VP8L chunk.
  const std::string webp =
      std::string("RIFF\x12\0\0\0WEBPVP8L\x05\0\0\0", 20) + std::string(6, '\0');
  const std::string tiffFile = support::tiffFile(4, 2, 8, false);
  const struct {
    const char* what;
    std::string bytes;
    int orientation;
  } cases[] = {
      {"JPEG, big-endian block", support::jpegWithExif(soi + scan, tiff(6)), 6},
      {"JPEG, after APP0, little-endian",
       soi + app0 + support::jpegWithExif(soi + scan, support::exifTiff(8, false)).substr(2), 8},
      {"JPEG, no scan", support::jpegWithExif(soi, tiff(3)), 3},
      {"JPEG, block after the scan", soi + scan + support::jpegWithExif("", tiff(6)), 1},
      {"JPEG, value out of range", support::jpegWithExif(soi + scan, tiff(9)), 1},
      {"JPEG, block cut short", support::jpegWithExif(soi, tiff(6)).substr(0, 20), 1},
      {"JPEG, none", soi + app0 + scan, 1},
      {"PNG, before the picture", support::pngWithExif(png, tiff(6), false), 6},
      {"PNG, after the picture", support::pngWithExif(png, tiff(5), true), 5},
      {"PNG, none", png, 1},
      {"WebP, chunk after the picture", support::webpWithExif(webp, 4, 2, tiff(8)), 8},
      {"WebP, block behind Exif\\0\\0", support::webpWithExif(webp, 4, 2, tiff(7), true), 7},
      {"WebP, none", webp, 1},
      {"TIFF, directory after the pixels", tiffFile, 8},
      {"TIFF, big-endian", support::tiffFile(2, 2, 3, true), 3},
      {"TIFF, directory past the end", tiffFile.substr(0, tiffFile.size() - 20), 1},
      {"a block in another format", "GIF89a" + tiff(6), 1},
      {"empty", "", 1},
  };
  for (const auto& c : cases) {
    // Acts like a read from a file: past the end it gives nothing, and across the end it gives
    // what is left. The offset is tested first because substr throws when it starts beyond the
    // end.
    const ReadAt read = [&c](std::uint64_t offset, std::size_t size) {
      return offset >= c.bytes.size() ? std::string() : c.bytes.substr(offset, size);
    };
    EXPECT_EQ(stillOrientation(read), c.orientation) << c.what;
  }
}

TEST(Progress, DurationsAndLines) {
  EXPECT_EQ(formatDuration(0), "0:00");
  EXPECT_EQ(formatDuration(6.6), "0:07");
  EXPECT_EQ(formatDuration(754), "12:34");
  EXPECT_EQ(formatDuration(3723), "1:02:03");
  EXPECT_EQ(formatDuration(-1), "--:--");
  EXPECT_EQ(formatDuration(NAN), "--:--");

  EXPECT_EQ(formatProgressLine(45, 120, 3.0), "frame 45 of 120, 15.0 fps, 0:05 left");
  EXPECT_EQ(formatProgressLine(0, 120, 0.0), "frame 0 of 120, -- fps, --:-- left");
  EXPECT_EQ(formatProgressLine(10, 0, 2.0), "frame 10, 5.0 fps, --:-- left");
  EXPECT_EQ(formatProgressBar(5, 10, 1.0, 10), "[#####.....] 5/10 frames  5.0 fps  0:01 left");
  EXPECT_EQ(formatProgressBar(10, 10, 2.0, 4), "[####] 10/10 frames  5.0 fps  0:00 left");
  // An estimated total that the real count overtakes keeps the bar full.
  // A header's estimate fell short: the total follows the count.
  EXPECT_EQ(formatProgressBar(12, 10, 2.0, 4), "[####] 12/12 frames  6.0 fps  0:00 left");
  // Stopped before the end: how far it got, and no time left to promise.
  EXPECT_EQ(formatProgressLine(37, 1000, 2.0, true), "frame 37 of 1000, 18.5 fps, stopped");
  EXPECT_EQ(formatProgressBar(5, 10, 1.0, 10, true), "[#####.....] 5/10 frames  5.0 fps  stopped");
  EXPECT_EQ(formatProgressLine(0, 1000, 0.0, true), "frame 0 of 1000, -- fps, stopped");
}

TEST(Progress, PlainLinesEveryTenthAndAtTheEnd) {
  std::vector<long long> printed;
  // The function gets the counts before and after a step and tells whether a tenth of the total
  // was reached between them. A tenth of 120 is 12 frames. With a total of 3, each frame passes
  // several tenths and still brings one line, not one for each tenth.
  for (long long done = 1; done <= 120; ++done) {
    if (plainLineDue(done - 1, done, 120)) {
      printed.push_back(done);
    }
  }
  EXPECT_EQ(printed, (std::vector<long long>{12, 24, 36, 48, 60, 72, 84, 96, 108, 120}));
  printed.clear();
  for (long long done = 1; done <= 3; ++done) {
    if (plainLineDue(done - 1, done, 3)) {
      printed.push_back(done);
    }
  }
  EXPECT_EQ(printed, (std::vector<long long>{1, 2, 3}));
  // A total of 0 has no tenths, so here the hundredth frame brings the line and the next one does
  // not.
  EXPECT_TRUE(plainLineDue(99, 100, 0));
  EXPECT_FALSE(plainLineDue(100, 101, 0));
}

TEST(Progress, ReporterWritesPlainLinesToAFile) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ProgressReporter reporter(file, false, 25); // an estimate; the input ends at 23
  for (int i = 0; i < 23; ++i) {
    reporter.frameDone();
  }
  reporter.finish();
  // A stream that was written needs a repositioning call before it is read, and rewind is one; it
  // also flushes what the reporter left in the buffer. The temporary file disappears when it is
  // closed.
  std::rewind(file);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, file)) {
    text += buffer;
  }
  std::fclose(file);
  // A carriage return would redraw the line in place, which only makes sense on a terminal.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("morvanta-render: frame 3 of 25,"), std::string::npos) << text;
  EXPECT_NE(text.find("morvanta-render: frame 23 of 23,"), std::string::npos) << text;
  // Tenths of 25 are passed at frames 3, 5, 8, 10, 13, 15, 18, 20 and 23, which makes nine lines.
  // finish() adds the tenth, with the total corrected from 25 to the 23 frames that really came.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10) << text;
}

// rfind with a start of 0 can only match at the front, so the first check asks how the line
// begins.
TEST(Progress, TheTotalIsNeverBelowTheCount) {
  // A header that said 11 frames of a video that has 14.
  EXPECT_EQ(formatProgressLine(12, 11, 1.0).rfind("frame 12 of 12,", 0), 0u);
  EXPECT_NE(formatProgressBar(12, 11, 1.0).find("12/12"), std::string::npos)
      << formatProgressBar(12, 11, 1.0);
  // Past the estimate, lines come as for an unknown total, not every frame.
  EXPECT_TRUE(plainLineDue(10, 11, 11));
  EXPECT_FALSE(plainLineDue(11, 12, 11));
  EXPECT_FALSE(plainLineDue(12, 13, 11));
  EXPECT_TRUE(plainLineDue(99, 100, 11));
}

// The first and the last line with text are joined by a semicolon, and the lines between are
// dropped. If there is only one such line it is not repeated, and blank output gives an empty
// summary.
TEST(Subprocess, ErrorSummaryKeepsCauseAndEffectOnOneLine) {
  EXPECT_EQ(errorSummary(""), "");
  EXPECT_EQ(errorSummary("\n  \r\n"), "");
  EXPECT_EQ(errorSummary("Unknown encoder 'x'\n"), "Unknown encoder 'x'");
  EXPECT_EQ(errorSummary("[mov,mp4,m4a @ 0x55d6] moov atom not found\n"
                         "a.mov: Invalid data found when processing input\n"),
            "moov atom not found; a.mov: Invalid data found when processing input");
  EXPECT_EQ(errorSummary("[libx264 @ 0x1] width not divisible by 2 (15x15)\nmiddle\n  last  \n"),
            "width not divisible by 2 (15x15); last");
  // A bracketed prefix is removed when it has the "name @ address" form that ffmpeg gives its
  // components; other brackets belong to the message and stay.
  EXPECT_EQ(errorSummary("[not a tag] kept\n"), "[not a tag] kept");
}

TEST(FfmpegIo, ProbeOutputGivesSizeRateAndLength) {
  VideoInfo info;
  std::string error;
  ASSERT_TRUE(parseProbeOutput("width=640\nheight=360\nr_frame_rate=30000/1001\n"
                               "avg_frame_rate=30000/1001\nduration=2.002000\nnb_frames=60\n"
                               "duration=2.010000\n",
                               info, error))
      << error;
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 360);
  EXPECT_EQ(info.fps.num, 30000);
  EXPECT_EQ(info.fps.den, 1001);
  EXPECT_EQ(info.frameCount, 60);

  // Matroska: no frame count, no stream duration; rotated a quarter turn.
  ASSERT_TRUE(parseProbeOutput("width=640\nheight=360\nr_frame_rate=25/1\navg_frame_rate=25/1\n"
                               "duration=N/A\nnb_frames=N/A\nrotation=-90\nduration=4.000000\n",
                               info, error));
  EXPECT_EQ(info.width, 360);
  EXPECT_EQ(info.height, 640);
  EXPECT_EQ(info.frameCount, 100);

  // Video starting 23 ms after the audio: the video's own length counts.
  ASSERT_TRUE(parseProbeOutput("width=32\nheight=32\nr_frame_rate=30/1\navg_frame_rate=30/1\n"
                               "start_time=0.023000\nduration=N/A\nduration=3.023000\n"
                               "start_time=0.000000\n",
                               info, error));
  EXPECT_NEAR(info.duration, 3.0, 1e-9);
  EXPECT_EQ(info.frameCount, 90);

  // Interlacing and HDR, as ffprobe names them.
  const struct {
    const char* entries;
    const char* interlaced;
    const char* hdr;
  } looks[] = {
      {"field_order=progressive\ncolor_transfer=bt709\n", "", ""},
      {"field_order=unknown\ncolor_transfer=unknown\n", "", ""},
      {"field_order=tt\n", "top", ""},
      {"field_order=tb\n", "top", ""},
      {"field_order=bb\n", "bottom", ""},
      {"field_order=bt\n", "bottom", ""},
      {"color_transfer=smpte2084\n", "", "PQ"},
      {"color_transfer=arib-std-b67\nfield_order=tt\n", "top", "HLG"},
  };
  for (const auto& look : looks) {
    ASSERT_TRUE(parseProbeOutput(
        std::string("width=32\nheight=32\nr_frame_rate=25/1\n") + look.entries, info, error));
    EXPECT_EQ(info.interlaced, look.interlaced) << look.entries;
    EXPECT_EQ(info.hdr, look.hdr) << look.entries;
  }

  // A still read as video: no average rate, no duration.
  ASSERT_TRUE(
      parseProbeOutput("width=8\nheight=4\nr_frame_rate=25/1\navg_frame_rate=0/0\n", info, error));
  EXPECT_EQ(info.fps.num, 25);
  EXPECT_EQ(info.frameCount, 0);

  EXPECT_FALSE(parseProbeOutput("duration=3.0\n", info, error));
  EXPECT_EQ(error, "has no video stream");
  EXPECT_FALSE(parseProbeOutput("width=0\nheight=4\n", info, error));
  EXPECT_FALSE(parseProbeOutput("width=4\nheight=20000\n", info, error));
  EXPECT_EQ(error, "has a video size the tool cannot use (4x20000)");
  EXPECT_FALSE(parseProbeOutput("width=20000\nheight=4\n", info, error));

  // Transparency: a pixel format with alpha, or VP8 and VP9 carrying it
  // beside the picture, which only libvpx decodes.
  const struct {
    const char* facts;
    bool alpha;
    const char* decoder;
  } alphas[] = {
      {"codec_name=h264\npix_fmt=yuv420p\n", false, ""},
      {"codec_name=prores\npix_fmt=yuva444p10le\n", true, ""},
      {"codec_name=qtrle\npix_fmt=argb\n", true, ""},
      {"codec_name=png\npix_fmt=rgba\n", true, ""},
      {"codec_name=png\npix_fmt=rgb24\n", false, ""},
      {"codec_name=ffv1\npix_fmt=gbrap\n", true, ""},
      {"codec_name=gif\npix_fmt=pal8\n", true, ""},
      {"codec_name=vp9\npix_fmt=yuv420p\nTAG:alpha_mode=1\n", true, "libvpx-vp9"},
      {"codec_name=vp8\npix_fmt=yuv420p\nTAG:alpha_mode=1\n", true, "libvpx"},
      {"codec_name=vp9\npix_fmt=yuv420p\n", false, ""},
  };
  for (const auto& a : alphas) {
    ASSERT_TRUE(parseProbeOutput(std::string("width=8\nheight=8\nr_frame_rate=25/1\n") + a.facts,
                                 info, error))
        << error;
    EXPECT_EQ(info.alpha, a.alpha) << a.facts;
    EXPECT_EQ(info.alphaDecoder, a.decoder) << a.facts;
  }
}

TEST(FfmpegIo, ProbeOutputGivesTheRateThatKeepsTimingAndThePixelShape) {
  VideoInfo info;
  std::string error;
  // 25 frames 40 ms apart, then 5 shown 200 ms each: the stream's duration
  // leaves the last frame's time out, the container's counts it.
  ASSERT_TRUE(parseProbeOutput("width=64\nheight=48\nsample_aspect_ratio=2:1\n"
                               "r_frame_rate=25/1\navg_frame_rate=375/19\nduration=1.520000\n"
                               "nb_frames=30\nduration=1.840000\n",
                               info, error))
      << error;
  // The base rate of 25 has a slot for each of the frames 40 ms apart, which the average of 19.74
  // has not. The slower frames then fill several slots, so 1.84 * 25 = 46 frames are counted
  // although the file stores 30.
  EXPECT_EQ(info.fps.text(), "25/1");
  EXPECT_TRUE(info.variableRate);
  EXPECT_NEAR(info.averageFps.value(), 19.74, 0.01);
  EXPECT_DOUBLE_EQ(info.duration, 1.84);
  EXPECT_EQ(info.frameCount, 46);
  EXPECT_EQ(info.sar.text(), "2/1");

  // A timestamp clock as the base rate: the average is rendered instead.
  ASSERT_TRUE(parseProbeOutput("width=64\nheight=48\nsample_aspect_ratio=0:1\n"
                               "r_frame_rate=90000/1\navg_frame_rate=30/1\nduration=2\n",
                               info, error));
  // 90000 counts clock ticks and not pictures. With the average as the rate, nothing is left to
  // differ from it, so the video is not marked as variable. 0:1 is how an unspecified pixel shape
  // is written, and it is read as square.
  EXPECT_EQ(info.fps.text(), "30/1");
  EXPECT_FALSE(info.variableRate);
  EXPECT_TRUE(info.sar.square());

  // Up to 100:1 either way is a pixel shape; beyond, a broken header.
  const struct {
    const char* sar;
    const char* kept;
  } shapes[] = {{"100:1", "100/1"}, {"1:100", "1/100"}, {"101:1", "1/1"}, {"1:101", "1/1"}};
  // Both limits are included. A shape beyond them becomes square and the parse still succeeds, so
  // a broken header does not stop the video from being used.
  for (const auto& shape : shapes) {
    ASSERT_TRUE(parseProbeOutput(std::string("width=64\nheight=48\nsample_aspect_ratio=") +
                                     shape.sar + "\nr_frame_rate=25/1\n",
                                 info, error));
    EXPECT_EQ(info.sar.text(), shape.kept) << shape.sar;
  }
}

// The return value and still answer different questions. A movie or a gif returns true with still
// false and no width, while a picture that cannot be used returns false with still true. A caller
// has to look at both.
TEST(FfmpegIo, StillsAreToldByTheirFormatNotTheirName) {
  struct Case {
    const char* probe;
    bool ok;
    bool still;
    int width;
    const char* hdr;
    const char* error;
  };
  // 16384 pixels a side is the largest size accepted, and one side above it is enough to fail.
  const Case cases[] = {
      {"width=4\nheight=2\nformat_name=tiff_pipe\n", true, true, 4, "", ""},
      {"width=4\nheight=2\nformat_name=webp_pipe\n", true, true, 4, "", ""},
      {"width=4\nheight=2\nformat_name=image2\n", true, true, 4, "", ""},
      {"width=4\nheight=2\ncolor_transfer=smpte2084\nformat_name=jpegxl_pipe\n", true, true, 4,
       "PQ", ""},
      {"width=4\nheight=2\ncolor_transfer=arib-std-b67\nformat_name=image2\n", true, true, 4, "HLG",
       ""},
      {"width=4\nheight=2\ncolor_transfer=bt709\nformat_name=image2\n", true, true, 4, "", ""},
      {"width=4\nheight=2\nformat_name=gif\n", true, false, 0, "", ""},
      {"width=4\nheight=2\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\n", true, false, 0, "", ""},
      {"width=0\nheight=0\nformat_name=image2\n", false, true, 0, "",
       "not a picture ffmpeg can decode"},
      {"width=20000\nheight=2\nformat_name=bmp_pipe\n", false, true, 0, "",
       "its size 20000x2 is more than the 16384 pixels a side"},
      {"width=2\nheight=20000\nformat_name=png_pipe\n", false, true, 0, "",
       "its size 2x20000 is more than the 16384 pixels a side"},
      {"width=16384\nheight=16384\nformat_name=png_pipe\n", true, true, 16384, "", ""},
  };
  for (const Case& c : cases) {
    // These are declared inside the loop so that each row starts from the defaults; a width kept
    // from the row before would hide whether this parse wrote one.
    bool still = false;
    StillInfo info;
    std::string error;
    EXPECT_EQ(parseStillProbe(c.probe, still, info, error), c.ok) << c.probe;
    EXPECT_EQ(still, c.still) << c.probe;
    EXPECT_EQ(info.width, c.width) << c.probe;
    EXPECT_EQ(info.hdr, c.hdr) << c.probe;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.probe << error;
  }
}

// Each argument is followed by a space, the last one too, so the whole commands expected below end
// in one. Joining hides where one argument ends and the next begins, so checks on a single
// argument search the vector instead.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) {
    s += a + " ";
  }
  return s;
}

// The encoder's settings for a picture of that size and rate, built member by
// member: a braced table of the whole struct makes GCC 12 at -O3 warn that
// the sound's strings may be used uninitialised.
EncoderSettings settings(MediaKind kind, int width, int height, FrameRate fps, AspectRatio sar) {
  // What is not set here keeps its default. The codec stays Auto, and a test that needs another
  // codec, quality or preset sets it on the result.
  EncoderSettings out;
  out.kind = kind;
  out.width = width;
  out.height = height;
  out.fps = fps;
  out.sar = sar;
  return out;
}

TEST(FfmpegIo, EncoderArgumentsChooseAPlayableFormat) {
  struct Case {
    std::string path;
    EncoderSettings out;
    std::string filters;
    bool yuv420;
  };
  // YUV from RGB with the matrix players assume for the size, and tagged so.
  const std::string sd = ",scale=out_color_matrix=bt601:out_range=tv,setparams=colorspace="
                         "smpte170m:color_primaries=bt709:color_trc=bt709:range=tv";
  const std::string hd = ",scale=out_color_matrix=bt709:out_range=tv,setparams=colorspace="
                         "bt709:color_primaries=bt709:color_trc=bt709:range=tv";
  EncoderSettings hap = settings(MediaKind::Video, 1280, 720, FrameRate{30, 1}, {});
  hap.codec = VideoCodec::Hap;
  const std::vector<Case> cases = {
      {"o/.d.partial-1.mp4", settings(MediaKind::Video, 64, 48, FrameRate{30, 1}, {}), "vflip" + sd,
       true},
      {"hd.mp4", settings(MediaKind::Video, 1280, 720, FrameRate{30, 1}, {}), "vflip" + hd, true},
      {"hd.avi", settings(MediaKind::Video, 1280, 536, FrameRate{30, 1}, {}), "vflip" + hd, false},
      {"hd.mov", hap, "vflip", false}, // RGB in DXT blocks
      {"a.gif", settings(MediaKind::Video, 64, 48, FrameRate{30, 1}, {}), "vflip", false},
      // 4:2:0 at every size: an odd side gains a black column or row.
      {"x.mp4", settings(MediaKind::Video, 63, 48, FrameRate{30, 1}, {}),
       "vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2" + sd, true},
      {"x.mov", settings(MediaKind::Video, 64, 47, FrameRate{30, 1}, {}),
       "vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2" + sd, true},
      {"x.mkv", settings(MediaKind::Video, 64, 48, FrameRate{25, 1}, {2, 1}),
       "vflip,setsar=2/1" + sd, true},
      {"x.webm", settings(MediaKind::Video, 63, 47, FrameRate{25, 1}, {}), "vflip" + sd, false},
      {"x.jpg", settings(MediaKind::Jpeg, 63, 48, FrameRate{30, 1}, {}), "vflip", false},
  };
  for (Case c : cases) {
    // The codec as the plan resolves it from the OUTPUT's name.
    if (c.out.kind == MediaKind::Video && c.out.codec == VideoCodec::Auto) {
      c.out.codec = defaultCodecFor(c.path);
    }
    const std::vector<std::string> args = encoderArguments(c.path, c.out);
    const std::string text = joined(args);
    EXPECT_NE(text.find("-f rawvideo -pix_fmt rgba -s " + std::to_string(c.out.width) + "x" +
                        std::to_string(c.out.height) + " -r " + c.out.fps.text() +
                        " -i pipe:0 -vf " + c.filters + " "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("-pix_fmt yuv420p") != std::string::npos, c.yuv420) << text;
    // "file:": a name is never taken for a protocol ("ab:cd.mp4").
    EXPECT_EQ(args.back(), "file:" + c.path);
  }
  const std::vector<std::string> decoder = decoderArguments(
      "ab:cd.mp4", {FrameRate{25, 1}, placePicture(64, 48, 64, 48, Framing::Stretch)});
  EXPECT_NE(std::find(decoder.begin(), decoder.end(), "file:ab:cd.mp4"), decoder.end());
  // Each frame the one on screen at its time: the fps filter, after the
  // timestamps are counted from the start (in microseconds, a hair early).
  // The placement in terms of the picture's size, worked out per frame and
  // not rebuilt, so that a later picture of another size follows the same
  // rule; ffmpeg counts from the top: the odd bar row
  // (oh-ih-trunc((oh-ih)/2) = 1) is row 0, the picture below it.
  const std::string padded = joined(
      decoderArguments("a.mp4", {FrameRate{25, 1}, placePicture(64, 47, 64, 48, Framing::Fit)}));
  EXPECT_NE(padded.find("-reinit_filter 0 -i file:a.mp4"), std::string::npos) << padded;
  EXPECT_NE(
      padded.find(
          "-vf settb=1/1000000,setpts=PTS-STARTPTS-0.001000/TB,fps=fps=25/1:start_time=0:round=up,"
          "scale=64:48:force_original_aspect_ratio=decrease:eval=frame,format=rgba,"
          "pad=64:48:trunc((ow-iw)/2):oh-ih-trunc((oh-ih)/2):color=black@0:eval=frame,"
          "vflip -fps_mode cfr -r 25/1 "),
      std::string::npos)
      << padded;
  PictureFixes fill;
  fill.framing = Framing::Fill;
  fill.videoStart = 1.4;
  const std::string cropped = joined(decoderArguments(
      "a.mp4", {FrameRate{25, 1}, placePicture(64, 47, 47, 47, Framing::Fill), fill}));
  // Timestamps from the video's own first one; Fill's cut is rebuilt at a
  // change of size.
  EXPECT_NE(cropped.find("-copyts -i file:a.mp4"), std::string::npos) << cropped;
  EXPECT_NE(
      cropped.find("-vf settb=1/1000000,setpts=PTS-1.401000/TB,fps=fps=25/1:start_time=0:round=up,"
                   "scale=47:47:force_original_aspect_ratio=increase,format=rgba,crop=47:47:"
                   "iw-ow-trunc((iw-ow)/2):trunc((ih-oh)/2),vflip "),
      std::string::npos)
      << cropped;
  // At 1000 fps the hair is a tenth of a frame.
  const std::string fast = joined(
      decoderArguments("a.mp4", {FrameRate{1000, 1}, placePicture(8, 8, 8, 8, Framing::Stretch)}));
  EXPECT_NE(fast.find("setpts=PTS-STARTPTS-0.000100/TB,fps=fps=1000/1:start_time=0:round=up,"),
            std::string::npos)
      << fast;
  const std::string fixed = joined(
      decoderArguments("a.mp4", {FrameRate{25, 1}, placePicture(64, 48, 64, 48, Framing::Stretch),
                                 PictureFixes{true, true}}));
  EXPECT_NE(fixed.find("-vf settb=1/1000000,setpts=PTS-STARTPTS-0.001000/TB,bwdif=mode=send_frame,"
                       "fps=fps=25/1:start_time=0:round=up,zscale=t=linear:npl=100,"),
            std::string::npos)
      << fixed;
  EXPECT_NE(fixed.find("tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,scale=64:48:"),
            std::string::npos)
      << fixed;
  EXPECT_EQ(fixed.find("-reinit_filter"), std::string::npos) << fixed;
  const std::vector<std::string> jpeg = encoderArguments("x.jpg", cases.back().out);
  EXPECT_NE(std::find(jpeg.begin(), jpeg.end(), "-update"), jpeg.end());

  // The quality options as each encoder takes them: libvpx reads -crf as
  // constant quality only with no bitrate target (-b:v 0), else as a cap
  // under its default bitrate.
  const struct {
    const char* path;
    VideoCodec codec;
    const char* crf;
    const char* preset;
    const char* expected;
  } quality[] = {
      {"x.webm", VideoCodec::Vp9, "30", "", "-crf 30 -b:v 0 "},
      {"x.mkv", VideoCodec::Vp9, "0", "", "-crf 0 -b:v 0 "},
      {"x.mp4", VideoCodec::H264, "18", "slow", "-crf 18 -preset slow "},
  };
  for (const auto& q : quality) {
    EncoderSettings out = settings(MediaKind::Video, 64, 48, FrameRate{25, 1}, {});
    out.codec = q.codec;
    out.crf = q.crf;
    out.preset = q.preset;
    const std::string text = joined(encoderArguments(q.path, out));
    EXPECT_NE(text.find(q.expected), std::string::npos) << text;
  }
}

// Every codec's whole ffmpeg command, pinned: a change to how a codec is
// described must not change a byte of what ffmpeg is asked to do.
TEST(FfmpegIo, EachCodecsEncoderCommandIsPinned) {
  struct Case {
    const char* path;
    VideoCodec codec;
    const char* crf;
    const char* preset;
    std::string expected; // after "ffmpeg ... -i pipe:0 "
  };
  // The conversion to BT.601 YUV at this size, its tags, and the padding to
  // each codec's side multiple.
  const std::string sd = ",scale=out_color_matrix=bt601:out_range=tv,setparams=colorspace="
                         "smpte170m:color_primaries=bt709:color_trc=bt709:range=tv";
  const std::string tags =
      "-colorspace smpte170m -color_primaries bt709 -color_trc bt709 -color_range tv ";
  const std::string pad2 = ",pad=ceil(iw/2)*2:ceil(ih/2)*2";
  const std::string pad4 = ",pad=ceil(iw/4)*4:ceil(ih/4)*4";
  // The mp4 and mov rows get +faststart, which moves the index to the front so that playback can
  // begin before the whole file is read. Hap, Ffv1 and Png keep RGB and so have neither a YUV
  // conversion nor colour tags. With Auto, no -c:v is given and ffmpeg chooses the codec by the
  // container.
  const Case cases[] = {
      {"a.mp4", VideoCodec::H264, "", "",
       "-vf vflip" + pad2 + sd + " -c:v libx264 -pix_fmt yuv420p " + tags +
           "-movflags +faststart file:a.mp4 "},
      {"a.mkv", VideoCodec::H264, "20", "veryslow",
       "-vf vflip" + pad2 + sd + " -c:v libx264 -crf 20 -preset veryslow -pix_fmt yuv420p " + tags +
           "file:a.mkv "},
      {"a.webm", VideoCodec::Vp9, "", "",
       "-vf vflip" + sd + " -c:v libvpx-vp9 -pix_fmt yuva420p " + tags + "file:a.webm "},
      {"a.mkv", VideoCodec::Vp9, "33", "",
       "-vf vflip" + sd + " -c:v libvpx-vp9 -pix_fmt yuva420p -crf 33 -b:v 0 " + tags +
           "file:a.mkv "},
      {"a.mov", VideoCodec::ProRes, "", "",
       "-vf vflip" + sd + " -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le -vendor apl0 " +
           tags + "-movflags +faststart file:a.mov "},
      {"a.mov", VideoCodec::Hap, "", "",
       "-vf vflip" + pad4 + " -c:v hap -format hap -movflags +faststart file:a.mov "},
      {"a.mov", VideoCodec::HapAlpha, "", "",
       "-vf vflip" + pad4 + " -c:v hap -format hap_alpha -movflags +faststart file:a.mov "},
      {"a.mov", VideoCodec::HapQ, "", "",
       "-vf vflip" + pad4 + " -c:v hap -format hap_q -movflags +faststart file:a.mov "},
      {"a.mkv", VideoCodec::Ffv1, "", "", "-vf vflip -c:v ffv1 -level 3 -pix_fmt bgra file:a.mkv "},
      {"a.mov", VideoCodec::Png, "", "",
       "-vf vflip -c:v png -pix_fmt rgba -movflags +faststart file:a.mov "},
      {"a.mkv", VideoCodec::Png, "", "", "-vf vflip -c:v png -pix_fmt rgba file:a.mkv "},
      {"a.gif", VideoCodec::Auto, "", "", "-vf vflip file:a.gif "},
      {"a.avi", VideoCodec::Auto, "", "", "-vf vflip" + sd + " " + tags + "file:a.avi "},
  };
  // -nostdin keeps ffmpeg from reading commands from standard input, which carries the pictures
  // here.
  const std::string head = "ffmpeg -hide_banner -nostdin -v error -y -f rawvideo -pix_fmt rgba "
                           "-s 63x47 -r 25/1 -i pipe:0 ";
  for (const Case& c : cases) {
    // Neither side is a multiple of 2 or 4, so the padding has work to do in each row that asks
    // for it; both pad2 and pad4 lead to 64 x 48.
    EncoderSettings out = settings(MediaKind::Video, 63, 47, FrameRate{25, 1}, {});
    out.codec = c.codec;
    out.crf = c.crf;
    out.preset = c.preset;
    EXPECT_EQ(joined(encoderArguments(c.path, out)), head + c.expected)
        << codecSpec(c.codec).label << " in " << c.path;
  }
}

TEST(FfmpegIo, TheDecodersLogGivesItsErrorsAsErrorLevelPrintsThemAndEachSizeOnce) {
  // Sizes come from the filter graph's input lines and not from the decoder's own. 640x368 is the
  // coded size, 360 rounded up to a multiple of 16, and would pass for a change that no viewer
  // sees.
  const DecoderLog log = parseDecoderLog(
      "[h264 @ 0x55] [verbose] Reinit context to 640x368, pix_fmt: yuv420p\n"
      "[info] Input #0, mpegts, from 'a.ts':\n"
      "[graph 0 input from stream 0:0 @ 0x56] [verbose] w:640 h:360 pixfmt:yuv420p tb:1/90000\n"
      "[mpegts @ 0x57] [warning] Packet corrupt (stream = 0, dts = 213000).\n"
      "[graph 0 input from stream 0:0 @ 0x58] [verbose] w:640 h:360 pixfmt:yuv420p tb:1/90000\n"
      "[h264 @ 0x55] [error] Invalid NAL unit size (1234 > 99).\n"
      "    Last message repeated 3 times\n"
      "[graph 0 input from stream 0:0 @ 0x59] [verbose] w:320 h:240 pixfmt:yuv420p tb:1/90000\n"
      "[error] a.ts: corrupt decoded frame in stream 0\n"
      "  and a line that continues it\n"
      "[verbose] *** dropping frame 30 from stream 0 at ts 0\n");
  // The level tag selects the line and is then removed, while the component's tag stays. The note
  // about repeats is dropped, and a line without a tag is kept here as the rest of the error
  // before it.
  EXPECT_EQ(log.errors, "[h264 @ 0x55] Invalid NAL unit size (1234 > 99).\n"
                        "a.ts: corrupt decoded frame in stream 0\n"
                        "  and a line that continues it\n");
  // A graph built again at the same size is no change of size.
  EXPECT_EQ(log.sizes, (std::vector<std::string>{"640x360", "320x240"}));
  EXPECT_EQ(parseDecoderLog("").errors, "");
}

TEST(FfmpegIo, APictureOfAnotherShapeIsPlacedWholeAndCentred) {
  struct Case {
    int w, h, outW, outH;
    bool stretch;
    Placement expected;
  };
  const std::vector<Case> cases = {
      {512, 512, 1920, 1080, false, {910, 512, 199, 0, 512, 512}},
      {1920, 1080, 512, 512, false, {1920, 1920, 0, 420, 1920, 1080}},
      {641, 481, 641, 481, false, {641, 481, 0, 0, 641, 481}},
      {320, 240, 640, 480, false, {320, 240, 0, 0, 320, 240}}, // the same shape
      {512, 512, 1920, 1080, true, {512, 512, 0, 0, 512, 512}},
      // Rounded to the nearest pixel: 166.7 columns make 167.
      {100, 100, 1000, 600, false, {167, 100, 33, 0, 100, 100}},
      // One bar row: it goes above the picture, which sits at the bottom.
      {64, 47, 64, 48, false, {64, 48, 0, 0, 64, 47}},
  };
  for (const Case& c : cases) {
    const Placement p =
        placePicture(c.w, c.h, c.outW, c.outH, c.stretch ? Framing::Stretch : Framing::Fit);
    EXPECT_EQ(std::vector<int>({p.width, p.height, p.x, p.y, p.pictureWidth, p.pictureHeight}),
              std::vector<int>({c.expected.width, c.expected.height, c.expected.x, c.expected.y,
                                c.expected.pictureWidth, c.expected.pictureHeight}))
        << c.w << "x" << c.h << " in " << c.outW << "x" << c.outH;
    EXPECT_EQ(p.padded(), c.expected.padded());
  }
}

} // namespace
} // namespace render
