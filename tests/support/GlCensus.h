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
// The plugin's main programs, one per echo path (0 no echo, 1 inline smear, 2
// trail), told apart by what each reads: a main program reads the output's
// size and no trail rectangle; only the trail path's reads fxEchoMap, and only
// the paths with an echo read echoAmount. -1 for any other program.
int mainProgramPath(GLuint program);
// The main program of echo path `path` among `programs`; 0 if none.
GLuint mainProgramFor(const std::set<GLuint>& programs, int path);
// The echo path a record drew its frames in, from its main programs, which
// start with every uniform 0: the path of the one main program whose
// RENDERSIZE a frame has set; -1 when none or more than one has been drawn.
float echoPathDrawn(const std::set<GLuint>& programs);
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
