// Stills carrying an EXIF Orientation tag, as cameras and editors write
// them, in each container the render tool reads it from. Built as bytes, so
// that a parser's test can cut and reorder them, and as files for the tool.
#pragma once

#include <string>

namespace support {

// A TIFF structure (header, one directory) as an EXIF block holds it: a Make
// entry first, so that the tag is not simply the first, then Orientation.
std::string exifTiff(int orientation, bool bigEndian = true);

// `jpeg` with an APP1 segment holding `tiff` ("Exif\0\0" first) after SOI.
std::string jpegWithExif(const std::string& jpeg, const std::string& tiff);
// `png` with an eXIf chunk holding `tiff`, after IHDR or just before IEND.
std::string pngWithExif(const std::string& png, const std::string& tiff, bool afterPicture);
// `webp` (a simple-format file: one VP8 or VP8L chunk) of `width` x
// `height`, rewritten in the extended format with an EXIF chunk holding
// `tiff` at the end, as the format places it; `exifPrefix` puts JPEG's
// "Exif\0\0" before the block, as some writers do.
std::string webpWithExif(const std::string& webp, int width, int height, const std::string& tiff,
                         bool exifPrefix = false);
// An uncompressed 8-bit RGB TIFF of `width` x `height` (top rows white,
// bottom rows black) with the Orientation tag in its directory, which
// follows the pixels, as libtiff writes it.
std::string tiffFile(int width, int height, int orientation, bool bigEndian);

// Adds the Orientation tag to the JPEG, PNG or (simple) WebP file at `path`
// of `width` x `height`. False when the file cannot be read or written, or
// is none of those.
bool addExifOrientation(const std::string& path, int width, int height, int orientation);

} // namespace support
