// PNG and JPEG stills for the host: test pictures in, rendered frames out.
// Files store the top row first while Image keeps OpenGL's order (row 0 at
// the bottom), so every load and save flips the rows.
#include "host/Image.h"

#include <png.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>

namespace host {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// ---- PNG -------------------------------------------------------------------

struct PngFailure {
  std::jmp_buf jump;
  char message[256] = {};
};

void pngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Everything between setjmp and the last libpng call lives in this function
// and touches the caller's objects only through pointers, so a longjmp skips
// no destructor and reads no clobbered local. Fills `image`, or `bytes` when
// given: libpng then writes the rows straight into it, bottom row last.
bool readPng(std::FILE* file, Image* image, Rgba8Image* bytes, std::string* error) {
  PngFailure failure;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *error = "libpng: out of memory";
    return false;
  }
  std::vector<png_bytep>* rows = new std::vector<png_bytep>();
  std::vector<unsigned char>* pixels = new std::vector<unsigned char>();
  if (setjmp(failure.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    delete pixels;
    *error = std::string("libpng: ") + failure.message;
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  // Normalise every colour type and depth to RGBA at 8 or 16 bits per channel
  // without any gamma conversion: values stay as stored.
  const png_byte colorType = png_get_color_type(png, info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
  }
  if (png_get_bit_depth(png, info) < 8) {
    png_set_expand(png);
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
  }
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  if (png_get_bit_depth(png, info) == 16) {
    if (bytes) {
      png_set_scale_16(png);
    } else {
      png_set_swap(png); // host byte order, little-endian assumed below
    }
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int width = static_cast<int>(png_get_image_width(png, info));
  const int height = static_cast<int>(png_get_image_height(png, info));
  const int depth = png_get_bit_depth(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  rows->resize(static_cast<std::size_t>(height));
  if (bytes) {
    *bytes = Rgba8Image(width, height);
    for (int y = 0; y < height; ++y) {
      (*rows)[static_cast<std::size_t>(y)] = bytes->row(height - 1 - y);
    }
  } else {
    pixels->resize(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      (*rows)[static_cast<std::size_t>(y)] =
          pixels->data() + rowBytes * static_cast<std::size_t>(y);
    }
  }
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  if (bytes) {
    delete rows;
    delete pixels;
    return true;
  }

  *image = Image(width, height);
  const float scale = depth == 16 ? 1.0f / 65535.0f : 1.0f / 255.0f;
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = (*rows)[static_cast<std::size_t>(height - 1 - y)];
    float* out = image->at(0, y);
    for (int i = 0; i < width * 4; ++i) {
      unsigned value = row[i];
      if (depth == 16) {
        std::uint16_t wide = 0;
        std::memcpy(&wide, row + i * 2, 2);
        value = wide;
      }
      out[i] = static_cast<float>(value) * scale;
    }
  }
  delete rows;
  delete pixels;
  return true;
}

// `pixels` holds 8-bit RGBA rows, the top row first, or last when `bottomUp`.
bool writePng(std::FILE* file, const unsigned char* pixels, int width, int height, bool bottomUp,
              std::string* error) {
  PngFailure failure;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *error = "libpng: out of memory";
    return false;
  }
  if (setjmp(failure.jump)) {
    png_destroy_write_struct(&png, &info);
    *error = std::string("libpng: ") + failure.message;
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    png_write_row(png, pixels + rowBytes * static_cast<std::size_t>(bottomUp ? height - 1 - y : y));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- JPEG ------------------------------------------------------------------

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

void jpegError(j_common_ptr info) {
  auto* failure = reinterpret_cast<JpegFailure*>(info->err);
  (*info->err->format_message)(info, failure->message);
  std::longjmp(failure->jump, 1);
}

// Fills `image`, or `bytes` when given.
bool readJpeg(std::FILE* file, Image* image, Rgba8Image* bytes, std::string* error) {
  jpeg_decompress_struct info;
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpegError;
  failure.manager.output_message = [](j_common_ptr) {}; // warnings are not worth a stderr line
  std::vector<unsigned char>* row = new std::vector<unsigned char>();
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    delete row;
    *error = std::string("libjpeg: ") + failure.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB; // grey pictures are widened to RGB
  jpeg_start_decompress(&info);
  const int width = static_cast<int>(info.output_width);
  const int height = static_cast<int>(info.output_height);
  row->resize(static_cast<std::size_t>(width) * 3);
  if (bytes) {
    *bytes = Rgba8Image(width, height);
  } else {
    *image = Image(width, height);
  }
  while (info.output_scanline < info.output_height) {
    const int y = height - 1 - static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row->data()};
    jpeg_read_scanlines(&info, rows, 1);
    if (bytes) {
      std::uint8_t* out = bytes->row(y);
      for (int x = 0; x < width; ++x) {
        std::copy_n(row->data() + x * 3, 3, out + x * 4);
        out[x * 4 + 3] = 255;
      }
      continue;
    }
    float* out = image->at(0, y);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        out[x * 4 + c] = static_cast<float>((*row)[static_cast<std::size_t>(x * 3 + c)]) / 255.0f;
      }
      out[x * 4 + 3] = 1.0f;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  delete row;
  return true;
}

// Loads into `image`, or `bytes` when given.
bool loadInto(const std::string& path, Image* image, Rgba8Image* bytes, std::string& error) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  unsigned char magic[8] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
  std::rewind(file.get());
  std::string reason;
  bool loaded = false;
  if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) {
    loaded = readPng(file.get(), image, bytes, &reason);
  } else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
    loaded = readJpeg(file.get(), image, bytes, &reason);
  } else {
    reason = "neither a PNG nor a JPEG file";
  }
  if (!loaded) {
    error = path + ": " + reason;
  }
  return loaded;
}

bool createAndWritePng(const std::string& path, const unsigned char* pixels, int width, int height,
                       bool bottomUp, std::string& error) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string reason;
  if (!writePng(file.get(), pixels, width, height, bottomUp, &reason)) {
    error = path + ": " + reason;
    return false;
  }
  if (std::fclose(file.release()) != 0) {
    error = "cannot finish writing " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

} // namespace

Image loadImage(const std::string& path, std::string& error) {
  Image image;
  return loadInto(path, &image, nullptr, error) ? image : Image();
}

Rgba8Image loadImageRgba8(const std::string& path, std::string& error) {
  Rgba8Image image;
  return loadInto(path, nullptr, &image, error) ? image : Rgba8Image();
}

bool savePng(const Image& image, const std::string& path, std::string& error) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    error = "cannot save " + path + ": the image is empty or its size does not match its pixels";
    return false;
  }
  std::vector<unsigned char> pixels(image.rgba.size());
  std::size_t out = 0;
  for (int y = image.height - 1; y >= 0; --y) {
    const float* row = image.at(0, y);
    for (int i = 0; i < image.width * 4; ++i) {
      const float value = std::isnan(row[i]) ? 0.0f : std::clamp(row[i], 0.0f, 1.0f);
      pixels[out++] = static_cast<unsigned char>(std::lround(value * 255.0f));
    }
  }
  return createAndWritePng(path, pixels.data(), image.width, image.height, false, error);
}

bool savePngRgba8(const Rgba8Image& image, const std::string& path, std::string& error) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    error = "cannot save " + path + ": the image is empty or its size does not match its pixels";
    return false;
  }
  return createAndWritePng(path, image.rgba.data(), image.width, image.height, true, error);
}

} // namespace host
