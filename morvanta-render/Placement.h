// Where the input picture sits in the frame handed to the plugin, and how the
// face rows, which count in the picture's units, become the frame's. Pure
// arithmetic, no pixels.
#pragma once

#include "morvanta-render/MediaTypes.h"

#include <cstdint>

namespace render {

// The picture (w x h) in a frame of the output's shape (outWidth x
// outHeight; both with the same pixel shape), centred.
Placement placePicture(int w, int h, int outWidth, int outHeight, Framing framing);

// The rows that count in the picture's units (0..1 across and up the
// picture, the size against its height) rather than the frame's.
enum class PictureUnit { X, Y, Size };

// A value in the picture's units, as the plugin must see it in the frame.
float pictureToFrame(PictureUnit unit, float value, const Placement& place);

} // namespace render
