// A JPEG's EXIF Orientation: how the stored picture is turned to be seen
// upright (cameras store it as the sensor saw it and say how to turn it).
#pragma once

#include "host/Image.h"

#include <string>

namespace render {

// The Orientation tag (1 to 8) of the EXIF block in a JPEG file's bytes; 1
// (as stored) when there is none, or it is damaged or out of range.
int jpegOrientation(const std::string& bytes);

// `image` (rows bottom first) as seen upright under EXIF orientation
// `orientation`: 2 mirrored, 3 turned half round, 4 flipped, 5 transposed, 6
// turned a quarter clockwise, 7 transversed, 8 a quarter anticlockwise. 5 to 8
// swap width and height.
host::Rgba8Image orientImage(const host::Rgba8Image& image, int orientation);

} // namespace render
