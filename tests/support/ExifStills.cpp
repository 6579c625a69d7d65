/*
 * Builds image files byte by byte so that they carry an Orientation tag: a small TIFF block is
 * made first, then wrapped in the segment or chunk that JPEG, PNG or WebP expects, or a whole TIFF
 * file is written around its own directory. Everything rests on numberBytes, which writes integers
 * in either byte order. The TIFF block may use either order, while the container around it keeps
 * the fixed order of its format. addExifOrientation ties the parts together for a file on disk:
 * read, recognise by the leading bytes, wrap, overwrite.
 */
#include "tests/support/ExifStills.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace support {

namespace {

// Takes the value's bytes from the lowest up and places them from the end for big-endian: 0x0112
// in two bytes is 01 12, or 12 01 for little-endian. Bytes above `size` are dropped, and `size`
// must not exceed 4, or the shift would reach the width of the value.
std::string numberBytes(std::uint32_t value, int size, bool bigEndian) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (int k = 0; k < size; ++k) {
    bytes[static_cast<std::size_t>(bigEndian ? size - 1 - k : k)] =
        static_cast<char>((value >> (8 * k)) & 0xFF);
  }
  return bytes;
}

std::string big4(std::uint32_t value) {
  return numberBytes(value, 4, true);
}
std::string little4(std::uint32_t value) {
  return numberBytes(value, 4, false);
}

// A directory entry: its value held in the entry when it fits in four bytes,
// otherwise `value` is the offset of the values.
std::string entry(std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value,
                  bool bigEndian) {
  // An entry is 12 bytes long: tag 2, type 2, count 4, value 4.
  std::string bytes = numberBytes(tag, 2, bigEndian) + numberBytes(type, 2, bigEndian) +
                      numberBytes(count, 4, bigEndian);
  // Type 3 is a 16-bit number, and short values sit at the start of the four-byte field.
  // Orientation 6 in big-endian must be 00 06 00 00; written as one four-byte number it would be
  // 00 00 00 06, and a reader would take the first two bytes as 0. With a count of 2 the second
  // number is zero.
  const bool shortsInline = type == 3 && count <= 2;
  bytes += shortsInline ? numberBytes(value, 2, bigEndian) + numberBytes(0, 2, bigEndian)
                        : numberBytes(value, 4, bigEndian);
  return bytes;
}

// The CRC-32 that PNG uses, one bit at a time, lowest bit first.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    // The cast keeps bytes of 0x80 and above from being sign-extended into the upper bits of the
    // sum.
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) {
      // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so
      // the polynomial is applied without a branch.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

std::string pngChunk(const std::string& type, const std::string& data) {
  // The length counts the data alone, while the checksum covers type and data. A chunk therefore
  // adds 12 bytes to its data.
  return big4(static_cast<std::uint32_t>(data.size())) + type + data + big4(crc32(type + data));
}

// An unreadable file and an empty one both give an empty string, which addExifOrientation then
// rejects because no signature matches.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

} // namespace

// The result is 38 bytes: a header of 8 that points to the directory at offset 8, an entry count
// of 2, two entries of 12 and a zero meaning no further directory. Entries must stay in ascending
// tag order, as TIFF requires.
std::string exifTiff(int orientation, bool bigEndian) {
  const std::string order = bigEndian ? "MM" : "II";
  // Make (ASCII, count 1: an empty string held in the entry), Orientation.
  return order + numberBytes(42, 2, bigEndian) + numberBytes(8, 4, bigEndian) +
         numberBytes(2, 2, bigEndian) + entry(0x010F, 2, 1, 0, bigEndian) +
         entry(0x0112, 3, 1, static_cast<std::uint32_t>(orientation), bigEndian) +
         numberBytes(0, 4, bigEndian);
}

std::string jpegWithExif(const std::string& jpeg, const std::string& tiff) {
  // The length is given explicitly because the text holds NUL bytes, at which a plain literal
  // would be cut off.
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::string segment = std::string("\xFF\xE1", 2) +
                              numberBytes(static_cast<std::uint32_t>(payload.size() + 2), 2, true) +
                              payload;
  std::string bytes = jpeg;
  bytes.insert(std::min<std::size_t>(2, bytes.size()), segment);
  return bytes;
}

std::string pngWithExif(const std::string& png, const std::string& tiff, bool afterPicture) {
  // The signature (8 bytes) and IHDR (25) come first; IEND (12) last.
  const std::size_t at = afterPicture ? png.size() - std::min<std::size_t>(12, png.size())
                                      : std::min<std::size_t>(33, png.size());
  std::string bytes = png;
  // PNG's chunk holds the TIFF block directly, without the "Exif" prefix that JPEG needs.
  bytes.insert(at, pngChunk("eXIf", tiff));
  return bytes;
}

std::string webpWithExif(const std::string& webp, int width, int height, const std::string& tiff,
                         bool exifPrefix) {
  const std::string block = (exifPrefix ? std::string("Exif\0\0", 6) : std::string()) + tiff;
  // VP8X: flags (0x08: EXIF present), three reserved bytes, the canvas's
  // width and height less one, 24 bits each.
  const std::string vp8x = std::string("VP8X") + little4(10) + std::string("\x08\0\0\0", 4) +
                           little4(static_cast<std::uint32_t>(width - 1)).substr(0, 3) +
                           little4(static_cast<std::uint32_t>(height - 1)).substr(0, 3);
  // RIFF chunks start at even offsets, so an odd block gets a padding byte, which the chunk's size
  // leaves out.
  const std::string exif = std::string("EXIF") + little4(static_cast<std::uint32_t>(block.size())) +
                           block + (block.size() % 2 != 0 ? std::string(1, '\0') : std::string());
  // The first 12 bytes of the old file (RIFF, size, WEBP) are dropped and written anew, since the
  // total size has changed. That size counts everything after itself, "WEBP" included.
  const std::string body =
      "WEBP" + vp8x + webp.substr(std::min<std::size_t>(12, webp.size())) + exif;
  return "RIFF" + little4(static_cast<std::uint32_t>(body.size())) + body;
}

std::string tiffFile(int width, int height, int orientation, bool bigEndian) {
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  std::string pixels;
  for (std::uint32_t y = 0; y < h; ++y) {
    // The halves are split by integer division: a height of 5 gives two white rows and three black
    // ones.
    pixels += std::string(static_cast<std::size_t>(w) * 3, y < h / 2 ? '\xFF' : '\0');
  }
  // These offsets must match the order in which the parts are joined at the end. A 4 x 2 picture
  // has 24 pixel bytes at 8, so the bit depths start at 32 and the directory at 38.
  const std::uint32_t pixelsAt = 8;
  const std::uint32_t bitsAt = pixelsAt + static_cast<std::uint32_t>(pixels.size());
  const std::uint32_t directoryAt = bitsAt + 6;
  const std::string bits =
      numberBytes(8, 2, bigEndian) + numberBytes(8, 2, bigEndian) + numberBytes(8, 2, bigEndian);
  const std::array entries = {
      entry(256, 4, 1, w, bigEndian),        // width
      entry(257, 4, 1, h, bigEndian),        // height
      entry(258, 3, 3, bitsAt, bigEndian),   // bits per sample: three, at bitsAt
      entry(259, 3, 1, 1, bigEndian),        // no compression
      entry(262, 3, 1, 2, bigEndian),        // RGB
      entry(273, 4, 1, pixelsAt, bigEndian), // the one strip's offset
      entry(274, 3, 1, static_cast<std::uint32_t>(orientation), bigEndian),
      entry(277, 3, 1, 3, bigEndian),                                         // samples per pixel
      entry(278, 4, 1, h, bigEndian),                                         // rows per strip
      entry(279, 4, 1, static_cast<std::uint32_t>(pixels.size()), bigEndian), // strip bytes
  };
  std::string directory = numberBytes(static_cast<std::uint32_t>(entries.size()), 2, bigEndian);
  for (const std::string& e : entries) {
    directory += e;
  }
  directory += numberBytes(0, 4, bigEndian);
  return (bigEndian ? "MM" : "II") + numberBytes(42, 2, bigEndian) +
         numberBytes(directoryAt, 4, bigEndian) + pixels + bits + directory;
}

bool addExifOrientation(const std::string& path, int width, int height, int orientation) {
  const std::string bytes = readFile(path);
  const std::string tiff = exifTiff(orientation);
  std::string tagged;
  if (bytes.compare(0, 2, "\xFF\xD8") == 0) {
    tagged = jpegWithExif(bytes, tiff);
  } else if (bytes.compare(0, 4, "\x89PNG") == 0) {
    // The size check comes first because comparing at position 12 throws when the string is
    // shorter than that. Three characters are compared so that both VP8 and VP8L chunks match.
    tagged = pngWithExif(bytes, tiff, false);
  } else if (bytes.size() >= 16 && bytes.compare(0, 4, "RIFF") == 0 &&
             bytes.compare(12, 3, "VP8") == 0) {
    tagged = webpWithExif(bytes, width, height, tiff);
  } else {
    return false;
  }
  return writeFile(path, tagged);
}

} // namespace support
