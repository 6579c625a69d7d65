// What the tool asks of the system about files: one file or two, however
// linked, and where a relative link points.
#include "morvanta-render/os/Platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace render {
namespace {

TEST(Platform, OneInodeOnTwoFilesystemsIsTwoFiles) {
  // The roots of /proc and /sys have one inode number on two devices.
  struct stat proc {};
  struct stat sys {};
  ASSERT_EQ(::stat("/proc", &proc), 0);
  ASSERT_EQ(::stat("/sys", &sys), 0);
  if (proc.st_ino != sys.st_ino) {
    GTEST_SKIP() << "/proc and /sys have different inode numbers here";
  }
  EXPECT_FALSE(sameFile("/proc", "/sys"));
  EXPECT_TRUE(sameFile("/proc", "/proc/self/.."));
}

TEST(Platform, ARelativeLinkIsReadFromItsOwnFolder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("morvanta-links-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out" / "real");
  // out/a.mp4 -> real/b.mp4 -> ../c.mp4, each relative to its own folder,
  // read from a working folder where none of them resolves.
  fs::create_symlink("real/b.mp4", dir / "out" / "a.mp4");
  fs::create_symlink("../c.mp4", dir / "out" / "real" / "b.mp4");
  EXPECT_EQ(fs::path(linkTarget((dir / "out" / "a.mp4").string())).lexically_normal(),
            (dir / "out" / "c.mp4").lexically_normal());
  EXPECT_EQ(linkTarget((dir / "out" / "c.mp4").string()), (dir / "out" / "c.mp4").string());
  fs::remove_all(dir);
}

} // namespace
} // namespace render
