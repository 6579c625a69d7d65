// Media names: the kind an extension says, the hidden temporary names beside
// a target and the owner a temporary name tells.
#include "morvanta-render/media/MediaPath.h"

#include <gtest/gtest.h>

namespace render {
namespace {

TEST(MediaPath, KindFollowsTheExtension) {
  EXPECT_EQ(mediaKindOf("a/b.png"), MediaKind::Png);
  EXPECT_EQ(mediaKindOf("B.PNG"), MediaKind::Png);
  EXPECT_EQ(mediaKindOf("x.jpg"), MediaKind::Jpeg);
  EXPECT_EQ(mediaKindOf("x.JPEG"), MediaKind::Jpeg);
  EXPECT_EQ(mediaKindOf("x.mp4"), MediaKind::Video);
  EXPECT_EQ(mediaKindOf("x.png.mov"), MediaKind::Video);
  EXPECT_EQ(mediaKindOf("noext"), MediaKind::Video);
  EXPECT_EQ(extensionOf("dir.v2/file"), "");
  EXPECT_EQ(extensionOf("dir/.hidden"), "");
  EXPECT_EQ(extensionOf("dir/clip.MKV"), ".mkv");
}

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

} // namespace
} // namespace render
