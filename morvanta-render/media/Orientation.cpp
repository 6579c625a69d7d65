#include "morvanta-render/media/Orientation.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>

namespace render {

namespace {

constexpr std::uint64_t NO_LIMIT = ~std::uint64_t{0};

std::uint32_t numberIn(const std::string& bytes, std::size_t at, int size, bool bigEndian) {
  std::uint32_t value = 0;
  for (int k = 0; k < size; ++k) {
    const auto byte = static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(k)]);
    value |= static_cast<std::uint32_t>(byte) << (8 * (bigEndian ? size - 1 - k : k));
  }
  return value;
}

// Exactly `size` bytes from `at`, or none when the file ends first.
std::string exactly(const ReadAt& read, std::uint64_t at, std::size_t size) {
  std::string got = read(at, size);
  return got.size() == size ? got : std::string();
}

// The Orientation in the TIFF structure (header, first directory) that
// starts at `base` and must lie before `limit`: the EXIF block of every
// format, and a TIFF file itself. Its offsets count from `base`.
int orientationInTiff(const ReadAt& read, std::uint64_t base, std::uint64_t limit) {
  if (base > limit) {
    return 1;
  }
  const auto within = [&](std::uint64_t at, std::size_t size) {
    return at > limit - base || size > limit - base - at ? std::string()
                                                         : exactly(read, base + at, size);
  };
  const std::string header = within(0, 8);
  if (header.empty() || (header.compare(0, 2, "II") != 0 && header.compare(0, 2, "MM") != 0)) {
    return 1;
  }
  const bool bigEndian = header[0] == 'M';
  if (numberIn(header, 2, 2, bigEndian) != 42) {
    return 1;
  }
  const std::uint64_t directory = numberIn(header, 4, 4, bigEndian);
  const std::string count = within(directory, 2);
  if (count.empty()) {
    return 1;
  }
  const std::size_t entries = numberIn(count, 0, 2, bigEndian);
  const std::string table = within(directory + 2, 12 * entries);
  for (std::size_t k = 0; k < entries && !table.empty(); ++k) {
    // Tag 0x0112, a SHORT held in the entry itself.
    if (numberIn(table, 12 * k, 2, bigEndian) == 0x0112 &&
        numberIn(table, 12 * k + 2, 2, bigEndian) == 3) {
      const std::uint32_t value = numberIn(table, 12 * k + 8, 2, bigEndian);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

const std::string EXIF_PREFIX("Exif\0\0", 6);

// The markers before the picture's data: each FF, a type, a big-endian
// length counting itself. EXIF is APP1 starting "Exif\0\0".
int jpegOrientation(const ReadAt& read) {
  std::uint64_t at = 2;
  for (;;) {
    const std::string marker = exactly(read, at, 4);
    if (marker.empty() || static_cast<std::uint8_t>(marker[0]) != 0xFF) {
      return 1;
    }
    const auto type = static_cast<std::uint8_t>(marker[1]);
    if (type == 0xDA || type == 0xD9) { // the scan, or the end: no more markers
      return 1;
    }
    const std::uint32_t length = numberIn(marker, 2, 2, true);
    if (length < 2) {
      return 1;
    }
    const std::uint64_t end = at + 2 + length;
    if (type == 0xE1 && length >= 8 && exactly(read, at + 4, 6) == EXIF_PREFIX) {
      return orientationInTiff(read, at + 10, end);
    }
    at = end;
  }
}

// Chunks of a big-endian length, a type, the data and a CRC; eXIf holds a
// TIFF structure. Walked to the end: the chunk may follow the picture data.
int pngOrientation(const ReadAt& read) {
  std::uint64_t at = 8;
  for (;;) {
    const std::string chunk = exactly(read, at, 8);
    if (chunk.empty() || chunk.compare(4, 4, "IEND") == 0) {
      return 1;
    }
    const std::uint64_t length = numberIn(chunk, 0, 4, true);
    if (chunk.compare(4, 4, "eXIf") == 0) {
      return orientationInTiff(read, at + 8, at + 8 + length);
    }
    at += 12 + length;
  }
}

// RIFF chunks of a type, a little-endian length, the data, padded to an even
// length; the EXIF chunk (after the picture data) holds a TIFF structure,
// which some writers put behind JPEG's "Exif\0\0".
int webpOrientation(const ReadAt& read) {
  std::uint64_t at = 12;
  for (;;) {
    const std::string chunk = exactly(read, at, 8);
    if (chunk.empty()) {
      return 1;
    }
    const std::uint64_t length = numberIn(chunk, 4, 4, false);
    if (chunk.compare(0, 4, "EXIF") == 0) {
      const std::uint64_t skip = exactly(read, at + 8, 6) == EXIF_PREFIX ? 6 : 0;
      return orientationInTiff(read, at + 8 + skip, at + 8 + length);
    }
    at += 8 + length + (length & 1);
  }
}

} // namespace

int stillOrientation(const ReadAt& read) {
  const std::string start = read(0, 12);
  const auto startsWith = [&](std::size_t at, const std::string& text) {
    return start.size() >= at + text.size() && start.compare(at, text.size(), text) == 0;
  };
  if (startsWith(0, "\xFF\xD8")) {
    return jpegOrientation(read);
  }
  if (startsWith(0, "\x89PNG\r\n\x1A\n")) {
    return pngOrientation(read);
  }
  if (startsWith(0, "RIFF") && startsWith(8, "WEBP")) {
    return webpOrientation(read);
  }
  if (startsWith(0, std::string("II*\0", 4)) || startsWith(0, std::string("MM\0*", 4))) {
    return orientationInTiff(read, 0, NO_LIMIT);
  }
  return 1;
}

int fileOrientation(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return 1;
  }
  return stillOrientation([&file](std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    file.clear();
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()) ||
        !file.seekg(static_cast<std::streamoff>(offset))) {
      return std::string();
    }
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
  });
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
