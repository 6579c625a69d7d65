#include "morvanta-render/Orientation.h"

#include <algorithm>
#include <cstdint>

namespace render {

namespace {

// Reads TIFF's 16- and 32-bit numbers in the block's own byte order.
struct TiffReader {
  const std::string& bytes;
  std::size_t base; // where the TIFF header starts
  bool bigEndian;
  bool has(std::size_t at, std::size_t size) const {
    return base + at <= bytes.size() && size <= bytes.size() - base - at;
  }
  std::uint32_t number(std::size_t at, int size) const {
    std::uint32_t value = 0;
    for (int k = 0; k < size; ++k) {
      const auto byte = static_cast<std::uint8_t>(bytes[base + at + static_cast<std::size_t>(k)]);
      value |= static_cast<std::uint32_t>(byte) << (8 * (bigEndian ? size - 1 - k : k));
    }
    return value;
  }
};

int orientationInTiff(const std::string& bytes, std::size_t base, std::size_t end) {
  const std::string block = bytes.substr(base, end - base);
  if (block.size() < 8 || (block.compare(0, 2, "II") != 0 && block.compare(0, 2, "MM") != 0)) {
    return 1;
  }
  const TiffReader tiff{block, 0, block[0] == 'M'};
  if (tiff.number(2, 2) != 42) {
    return 1;
  }
  const std::size_t ifd = tiff.number(4, 4);
  if (!tiff.has(ifd, 2)) {
    return 1;
  }
  const std::uint32_t entries = tiff.number(ifd, 2);
  for (std::uint32_t k = 0; k < entries; ++k) {
    const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(k);
    if (!tiff.has(entry, 12)) {
      return 1;
    }
    // Tag 0x0112, a SHORT held in the entry itself.
    if (tiff.number(entry, 2) == 0x0112 && tiff.number(entry + 2, 2) == 3) {
      const std::uint32_t value = tiff.number(entry + 8, 2);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

} // namespace

int jpegOrientation(const std::string& bytes) {
  if (bytes.size() < 4 || static_cast<std::uint8_t>(bytes[0]) != 0xFF ||
      static_cast<std::uint8_t>(bytes[1]) != 0xD8) {
    return 1;
  }
  // The markers before the picture's data: each FF, a type, a big-endian
  // length counting itself.
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && static_cast<std::uint8_t>(bytes[at]) == 0xFF) {
    const auto type = static_cast<std::uint8_t>(bytes[at + 1]);
    if (type == 0xDA || type == 0xD9) { // the scan, or the end: no more markers
      return 1;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at + 2]))
                                   << 8 |
                               static_cast<std::uint8_t>(bytes[at + 3]);
    const std::size_t end = at + 2 + length;
    if (length < 2 || end > bytes.size()) {
      return 1;
    }
    if (type == 0xE1 && length >= 8 && bytes.compare(at + 4, 6, std::string("Exif\0\0", 6)) == 0) {
      return orientationInTiff(bytes, at + 10, end);
    }
    at = end;
  }
  return 1;
}

host::Rgba8Image orientImage(const host::Rgba8Image& image, int orientation) {
  if (orientation < 2 || orientation > 8) {
    return image;
  }
  const int w = image.width;
  const int h = image.height;
  const bool swaps = orientation >= 5;
  host::Rgba8Image turned(swaps ? h : w, swaps ? w : h);
  // In top-down coordinates, as the tag counts them: for each pixel (x, y)
  // seen, the stored pixel (i, j) it shows.
  for (int y = 0; y < turned.height; ++y) {
    for (int x = 0; x < turned.width; ++x) {
      int i = x;
      int j = y;
      switch (orientation) {
      case 2:
        i = w - 1 - x;
        break;
      case 3:
        i = w - 1 - x;
        j = h - 1 - y;
        break;
      case 4:
        j = h - 1 - y;
        break;
      case 5:
        i = y;
        j = x;
        break;
      case 6:
        i = y;
        j = h - 1 - x;
        break;
      case 7:
        i = w - 1 - y;
        j = h - 1 - x;
        break;
      default:
        i = w - 1 - y;
        j = x;
        break; // 8
      }
      // Rows are kept bottom first.
      const std::uint8_t* from = image.row(h - 1 - j) + static_cast<std::size_t>(i) * 4;
      std::copy_n(from, 4, turned.row(turned.height - 1 - y) + static_cast<std::size_t>(x) * 4);
    }
  }
  return turned;
}

} // namespace render
