// PNG and JPEG stills: files are top-down, Image is bottom-up.
#include "host/Image.h"
#include "tests/support/JpegFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

// Unique per test process, since ctest runs the tests in parallel: the clock
// at first use tells the processes apart without a platform call.
std::string scratchPath(const std::string& name) {
  static const std::string stamp =
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  return (std::filesystem::temp_directory_path() / ("morvanta-host-" + stamp + "-" + name))
      .string();
}

TEST(Image, PngRoundTripKeepsEightBitValuesAndOrientation) {
  // Values on the 8-bit grid survive exactly; others round to the nearest
  // step; out-of-range and NaN values are clamped.
  host::Image picture(5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      float* texel = picture.at(x, y);
      texel[0] = static_cast<float>(x * 50) / 255.0f;
      texel[1] = static_cast<float>(y * 100) / 255.0f;
      texel[2] = 0.5f; // 127.5 rounds to 128
      texel[3] = 1.0f;
    }
  }
  picture.at(4, 2)[2] = 7.0f;
  picture.at(3, 2)[2] = -1.0f;
  picture.at(2, 2)[2] = NAN;
  picture.at(1, 1)[3] = 0.2f; // 51

  const std::string path = scratchPath("roundtrip.png");
  std::string error;
  ASSERT_TRUE(host::savePng(picture, path, error)) << error;
  const host::Image loaded = host::loadImage(path, error);
  std::remove(path.c_str());
  ASSERT_EQ(loaded.width, 5) << error;
  ASSERT_EQ(loaded.height, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const float* texel = loaded.at(x, y);
      EXPECT_FLOAT_EQ(texel[0], static_cast<float>(x * 50) / 255.0f) << x << "," << y;
      EXPECT_FLOAT_EQ(texel[1], static_cast<float>(y * 100) / 255.0f) << x << "," << y;
    }
  }
  EXPECT_FLOAT_EQ(loaded.at(0, 0)[2], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(loaded.at(4, 2)[2], 1.0f);
  EXPECT_FLOAT_EQ(loaded.at(3, 2)[2], 0.0f);
  EXPECT_FLOAT_EQ(loaded.at(2, 2)[2], 0.0f);
  EXPECT_FLOAT_EQ(loaded.at(1, 1)[3], 51.0f / 255.0f);
  EXPECT_FLOAT_EQ(loaded.at(0, 0)[3], 1.0f);
}

TEST(Image, AstronautLoadsBottomRowFirst) {
  std::string error;
  const host::Image astronaut = host::loadImage(TEST_DATA_DIR "/astronaut-256.png", error);
  ASSERT_EQ(astronaut.width, 256) << error;
  ASSERT_EQ(astronaut.height, 256);
  // An RGB file gets alpha 1.
  EXPECT_EQ(astronaut.at(10, 10)[3], 1.0f);
  // The flag's white and red stripes run down the left edge and the dark
  // helmet sits at the lower right; the face is bright and warm in the upper
  // half. Loaded upside down, these would trade places.
  const float* face = astronaut.at(112, 190);
  EXPECT_GT(face[0], 0.5f);
  EXPECT_GT(face[0], face[2]);
  EXPECT_GT(face[1], 0.5f); // skin, not the orange suit below it
  const float* helmetVisor = astronaut.at(195, 30);
  EXPECT_LT(helmetVisor[0] + helmetVisor[1] + helmetVisor[2], 0.6f);
}

// Writes a JPEG: `rows` top-down, `components` 1 (grey) or 3.
void writeJpeg(const std::string& path, int width, int height, int components,
               const std::vector<unsigned char>& rows) {
  ASSERT_TRUE(support::writeJpeg(path, {width, height, components, true, rows})) << path;
}

TEST(Image, JpegLoadsAsRgbWithOpaqueAlphaBottomRowFirst) {
  // 16 x 16: the top half of the file orange, the bottom half blue. JPEG is
  // lossy, so values are compared within a few steps, away from the seam.
  const int size = 16;
  std::vector<unsigned char> color(static_cast<std::size_t>(size) * size * 3);
  for (int row = 0; row < size; ++row) {
    for (int x = 0; x < size; ++x) {
      unsigned char* texel = &color[(static_cast<std::size_t>(row) * size + x) * 3];
      const bool top = row < size / 2;
      texel[0] = top ? 230 : 30;
      texel[1] = top ? 120 : 60;
      texel[2] = top ? 20 : 220;
    }
  }
  const std::string colorPath = scratchPath("color.jpg");
  writeJpeg(colorPath, size, size, 3, color);
  std::string error;
  const host::Image loaded = host::loadImage(colorPath, error);
  std::remove(colorPath.c_str());
  ASSERT_EQ(loaded.width, size) << error;
  ASSERT_EQ(loaded.height, size);
  const float tolerance = 8.0f / 255.0f;
  const float* bottom = loaded.at(4, 2);
  const float* top = loaded.at(4, 13);
  EXPECT_NEAR(bottom[0], 30.0f / 255.0f, tolerance);
  EXPECT_NEAR(bottom[2], 220.0f / 255.0f, tolerance);
  EXPECT_NEAR(top[0], 230.0f / 255.0f, tolerance);
  EXPECT_NEAR(top[1], 120.0f / 255.0f, tolerance);
  EXPECT_EQ(top[3], 1.0f);

  // Grey JPEGs widen to RGB.
  const std::vector<unsigned char> grey(static_cast<std::size_t>(size) * size, 100);
  const std::string greyPath = scratchPath("grey.jpg");
  writeJpeg(greyPath, size, size, 1, grey);
  const host::Image loadedGrey = host::loadImage(greyPath, error);
  std::remove(greyPath.c_str());
  ASSERT_EQ(loadedGrey.width, size) << error;
  const float* texel = loadedGrey.at(7, 7);
  EXPECT_NEAR(texel[0], 100.0f / 255.0f, tolerance);
  EXPECT_EQ(texel[0], texel[1]);
  EXPECT_EQ(texel[1], texel[2]);
  EXPECT_EQ(texel[3], 1.0f);
}

// The 8-bit loader gives the float loader's values as bytes, in the same row
// order, for both formats; an 8-bit save loads back byte for byte.
TEST(Image, EightBitLoadAndSaveMatchTheFloatPath) {
  const int size = 16;
  std::vector<unsigned char> color(static_cast<std::size_t>(size) * size * 3);
  for (std::size_t i = 0; i < color.size(); ++i) {
    color[i] = static_cast<unsigned char>(i * 7);
  }
  const std::string jpegPath = scratchPath("eight.jpg");
  writeJpeg(jpegPath, size, size, 3, color);
  for (const std::string& path : {std::string(TEST_DATA_DIR "/astronaut-256.png"), jpegPath}) {
    SCOPED_TRACE(path);
    std::string error;
    const host::Image wide = host::loadImage(path, error);
    const host::Rgba8Image bytes = host::loadImageRgba8(path, error);
    ASSERT_GT(bytes.width, 0) << error;
    ASSERT_EQ(bytes.width, wide.width);
    ASSERT_EQ(bytes.height, wide.height);
    for (std::size_t i = 0; i < bytes.rgba.size(); ++i) {
      ASSERT_EQ(static_cast<float>(bytes.rgba[i]), std::round(wide.rgba[i] * 255.0f)) << i;
    }
    const std::string saved = scratchPath("eight-saved.png");
    ASSERT_TRUE(host::savePngRgba8(bytes, saved, error)) << error;
    const host::Rgba8Image back = host::loadImageRgba8(saved, error);
    std::remove(saved.c_str());
    EXPECT_EQ(back.rgba, bytes.rgba);
  }
  std::remove(jpegPath.c_str());
}

TEST(Image, BrokenOrMissingFilesAreRefusedWithAReason) {
  const std::string path = scratchPath("broken.jpg");
  {
    std::ofstream file(path, std::ios::binary);
    const unsigned char header[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
    file.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  struct Case {
    std::string path;
    const char* reason;
  };
  const std::string text = scratchPath("text.png");
  std::ofstream(text) << "not a picture at all";
  for (const Case& c : {Case{path, "truncated"}, Case{text, "neither a PNG nor a JPEG"},
                        Case{scratchPath("absent.png"), "cannot open"}}) {
    std::string error;
    const host::Image image = host::loadImage(c.path, error);
    EXPECT_EQ(image.width, 0) << c.path;
    EXPECT_TRUE(image.rgba.empty()) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::remove(path.c_str());
  std::remove(text.c_str());
}

std::string bigEndian32(unsigned long value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes += static_cast<char>((value >> shift) & 0xFF);
  }
  return bytes;
}

// A PNG made of its signature and the given chunks (type, data), each with
// its length and CRC.
std::string pngFile(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string file = "\x89PNG\r\n\x1a\n";
  for (const auto& [type, data] : chunks) {
    const std::string typed = type + data;
    file += bigEndian32(data.size()) + typed +
            bigEndian32(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                              static_cast<uInt>(typed.size())));
  }
  return file;
}

// An RGBA, 8-bit IHDR of the given size.
std::string ihdr(unsigned long width, unsigned long height) {
  return bigEndian32(width) + bigEndian32(height) + std::string("\x08\x06\x00\x00\x00", 5);
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Image, HeadersBeyondTheMaximumOrBeyondTheirBytesAreRefusedBeforeDecoding) {
  // A little deflate data: the pixels of a 16000 x 16000 picture cannot fit.
  const std::string tinyIdat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
  const std::string astronaut = fileBytes(TEST_DATA_DIR "/astronaut-256.png");
  // A baseline JPEG's start: SOI, a SOF0 declaring 20000 x 20000 grey, the
  // scan's header, and no scan.
  const std::string bigJpeg("\xFF\xD8"
                            "\xFF\xC0\x00\x0B\x08\x4E\x20\x4E\x20\x01\x01\x11\x00"
                            "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00",
                            25);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"huge.png", pngFile({{"IHDR", ihdr(100000, 100000)}, {"IDAT", tinyIdat}, {"IEND", ""}}),
       "its header declares 100000x100000, more than the 16384 pixels a side"},
      {"wide.png", pngFile({{"IHDR", ihdr(16385, 1)}, {"IDAT", tinyIdat}, {"IEND", ""}}),
       "declares 16385x1"},
      {"tall.png", pngFile({{"IHDR", ihdr(1, 16385)}, {"IDAT", tinyIdat}, {"IEND", ""}}),
       "declares 1x16385"},
      {"header-only.png", pngFile({{"IHDR", ihdr(16000, 16000)}}), "truncated"},
      {"little-data.png", pngFile({{"IHDR", ihdr(16000, 16000)}, {"IDAT", tinyIdat}}), "truncated"},
      {"half.png", astronaut.substr(0, astronaut.size() / 2), "truncated"},
      {"big.jpg", bigJpeg, "declares 20000x20000"},
      {"empty.png", "", "empty"},
  };
  for (const Case& c : cases) {
    const std::string path = scratchPath(c.name);
    std::ofstream(path, std::ios::binary) << c.bytes;
    std::string error;
    const host::Image image = host::loadImage(path, error);
    std::remove(path.c_str());
    EXPECT_EQ(image.width, 0) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
  // The limit is the caller's to choose.
  std::string error;
  EXPECT_EQ(host::loadImage(TEST_DATA_DIR "/astronaut-256.png", error, 255).width, 0);
  EXPECT_NE(error.find("declares 256x256, more than the 255 pixels"), std::string::npos) << error;
}

TEST(Image, TruncatedJpegIsRefusedNotFilledWithGrey) {
  const int size = 64;
  std::vector<unsigned char> noise(static_cast<std::size_t>(size) * size * 3);
  for (std::size_t i = 0; i < noise.size(); ++i) {
    noise[i] = static_cast<unsigned char>((i * 7919) % 251);
  }
  const std::string path = scratchPath("noise.jpg");
  writeJpeg(path, size, size, 3, noise);
  const std::string whole = fileBytes(path);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() * 2 / 3);
  std::string error;
  const host::Image image = host::loadImage(path, error);
  std::remove(path.c_str());
  EXPECT_EQ(image.width, 0);
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

TEST(Image, CmykJpegsLoadAsRgb) {
  // One colour, written as CMYK: Adobe's inverted inks (libjpeg writes the
  // Adobe marker for CMYK) and plain ones (no marker).
  struct Case {
    bool adobe;
    unsigned char ink[4]; // as stored
  };
  // Orange-ish: C 0, M 50%, Y 100%, K 20% -> R 0.8, G 0.4, B 0.
  const Case cases[] = {{true, {255, 127, 0, 204}}, {false, {0, 128, 255, 51}}};
  for (const Case& c : cases) {
    const std::string path = scratchPath(c.adobe ? "adobe.jpg" : "plain.jpg");
    std::vector<unsigned char> rows(8 * 8 * 4);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i] = c.ink[i % 4];
    }
    ASSERT_TRUE(support::writeJpeg(path, {8, 8, 4, c.adobe, rows}));

    std::string error;
    const host::Image image = host::loadImage(path, error);
    std::remove(path.c_str());
    ASSERT_EQ(image.width, 8) << error;
    const float* texel = image.at(3, 3);
    const float tolerance = 6.0f / 255.0f;
    EXPECT_NEAR(texel[0], 0.8f, tolerance) << c.adobe;
    EXPECT_NEAR(texel[1], 0.4f, tolerance) << c.adobe;
    EXPECT_NEAR(texel[2], 0.0f, tolerance) << c.adobe;
    EXPECT_EQ(texel[3], 1.0f);
  }
}

TEST(Image, ReadAndWriteFailuresGiveTheSystemsReason) {
  // A directory opens on Linux but cannot be read.
  std::string error;
  EXPECT_EQ(host::loadImage(std::filesystem::temp_directory_path().string(), error).width, 0);
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
  // A full disk, small and large enough to fill stdio's buffer: either way
  // the reason is the system's, not "Write Error".
  for (int size : {4, 512}) {
    host::Image picture(size, size);
    for (std::size_t i = 0; i < picture.rgba.size(); ++i) {
      picture.rgba[i] = static_cast<float>((i * 7919) % 251) / 251.0f;
    }
    error.clear();
    EXPECT_FALSE(host::savePng(picture, "/dev/full", error)) << size;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << size << ": " << error;
  }
}

} // namespace
