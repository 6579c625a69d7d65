/*
 * Reads the current GL context's state back through plain GL queries, so a context must be current
 * for everything here except added, total and describe, which only work on sets already taken.
 * Tests take a census before and after some work and pass both to added to see which objects
 * appeared. The sets of program names then feed the lookups, which tell programs apart by their
 * active uniforms. Queries that have to bind an object put the previous binding back.
 */
#include "tests/support/GlCensus.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace support {

namespace {

// Far above the names a context gets in these tests, a few thousand plugin
// instances included; censusCoversNames checks that it stays so.
constexpr GLuint NAME_LIMIT = 16384;

} // namespace

GlCensus takeCensus() {
  GlCensus census;
  // Name 0 is never an object, and the bound is exclusive, so 16383 is the last name asked about.
  // For textures, buffers, framebuffers and vertex arrays glIs* is true only once a generated name
  // has been bound, so names merely reserved stay out.
  for (GLuint name = 1; name < NAME_LIMIT; ++name) {
    if (glIsProgram(name) == GL_TRUE) {
      census.programs.insert(name);
    }
    if (glIsShader(name) == GL_TRUE) {
      census.shaders.insert(name);
    }
    if (glIsVertexArray(name) == GL_TRUE) {
      census.vertexArrays.insert(name);
    }
    if (glIsBuffer(name) == GL_TRUE) {
      census.buffers.insert(name);
    }
    if (glIsTexture(name) == GL_TRUE) {
      census.textures.insert(name);
    }
    if (glIsFramebuffer(name) == GL_TRUE) {
      census.framebuffers.insert(name);
    }
  }
  return census;
}

// Creates one object of each kind to see which names the context hands out now, then deletes them
// all, so the next census is unchanged. A false result means takeCensus could miss objects.
bool censusCoversNames() {
  GLuint texture = 0, framebuffer = 0, buffer = 0, vertexArray = 0;
  glGenTextures(1, &texture);
  glGenFramebuffers(1, &framebuffer);
  glGenBuffers(1, &buffer);
  glGenVertexArrays(1, &vertexArray);
  const GLuint program = glCreateProgram();
  const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
  const bool covered = texture < NAME_LIMIT && framebuffer < NAME_LIMIT && buffer < NAME_LIMIT &&
                       vertexArray < NAME_LIMIT && program < NAME_LIMIT && shader < NAME_LIMIT;
  glDeleteShader(shader);
  glDeleteProgram(program);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteBuffers(1, &buffer);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  return covered;
}

// Compares by name only: before {1, 2} and after {2, 3} gives {3}, and the vanished 1 is not
// reported. An object that got the name of a deleted one does not show up as new.
GlCensus added(const GlCensus& after, const GlCensus& before) {
  const auto minus = [](const std::set<GLuint>& a, const std::set<GLuint>& b) {
    std::set<GLuint> out;
    for (GLuint name : a) {
      if (b.count(name) == 0) {
        out.insert(name);
      }
    }
    return out;
  };
  // Positional: the order must match the fields of GlCensus. All six have the same type, so the
  // compiler would not notice a swap.
  return {minus(after.programs, before.programs),
          minus(after.shaders, before.shaders),
          minus(after.vertexArrays, before.vertexArrays),
          minus(after.buffers, before.buffers),
          minus(after.textures, before.textures),
          minus(after.framebuffers, before.framebuffers)};
}

std::size_t total(const GlCensus& c) {
  return c.programs.size() + c.shaders.size() + c.vertexArrays.size() + c.buffers.size() +
         c.textures.size() + c.framebuffers.size();
}

std::string describe(const GlCensus& c) {
  std::ostringstream out;
  // A kind without objects still prints, as "buffers {} ", so all six appear in a fixed order.
  const auto list = [&out](const char* kind, const std::set<GLuint>& names) {
    out << kind << " {";
    const char* separator = "";
    for (GLuint name : names) {
      out << separator << name;
      separator = ", ";
    }
    out << "} ";
  };
  list("programs", c.programs);
  list("shaders", c.shaders);
  list("vertex arrays", c.vertexArrays);
  list("buffers", c.buffers);
  list("textures", c.textures);
  list("framebuffers", c.framebuffers);
  return out.str();
}

std::string drainGlErrors() {
  std::string errors;
  // Each glGetError call returns and clears one recorded error, hence the loop until none is left.
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    char text[16];
    std::snprintf(text, sizeof text, "%s0x%04X", errors.empty() ? "" : " ", error);
    errors += text;
  }
  return errors;
}

// The location is -1 for a uniform the linker dropped as unused, so declaring it in the source is
// not enough. Sets iterate in ascending order, so the lowest matching name wins.
GLuint programWithUniform(const std::set<GLuint>& programs, const char* name) {
  for (GLuint program : programs) {
    if (glGetUniformLocation(program, name) >= 0) {
      return program;
    }
  }
  return 0;
}

int mainProgramPath(GLuint program) {
  const auto reads = [program](const char* name) {
    return glGetUniformLocation(program, name) >= 0;
  };
  if (!reads("RENDERSIZE") || reads("fxRect")) {
    return -1;
  }
  // Must come before the echoAmount test: a trail program may read both uniforms and would
  // otherwise be taken for path 1.
  if (reads("fxEchoMap")) {
    return 2;
  }
  return reads("echoAmount") ? 1 : 0;
}

GLuint mainProgramFor(const std::set<GLuint>& programs, int path) {
  for (GLuint program : programs) {
    if (mainProgramPath(program) == path) {
      return program;
    }
  }
  return 0;
}

float echoPathDrawn(const std::set<GLuint>& programs) {
  int drawn = -1;
  int count = 0;
  for (GLuint program : programs) {
    const int path = mainProgramPath(program);
    // The path check comes first: uniformValue gives NaN for a missing uniform, and NaN != 0 is
    // true, so another program would pass as drawn.
    if (path >= 0 && uniformValue(program, "RENDERSIZE")[0] != 0.0f) {
      drawn = path;
      ++count;
    }
  }
  return count == 1 ? static_cast<float>(drawn) : -1.0f;
}

std::array<float, 4> uniformValue(GLuint program, const char* name) {
  // Room for a mat4, since glGetUniformfv writes as many floats as the uniform has. The NaN fill
  // marks what was not written: a vec2 of 64 by 64 comes back as {64, 64, NaN, NaN}, a missing
  // uniform as four NaNs.
  std::array<float, 16> value{};
  value.fill(std::nanf(""));
  const GLint location = glGetUniformLocation(program, name);
  if (location >= 0) {
    glGetUniformfv(program, location, value.data());
  }
  return {value[0], value[1], value[2], value[3]};
}

TextureInfo textureInfo(GLuint texture) {
  GLint previous = 0;
  // Reads and restores the binding of the active texture unit only; the other units are not
  // touched.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture);
  TextureInfo info;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &info.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &info.height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &info.internalFormat);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &info.minFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &info.magFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &info.wrapS);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &info.wrapT);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return info;
}

GLuint colorAttachment(GLuint framebuffer) {
  // Goes through the read binding alone, so the draw framebuffer stays bound throughout.
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  GLint name = 0;
  glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return static_cast<GLuint>(name);
}

} // namespace support
