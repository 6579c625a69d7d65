// A still's EXIF orientation: read from each container wherever its block
// is, and the picture turned upright by it.
#include "morvanta-render/media/Orientation.h"
#include "tests/support/ExifStills.h"

#include <gtest/gtest.h>

namespace render {
namespace {

TEST(Orientation, EachExifOrientationTurnsThePictureUpright) {
  // A 3 x 2 picture, rows bottom first; pixel value = 1 + its top-down index:
  //   1 2 3
  //   4 5 6
  host::Rgba8Image stored(3, 2);
  // Here y counts from the top while the image counts from the bottom, hence row(1 - y): the top
  // line, y = 0, goes into row 1.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Only the first of a pixel's four bytes carries the number, and only that one is read back.
      // The last pixel, y = 1 and x = 2, gets 1 + 3 + 2 = 6.
      stored.row(1 - y)[x * 4] = static_cast<std::uint8_t>(1 + y * 3 + x);
    }
  }
  // Orientations 5 to 8 swap the sides, so the width becomes 2. For 6 the left column read
  // upwards, 4 then 1, becomes the top row. The value 0 is outside the EXIF range and must leave
  // the picture as it is.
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
    ASSERT_EQ(seen.width, c.width) << c.orientation;
    // Together with the width this fixes the height, so the loops below visit exactly six pixels.
    ASSERT_EQ(seen.width * seen.height, 6) << c.orientation;
    std::vector<int> values;
    for (int y = 0; y < seen.height; ++y) {
      for (int x = 0; x < seen.width; ++x) {
        // The same flip as when storing, so the values come out top row first.
        values.push_back(seen.row(seen.height - 1 - y)[x * 4]);
      }
    }
    EXPECT_EQ(values, c.seen) << "orientation " << c.orientation;
  }
}

// An answer of 1, meaning upright as stored, is expected whenever no usable tag is found: none
// present, a value out of range, or a block cut short.
TEST(Orientation, TheTagIsFoundInEachContainerWhereverItsBlockIs) {
  const auto tiff = [](int orientation) { return support::exifTiff(orientation, true); };
  const std::string soi("\xFF\xD8", 2);
  // The length is passed because the bytes contain zeros, where a plain literal would end. The
  // segment's own length, 7, counts its two length bytes and the five of "JFIF" with its zero.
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
  // The place of the block matters by format. In a JPEG a block after the scan is ignored, while
  // in PNG and WebP one after the picture counts.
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
    // Behaves like reading a file: short at the end and empty beyond it. The test on the offset is
    // needed because substr throws for a start past the end.
    const ReadAt read = [&c](std::uint64_t offset, std::size_t size) {
      return offset >= c.bytes.size() ? std::string() : c.bytes.substr(offset, size);
    };
    EXPECT_EQ(stillOrientation(read), c.orientation) << c.what;
  }
}

} // namespace
} // namespace render
