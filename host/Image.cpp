// PNG and JPEG stills for the host: test pictures in, rendered frames out.
// Files store the top row first while Image keeps OpenGL's order (row 0 at
// the bottom), so every load and save flips the rows.
#include "host/Image.h"

#include <png.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>
// After jpeglib.h: the warning codes.
#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace host {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// How a libpng or libjpeg call ends in failure: a longjmp back to the
// reader's setjmp, with the message in a buffer (no std::string, whose
// destructor the jump would skip).
struct Failure {
  std::jmp_buf jump;
  char message[256] = {};
  // The message is ours, not the library's. Volatile: set between setjmp and
  // longjmp, and read after.
  volatile bool ownMessage = false;
};

[[noreturn]] [[gnu::format(printf, 2, 3)]] void failWith(Failure& failure, const char* format,
                                                         ...) {
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(failure.message, sizeof failure.message, format, args);
  va_end(args);
  failure.ownMessage = true;
  std::longjmp(failure.jump, 1);
}

constexpr const char* TRUNCATED = "the file is truncated (it ends before its picture does)";

[[noreturn]] void failTooLarge(Failure& failure, unsigned long width, unsigned long height,
                               int maxSide) {
  failWith(failure,
           "its header declares %lux%lu, more than the %d pixels a side this tool can render",
           width, height, maxSide);
}

// ---- PNG -------------------------------------------------------------------

using PngFailure = Failure;

void pngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// deflate packs at most about 1032 bytes into one; with a margin, a PNG
// smaller than its pixels' filtered bytes over this cannot hold them.
constexpr double MAX_DEFLATE_RATIO = 1100.0;

// Everything between setjmp and the last libpng call lives in this function
// and touches the caller's objects only through pointers, so a longjmp skips
// no destructor and reads no clobbered local. Fills `image`, or `bytes` when
// given: libpng then writes the rows straight into it, bottom row last.
bool readPng(std::FILE* file, long long fileSize, int maxSide, Image* image, Rgba8Image* bytes,
             std::string* error) {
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
    // libpng says "Read Error" when the file ends early.
    *error = failure.ownMessage ? std::string(failure.message)
             : std::feof(file)  ? std::string(TRUNCATED)
                                : std::string("libpng: ") + failure.message;
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  // The header's size is checked before anything of that size is allocated:
  // a 1 KB file can declare 100000 x 100000.
  const png_uint_32 declaredWidth = png_get_image_width(png, info);
  const png_uint_32 declaredHeight = png_get_image_height(png, info);
  if (declaredWidth > static_cast<png_uint_32>(maxSide) ||
      declaredHeight > static_cast<png_uint_32>(maxSide)) {
    failTooLarge(failure, declaredWidth, declaredHeight, maxSide);
  }
  const double filteredBytes =
      (static_cast<double>(png_get_rowbytes(png, info)) + 1.0) * declaredHeight;
  if (fileSize >= 0 && static_cast<double>(fileSize) * MAX_DEFLATE_RATIO < filteredBytes) {
    failWith(failure, "%s", TRUNCATED);
  }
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
  bool allocated = true;
  try {
    rows->resize(static_cast<std::size_t>(height));
    if (bytes) {
      *bytes = Rgba8Image(width, height);
    } else {
      pixels->resize(rowBytes * static_cast<std::size_t>(height));
    }
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) {
    failWith(failure, "not enough memory for a %dx%d picture", width, height);
  }
  for (int y = 0; y < height; ++y) {
    (*rows)[static_cast<std::size_t>(y)] =
        bytes ? bytes->row(height - 1 - y)
              : pixels->data() + rowBytes * static_cast<std::size_t>(y);
  }
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // No longjmp from here on: the buffers can own themselves.
  const std::unique_ptr<std::vector<png_bytep>> ownRows(rows);
  const std::unique_ptr<std::vector<unsigned char>> ownPixels(pixels);
  if (bytes) {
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
  return true;
}

// libpng's own writer says only "Write Error"; this one keeps the system's
// reason ("No space left on device").
struct PngSink {
  std::FILE* file;
  int error = 0;
};

void pngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, size, sink->file) != size) {
    sink->error = errno != 0 ? errno : EIO;
    png_error(png, std::strerror(sink->error));
  }
}

void pngFlush(png_structp png) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (std::fflush(sink->file) != 0) {
    sink->error = errno != 0 ? errno : EIO;
    png_error(png, std::strerror(sink->error));
  }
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
  PngSink* sink = new PngSink{file};
  if (setjmp(failure.jump)) {
    png_destroy_write_struct(&png, &info);
    *error =
        sink->error != 0 ? std::string(failure.message) : std::string("libpng: ") + failure.message;
    delete sink;
    return false;
  }
  errno = 0;
  png_set_write_fn(png, sink, pngWrite, pngFlush);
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
  delete sink;
  return true;
}

// ---- JPEG ------------------------------------------------------------------

struct JpegFailure {
  jpeg_error_mgr manager; // first: libjpeg hands back its address
  Failure failure;
};

void jpegError(j_common_ptr info) {
  Failure& failure = reinterpret_cast<JpegFailure*>(info->err)->failure;
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  std::snprintf(failure.message, sizeof failure.message, "libjpeg: %s", text);
  std::longjmp(failure.jump, 1);
}

// Warnings are not worth a stderr line, except the end of the file coming
// early: libjpeg would fill the rest with grey and call it a picture.
void jpegMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
    failWith(reinterpret_cast<JpegFailure*>(info->err)->failure, "%s", TRUNCATED);
  }
}

// CMYK as JPEG files store it. Adobe's files (marked by their APP14
// segment, as every CMYK JPEG from Photoshop is) store the inks inverted:
// 255 is no ink. Naive conversion: each ink takes its colour's share of the
// light that black leaves.
void cmykToRgb(const unsigned char* cmyk, bool inverted, float* rgb) {
  const float k = static_cast<float>(inverted ? cmyk[3] : 255 - cmyk[3]) / 255.0f;
  for (int c = 0; c < 3; ++c) {
    const float ink = static_cast<float>(inverted ? cmyk[c] : 255 - cmyk[c]) / 255.0f;
    rgb[c] = ink * k;
  }
}

// Fills `image`, or `bytes` when given.
bool readJpeg(std::FILE* file, long long fileSize, int maxSide, Image* image, Rgba8Image* bytes,
              std::string* error) {
  jpeg_decompress_struct info;
  JpegFailure errors;
  Failure& failure = errors.failure;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegError;
  errors.manager.emit_message = jpegMessage;
  std::vector<unsigned char>* row = new std::vector<unsigned char>();
  Image* decoded = new Image();
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    delete row;
    delete decoded;
    *error = failure.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  if (info.image_width > static_cast<JDIMENSION>(maxSide) ||
      info.image_height > static_cast<JDIMENSION>(maxSide)) {
    failTooLarge(failure, info.image_width, info.image_height, maxSide);
  }
  // Every 8 x 8 block of the first component costs at least one bit of
  // entropy-coded data, whatever the tables.
  const double blocks = std::ceil(info.image_width / 8.0) * std::ceil(info.image_height / 8.0);
  if (fileSize >= 0 && static_cast<double>(fileSize) * 8.0 < blocks) {
    failWith(failure, "%s", TRUNCATED);
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // Grey pictures are widened to RGB; YCCK becomes CMYK in libjpeg.
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  const int width = static_cast<int>(info.output_width);
  const int height = static_cast<int>(info.output_height);
  const int components = cmyk ? 4 : 3;
  bool allocated = true;
  try {
    row->resize(static_cast<std::size_t>(width) * components);
    if (bytes) {
      *bytes = Rgba8Image(width, height);
    } else {
      *decoded = Image(width, height);
    }
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) {
    failWith(failure, "not enough memory for a %dx%d picture", width, height);
  }
  while (info.output_scanline < info.output_height) {
    const int y = height - 1 - static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row->data()};
    jpeg_read_scanlines(&info, rows, 1);
    if (bytes) {
      std::uint8_t* out = bytes->row(y);
      for (int x = 0; x < width; ++x) {
        const unsigned char* in = row->data() + static_cast<std::size_t>(x) * components;
        if (cmyk) {
          float rgb[3];
          cmykToRgb(in, info.saw_Adobe_marker, rgb);
          for (int c = 0; c < 3; ++c) {
            out[x * 4 + c] = static_cast<std::uint8_t>(std::lround(rgb[c] * 255.0f));
          }
        } else {
          std::copy_n(in, 3, out + x * 4);
        }
        out[x * 4 + 3] = 255;
      }
      continue;
    }
    float* out = decoded->at(0, y);
    for (int x = 0; x < width; ++x) {
      const unsigned char* in = row->data() + static_cast<std::size_t>(x) * components;
      if (cmyk) {
        cmykToRgb(in, info.saw_Adobe_marker, out + x * 4);
      } else {
        for (int c = 0; c < 3; ++c) {
          out[x * 4 + c] = static_cast<float>(in[c]) / 255.0f;
        }
      }
      out[x * 4 + 3] = 1.0f;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  delete row;
  if (!bytes) {
    *image = std::move(*decoded);
  }
  delete decoded;
  return true;
}

// Loads into `image`, or `bytes` when given.
bool loadInto(const std::string& path, Image* image, Rgba8Image* bytes, std::string& error,
              int maxSide) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  unsigned char magic[8] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
  if (std::ferror(file.get())) {
    // A directory opens on Linux and fails here: "Is a directory".
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // The file's length bounds the pixels it can hold; unknown (-1) past 2 GB
  // where long is 32 bits.
  const long long fileSize = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
  std::rewind(file.get());
  std::string reason;
  bool loaded = false;
  try {
    if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) {
      loaded = readPng(file.get(), fileSize, maxSide, image, bytes, &reason);
    } else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
      loaded = readJpeg(file.get(), fileSize, maxSide, image, bytes, &reason);
    } else {
      reason = got == 0 ? "the file is empty" : "neither a PNG nor a JPEG file";
    }
  } catch (const std::bad_alloc&) {
    // The picture itself, once the file is decoded.
    reason = "not enough memory for the picture";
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

Image loadImage(const std::string& path, std::string& error, int maxSide) {
  Image image;
  return loadInto(path, &image, nullptr, error, maxSide) ? image : Image();
}

Rgba8Image loadImageRgba8(const std::string& path, std::string& error, int maxSide) {
  Rgba8Image image;
  return loadInto(path, nullptr, &image, error, maxSide) ? image : Rgba8Image();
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
