// Input textures and output framebuffers in a real headless context: what
// goes up comes back, in the right corner, in both formats, and the helpers
// leave the GL state they touch as they found it.
#include "host/GlObjects.h"
#include "host/GlContext.h"
#include "host/GlState.h"
#include "tests/support/GlFixture.h"
#include "tests/support/Patterns.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

using host::Image;
using host::TextureFormat;

class GlObjects : public support::ContextFixture {};

// Reads the whole of a texture through a framebuffer of its own.
Image readTexture(GLuint texture, int width, int height) {
  // The texture is only attached to this temporary framebuffer, so deleting the framebuffer at the
  // end leaves the texture intact for the caller's next read.
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // This is an EXPECT because a fatal ASSERT needs a function returning void. An incomplete
  // framebuffer is reported, and the read below still runs.
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  // Framebuffer 0 is bound afterwards rather than whatever the caller had bound, so the tests keep
  // calls to this helper outside their before-and-after state comparisons.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  Image image = host::readPixels(framebuffer, 0, 0, width, height);
  glDeleteFramebuffers(1, &framebuffer);
  return image;
}

// Noise that also leaves 0..1 in the float format, which RGBA32F must keep.
Image makeNoise(int width, int height, bool beyondUnit) {
  // The generator is seeded afresh on each call, so equal sizes and ranges give equal noise and a
  // mismatch shows up again on the next run.
  std::mt19937 random(1234);
  // For 8-bit textures the range stays within 0..1, so the expected value needs rounding but no
  // clamping. The float range of -0.5 to 2 would expose a clamp on the way up or back.
  std::uniform_real_distribution<float> value(beyondUnit ? -0.5f : 0.0f, beyondUnit ? 2.0f : 1.0f);
  Image image(width, height);
  for (float& channel : image.rgba) {
    channel = value(random);
  }
  return image;
}

// A hardware size of 0 means the picture's own size, which the test resolves before comparing. A
// larger one leaves a border to the right of and above the picture.
struct TextureCase {
  TextureFormat format;
  int hardwareWidth;
  int hardwareHeight;
};

// Creates a texture for each format and padding, checks its record and sampling parameters, then
// reads the full hardware area back and compares it texel by texel. Last, it replaces the picture
// and checks that the border survived.
TEST_F(GlObjects, InputTextureRoundTripPutsThePictureLowerLeftAndMagentaAround) {
  // Width and height differ so that swapped dimensions show up. In the 64 x 32 case the border is
  // 27 columns and 9 rows, in the 40 x 64 case 3 columns and 41 rows.
  const int width = 37;
  const int height = 23;
  for (const TextureCase& c :
       {TextureCase{TextureFormat::Rgba8, 0, 0}, TextureCase{TextureFormat::Rgba8, 64, 32},
        TextureCase{TextureFormat::Rgba32F, 0, 0}, TextureCase{TextureFormat::Rgba32F, 40, 64}}) {
    const bool isFloat = c.format == TextureFormat::Rgba32F;
    SCOPED_TRACE(std::string(isFloat ? "RGBA32F " : "RGBA8 ") + std::to_string(c.hardwareWidth) +
                 " x " + std::to_string(c.hardwareHeight));
    const Image picture = makeNoise(width, height, isFloat);
    const host::GlState before = host::captureGlState();
    std::string error;
    auto texture =
        host::InputTexture::create(picture, c.format, error, c.hardwareWidth, c.hardwareHeight);
    ASSERT_TRUE(texture) << error;
    // Compared before the test binds anything itself, so a difference here comes from creating the
    // texture.
    EXPECT_EQ(host::compareGlState(before, host::captureGlState()), std::vector<std::string>{});

    const int hardwareWidth = c.hardwareWidth ? c.hardwareWidth : width;
    const int hardwareHeight = c.hardwareHeight ? c.hardwareHeight : height;
    const FFGLTextureStruct& record = texture->record();
    EXPECT_EQ(record.Width, static_cast<FFUInt32>(width));
    EXPECT_EQ(record.Height, static_cast<FFUInt32>(height));
    EXPECT_EQ(record.HardwareWidth, static_cast<FFUInt32>(hardwareWidth));
    EXPECT_EQ(record.HardwareHeight, static_cast<FFUInt32>(hardwareHeight));
    EXPECT_EQ(record.Handle, texture->name());
    ASSERT_TRUE(glIsTexture(texture->name()));

    glBindTexture(GL_TEXTURE_2D, texture->name());
    GLint internalFormat = 0;
    GLint minFilter = 0;
    GLint magFilter = 0;
    GLint wrapS = 0;
    GLint wrapT = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(internalFormat, isFloat ? GL_RGBA32F : GL_RGBA8);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
    EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);

    const Image back = readTexture(texture->name(), hardwareWidth, hardwareHeight);
    int mismatches = 0;
    for (int y = 0; y < hardwareHeight; ++y) {
      for (int x = 0; x < hardwareWidth; ++x) {
        for (int channel = 0; channel < 4; ++channel) {
          float expected = 0;
          if (x < width && y < height) {
            const float stored = picture.at(x, y)[channel];
            // An 8-bit texture holds the nearest of 256 levels: 0.3 becomes 76.5, rounds to 77 and
            // is expected back as 77 / 255, about 0.302. Float texels must match exactly.
            expected = isFloat ? stored : static_cast<float>(std::lround(stored * 255.0f)) / 255.0f;
          } else {
            expected = channel == 1 ? 0.0f : 1.0f; // opaque magenta
          }
          // Normalised 8-bit texels come back as c / 255 give or take a
          // rounding step of the float division, far below 1/255.
          const float tolerance = isFloat ? 0.0f : 1e-6f;
          // The counter advances only for a texel channel out of tolerance, since && skips it
          // otherwise. The first five are described and the rest are only counted for the check
          // after the loops.
          if (std::fabs(back.at(x, y)[channel] - expected) > tolerance && ++mismatches <= 5) {
            ADD_FAILURE() << "texel " << x << "," << y << " channel " << channel << ": expected "
                          << expected << ", got " << back.at(x, y)[channel];
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0);

    // A new picture of the same size replaces the old one in place.
    const Image flat = support::makeSolid(width, height, 0.2f, 0.4f, 0.6f, 0.8f);
    ASSERT_TRUE(texture->upload(flat, error)) << error;
    const Image replaced = readTexture(texture->name(), hardwareWidth, hardwareHeight);
    // The picture's upper-right texel must hold the new green; 0.4 is level 102 of 255, and half a
    // level of slack covers both formats.
    EXPECT_NEAR(replaced.at(width - 1, height - 1)[1], 0.4f, 0.5f / 255.0f);
    // With a border, the texture's far corner must still be magenta, whose green is 0. Without
    // one, that corner belongs to the flat picture and must equal its first texel.
    EXPECT_EQ(replaced.at(hardwareWidth - 1, hardwareHeight - 1)[1],
              hardwareWidth > width || hardwareHeight > height ? 0.0f : replaced.at(0, 0)[1]);
    // One column too many is refused: an upload has to match the size the texture was created
    // with.
    EXPECT_FALSE(texture->upload(support::makeSolid(width + 1, height, 0, 0, 0), error));
  }
}

TEST_F(GlObjects, InputTextureRefusesImpossibleSizes) {
  std::string error;
  const Image picture = support::makeGradient(8, 8);
  // The hardware width of 4 cannot hold a picture 8 wide, and the message has to say so.
  EXPECT_FALSE(host::InputTexture::create(picture, TextureFormat::Rgba8, error, 4, 8));
  EXPECT_NE(error.find("smaller"), std::string::npos) << error;
  EXPECT_FALSE(host::InputTexture::create(Image(), TextureFormat::Rgba8, error));
  EXPECT_FALSE(host::OutputFramebuffer::create(0, 8, TextureFormat::Rgba8, error));
}

TEST_F(GlObjects, OutputFramebufferStartsClearAndReadsBackWhatIsDrawn) {
  for (TextureFormat format : {TextureFormat::Rgba8, TextureFormat::Rgba32F}) {
    const bool isFloat = format == TextureFormat::Rgba32F;
    SCOPED_TRACE(isFloat ? "RGBA32F" : "RGBA8");
    std::string error;
    const host::GlState before = host::captureGlState();
    auto output = host::OutputFramebuffer::create(31, 17, format, error);
    ASSERT_TRUE(output) << error;
    EXPECT_EQ(host::compareGlState(before, host::captureGlState()), std::vector<std::string>{});
    EXPECT_EQ(output->width(), 31);
    EXPECT_EQ(output->height(), 17);

    const Image empty = output->read();
    ASSERT_EQ(empty.width, 31);
    ASSERT_EQ(empty.height, 17);
    // ASSERT stops at the first stray value instead of reporting up to 31 * 17 * 4 = 2108 of them.
    // Alpha must start at 0 too.
    for (float channel : empty.rgba) {
      ASSERT_EQ(channel, 0.0f);
    }

    // Colour only the upper-right quarter, and read it back through both
    // readback paths; the read binding is put back.
    const float color[4] = {1.5f, 0.25f, 0.0f, 1.0f};
    glBindFramebuffer(GL_FRAMEBUFFER, output->framebuffer());
    // The scissor box confines the clear to columns 16 to 30 and rows 9 to 16, which reach the
    // right and top edges of the 31 x 17 output.
    glEnable(GL_SCISSOR_TEST);
    glScissor(16, 9, 15, 8);
    glClearBufferfv(GL_COLOR, 0, color);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const host::GlState beforeRead = host::captureGlState();
    const Image whole = output->read();
    const Image corner = host::readPixels(output->framebuffer(), 16, 9, 15, 8);
    EXPECT_EQ(host::compareGlState(beforeRead, host::captureGlState()), std::vector<std::string>{});
    // In 8 bits 0.25 is 63.75 levels, stored as 64.
    const float green = isFloat ? 0.25f : 64.0f / 255.0f;
    EXPECT_EQ(whole.at(30, 16)[0], isFloat ? 1.5f : 1.0f);
    EXPECT_NEAR(whole.at(16, 9)[1], green, 1e-6f);
    // The texels just left of and just below the box must still be 0, which catches a readback
    // shifted by one or flipped vertically.
    EXPECT_EQ(whole.at(15, 9)[1], 0.0f);
    EXPECT_EQ(whole.at(16, 8)[1], 0.0f);
    ASSERT_EQ(corner.width, 15);
    // The partial read counts from its own origin, so its (0, 0) is the output's (16, 9) and its
    // (14, 7) is (30, 16).
    EXPECT_NEAR(corner.at(0, 0)[1], green, 1e-6f);
    EXPECT_EQ(corner.at(14, 7)[3], 1.0f);
  }
}

// The 8-bit path the render tool takes: bytes up into a texture and back out
// of a framebuffer unchanged, in OpenGL's row order, through both formats
// of output (a float one is clamped and rounded), the state left alone.
TEST_F(GlObjects, Rgba8BytesGoUpAndComeBackUnchanged) {
  host::Rgba8Image bytes(31, 17);
  std::mt19937 random(99);
  for (std::uint8_t& b : bytes.rgba) {
    b = static_cast<std::uint8_t>(random() & 0xFF);
  }
  std::string error;
  const host::GlState before = host::captureGlState();
  std::unique_ptr<host::InputTexture> input = host::InputTexture::create(bytes, error);
  ASSERT_TRUE(input) << error;
  EXPECT_EQ(input->record().HardwareWidth, 31u);
  EXPECT_EQ(input->record().HardwareHeight, 17u);
  EXPECT_TRUE(input->upload(bytes, error)) << error;
  // The refused upload comes before the state comparison and the readback, so both also cover the
  // failure path.
  EXPECT_FALSE(input->upload(host::Rgba8Image(30, 17), error));
  EXPECT_EQ(host::compareGlState(before, host::captureGlState()), std::vector<std::string>{});
  const Image asFloats = readTexture(input->name(), 31, 17);
  // Checks the last texel's blue, at byte 30 * 4 + 2 = 122 of the top row, so a flipped row order
  // would be noticed.
  EXPECT_EQ(asFloats.at(30, 16)[2], static_cast<float>(bytes.row(16)[30 * 4 + 2]) / 255.0f);

  for (TextureFormat format : {TextureFormat::Rgba8, TextureFormat::Rgba32F}) {
    auto output = host::OutputFramebuffer::create(31, 17, format, error);
    ASSERT_TRUE(output) << error;
    // The bytes go straight into the output's texture without a draw, leaving the readback as the
    // step under test. For the float format, GL turns each byte c into c / 255.
    glBindTexture(GL_TEXTURE_2D, output->texture());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 31, 17, GL_RGBA, GL_UNSIGNED_BYTE, bytes.rgba.data());
    // Back to 4, GL's initial value, before the state is captured below.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Starts without a size, so readRgba8 has to set the dimensions as well as fill in the bytes.
    host::Rgba8Image back;
    const host::GlState beforeRead = host::captureGlState();
    output->readRgba8(back);
    EXPECT_EQ(host::compareGlState(beforeRead, host::captureGlState()), std::vector<std::string>{});
    ASSERT_EQ(back.width, 31);
    ASSERT_EQ(back.height, 17);
    EXPECT_EQ(back.rgba, bytes.rgba);
  }
}

} // namespace
