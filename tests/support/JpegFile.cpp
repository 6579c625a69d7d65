#include "tests/support/JpegFile.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <string>

namespace support {

bool writeJpeg(const std::string& path, const JpegPicture& picture) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = picture.components;
  info.in_color_space = picture.components == 1   ? JCS_GRAYSCALE
                        : picture.components == 4 ? JCS_CMYK
                                                  : JCS_RGB;
  jpeg_set_defaults(&info);
  info.write_Adobe_marker = picture.adobeMarker ? TRUE : FALSE;
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * picture.components;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(picture.rows.data()) + info.next_scanline * rowBytes;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}

} // namespace support

namespace support {

bool addJpegOrientation(const std::string& path, int orientation) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (bytes.size() < 2) {
    return false;
  }
  // APP1: "Exif\0\0", a big-endian TIFF header, one IFD with one entry
  // (tag 0x0112, SHORT, count 1, the value), no next IFD.
  const std::string tiff = std::string("MM\0\x2A\0\0\0\x08", 8) + std::string("\0\x01", 2) +
                           std::string("\x01\x12\0\x03\0\0\0\x01\0", 9) +
                           static_cast<char>(orientation) + std::string("\0\0", 2) +
                           std::string("\0\0\0\0", 4);
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = payload.size() + 2;
  const std::string segment = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
                              static_cast<char>(length & 0xFF) + payload;
  bytes.insert(2, segment);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

} // namespace support
