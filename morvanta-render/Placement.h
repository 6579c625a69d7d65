// Where the input picture sits in the frame handed to the plugin, and how the
// face rows, which count in the picture's units, become the frame's. Pure
// arithmetic, no pixels.
#pragma once

#include <cstdint>

namespace render {

// How a picture of another shape meets the output's shape, as VJ hosts
// offer it: whole with bars (Fit), covering the frame with the overhang cut
// off (Fill), or distorted to the frame (Stretch).
enum class Framing { Fit, Fill, Stretch };

// The frame handed to the plugin has the output's shape and the picture's
// resolution (a picture of the output's shape is the frame itself); the
// picture's lower-left corner is at (x, y) in it. Fit makes the frame larger
// than the picture, with transparent black around it, as in a VJ host's
// composition where a clip of another shape sits whole and undistorted; Fill
// makes it smaller, a window on the picture (x or y negative).
struct Placement {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0; // from the bottom
  int pictureWidth = 0;
  int pictureHeight = 0;
  // The frame differs from the picture (bars or a cut).
  bool padded() const { return width != pictureWidth || height != pictureHeight; }
  // The frame shows only part of the picture.
  bool cropped() const { return width < pictureWidth || height < pictureHeight; }
};

// The picture (w x h) in a frame of the output's shape (outWidth x
// outHeight; both with the same pixel shape), centred.
Placement placePicture(int w, int h, int outWidth, int outHeight, Framing framing);
// Fit, or Stretch when `stretch`.
Placement placePicture(int w, int h, int outWidth, int outHeight, bool stretch);

// The rows that count in the picture's units (0..1 across and up the
// picture, the size against its height) rather than the frame's.
enum class PictureUnit { X, Y, Size };

// A value in the picture's units, as the plugin must see it in the frame.
float pictureToFrame(PictureUnit unit, float value, const Placement& place);

} // namespace render
