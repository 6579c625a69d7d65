// A still's EXIF Orientation: how the stored picture is turned to be seen
// upright (cameras store it as the sensor saw it and say how to turn it).
// Neither our PNG and JPEG readers nor ffmpeg turn a still by it, so the tool
// does, as it honours a video's rotation.
#pragma once

#include "host/Image.h"

#include <cstdint>
#include <functional>
#include <string>

namespace render {

// Up to `size` bytes of a file from `offset`; fewer (or none) past its end.
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t size)>;

// The Orientation tag (1 to 8) of the EXIF block a still carries: a JPEG's
// APP1 segment, a TIFF's first directory, a PNG's eXIf chunk or a WebP's EXIF
// chunk, wherever in the file it is. 1 (as stored) for another format, or
// when there is none, or it is damaged or out of range.
int stillOrientation(const ReadAt& read);
// The same, of the file at `path`; 1 when it cannot be read.
int fileOrientation(const std::string& path);

// `image` (rows bottom first) as seen upright under EXIF orientation
// `orientation`: 2 mirrored, 3 turned half round, 4 flipped, 5 transposed, 6
// turned a quarter clockwise, 7 transversed, 8 a quarter anticlockwise. 5 to 8
// swap width and height.
host::Rgba8Image orientImage(const host::Rgba8Image& image, int orientation);

} // namespace render
