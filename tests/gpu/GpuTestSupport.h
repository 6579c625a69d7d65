// What the GPU tests share: a census of the GL objects alive in the current
// context, reads of a program's uniforms and of a texture's storage, and a
// test picture.
#pragma once

#include "host/GlObjects.h"
#include "host/HostSession.h"
#include "host/Image.h"

#include <GL/glew.h>

#include <array>
#include <memory>
#include <ostream>
#include <set>
#include <string>

namespace gputest {

// The GL objects alive in the current context, found by asking glIs* about
// every name up to a bound far above what the tests create.
struct GlCensus {
  std::set<GLuint> programs, shaders, vertexArrays, buffers, textures, framebuffers;
  bool operator==(const GlCensus&) const = default;
};
GlCensus takeCensus();
// Objects in `after` that were not in `before`.
GlCensus added(const GlCensus& after, const GlCensus& before);
std::string describe(const GlCensus& census);
inline void PrintTo(const GlCensus& census, std::ostream* out) {
  *out << describe(census);
}
std::size_t total(const GlCensus& census);

// The program among `programs` that has an active uniform `name`; 0 if none.
GLuint programWithUniform(const std::set<GLuint>& programs, const char* name);
// A float, vecN or int uniform's current value in `program`, read as floats.
std::array<float, 4> uniformValue(GLuint program, const char* name);

// A texture's level-0 size and internal format (its binding is restored).
struct TextureInfo {
  GLint width = 0, height = 0, internalFormat = 0;
  GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
};
TextureInfo textureInfo(GLuint texture);
// The texture attached as colour 0 of `framebuffer` (bindings restored).
GLuint colourAttachment(GLuint framebuffer);

// A picture with bright and dark parts everywhere, so that echo keys and
// trails vary across it.
host::Image testPicture(int width, int height);

// What a host keeps per context: a 64 x 64 picture and an RGBA32F output.
struct HostSide {
  std::unique_ptr<host::InputTexture> picture;
  std::unique_ptr<host::OutputFramebuffer> output;
  // Made in the current context; null members (and a test failure) when not.
  static HostSide make(int outputWidth = 64, int outputHeight = 64, int hardwareWidth = 0,
                       int hardwareHeight = 0);
};

// Loads a plugin binary as a host scans it; null (and a test failure) when not.
std::unique_ptr<host::HostSession> loadPlugin(const char* path);

// Fills colour buffer 0 of `framebuffer` (bindings and scissor untouched).
void fill(GLuint framebuffer, const std::array<float, 4>& colour);
constexpr std::array<float, 4> MAGENTA{1.0f, 0.0f, 1.0f, 1.0f};
// Texels of `image` inside the rectangle that are not exactly `colour`.
int countOtherThan(const host::Image& image, const std::array<float, 4>& colour, int x0, int y0,
                   int x1, int y1);

// Whether the main program drew: the default window's centre shows the graded
// face, opaque and never black, where a failed draw leaves the clear.
bool faceDrawn(const host::OutputFramebuffer& output);

} // namespace gputest
