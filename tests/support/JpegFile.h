// JPEG files for tests, written with libjpeg at full quality: the decoders'
// fixtures (grey, RGB and CMYK pictures, with or without Adobe's marker).
#pragma once

#include <string>
#include <vector>

namespace support {

struct JpegPicture {
  int width = 0;
  int height = 0;
  int components = 3; // 1 grey, 3 RGB, 4 CMYK
  // Adobe's APP14 marker, which CMYK files from Photoshop carry (their inks
  // stored inverted); libjpeg writes it for CMYK unless told not to.
  bool adobeMarker = true;
  std::vector<unsigned char> rows; // width * height * components, top row first
};

// False when the file cannot be created.
bool writeJpeg(const std::string& path, const JpegPicture& picture);

} // namespace support
