// What tests read back from the current OpenGL context: the GL objects alive
// in it, the GL errors pending there, a program's uniforms and a texture's
// storage.
#pragma once

#include <GL/glew.h>

#include <array>
#include <cstddef>
#include <ostream>
#include <set>
#include <string>

namespace support {

// The GL objects alive in the current context. Mesa hands out small names per
// context, so asking glIs* about every name up to a bound finds them all;
// coversNames() checks that the bound still lies above the names a new object
// of each kind would get.
struct GlCensus {
  std::set<GLuint> programs, shaders, vertexArrays, buffers, textures, framebuffers;
  bool operator==(const GlCensus&) const = default;
};
GlCensus takeCensus();
bool censusCoversNames();
// Objects in `after` that were not in `before`.
GlCensus added(const GlCensus& after, const GlCensus& before);
std::size_t total(const GlCensus& census);
std::string describe(const GlCensus& census);
inline void PrintTo(const GlCensus& census, std::ostream* out) {
  *out << describe(census);
}

// Every GL error pending in the current context, as "0x0502 0x0501"; empty
// when there is none.
std::string drainGlErrors();

// The program among `programs` that has an active uniform `name`; 0 if none.
GLuint programWithUniform(const std::set<GLuint>& programs, const char* name);
// A float, vecN or int uniform's current value in `program`, read as floats.
std::array<float, 4> uniformValue(GLuint program, const char* name);

// A texture's level-0 size, internal format and sampling (its binding is
// restored).
struct TextureInfo {
  GLint width = 0, height = 0, internalFormat = 0;
  GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
};
TextureInfo textureInfo(GLuint texture);
// The texture attached as color 0 of `framebuffer` (bindings restored).
GLuint colorAttachment(GLuint framebuffer);

} // namespace support
