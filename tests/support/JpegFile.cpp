/*
 * Compresses an in-memory picture to a JPEG file with libjpeg, one row at a time.
 */
#include "tests/support/JpegFile.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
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
  // Derives its settings from in_color_space, so that must be set first. It also resets
  // write_Adobe_marker, so the picture's choice has to come after it.
  jpeg_set_defaults(&info);
  info.write_Adobe_marker = picture.adobeMarker ? TRUE : FALSE;
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * picture.components;
  while (info.next_scanline < info.image_height) {
    // Rows are packed without padding: 10 RGB pixels take 30 bytes, so row 2 starts at byte 60.
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    JSAMPROW row = const_cast<unsigned char*>(picture.rows.data()) + info.next_scanline * rowBytes;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Closing flushes buffered data, so a write that fails only now still returns false.
  return std::fclose(file) == 0;
}

} // namespace support
