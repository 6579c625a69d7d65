#include "morvanta-render/Placement.h"

namespace render {

Placement placePicture(int w, int h, int outWidth, int outHeight, Framing framing) {
  Placement place{w, h, 0, 0, w, h};
  const long long across = static_cast<long long>(w) * outHeight;
  const long long down = static_cast<long long>(h) * outWidth;
  if (framing == Framing::Stretch || across == down) {
    return place;
  }
  // Narrower than the output: Fit adds bars left and right, Fill cuts the
  // top and bottom; wider, the other way round.
  const bool narrower = across < down;
  if (narrower == (framing == Framing::Fit)) {
    place.width = static_cast<int>((down + outHeight / 2) / outHeight);
  } else {
    place.height = static_cast<int>((across + outWidth / 2) / outWidth);
  }
  if (place.width < 1) {
    place.width = 1;
  }
  if (place.height < 1) {
    place.height = 1;
  }
  // Halves rounded towards the left and the bottom either way.
  const int dx = place.width - w;
  const int dy = place.height - h;
  place.x = dx >= 0 ? dx / 2 : -((-dx + 1) / 2);
  place.y = dy >= 0 ? dy / 2 : -((-dy + 1) / 2);
  return place;
}

float pictureToFrame(PictureUnit unit, float value, const Placement& place) {
  switch (unit) {
  case PictureUnit::X:
    return (static_cast<float>(place.x) + value * static_cast<float>(place.pictureWidth)) /
           static_cast<float>(place.width);
  case PictureUnit::Y:
    return (static_cast<float>(place.y) + value * static_cast<float>(place.pictureHeight)) /
           static_cast<float>(place.height);
  case PictureUnit::Size:
    return value * static_cast<float>(place.pictureHeight) / static_cast<float>(place.height);
  }
  return value;
}

} // namespace render
