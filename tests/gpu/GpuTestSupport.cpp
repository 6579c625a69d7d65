#include "GpuTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace gputest {

namespace {

// Far above the names the tests and a few plugin instances create.
constexpr GLuint CENSUS_NAME_LIMIT = 1024;

} // namespace

GlCensus takeCensus() {
  GlCensus census;
  for (GLuint name = 1; name < CENSUS_NAME_LIMIT; ++name) {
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

GLuint programWithUniform(const std::set<GLuint>& programs, const char* name) {
  for (GLuint program : programs) {
    if (glGetUniformLocation(program, name) >= 0) {
      return program;
    }
  }
  return 0;
}

std::array<float, 4> uniformValue(GLuint program, const char* name) {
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

GLuint colourAttachment(GLuint framebuffer) {
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  GLint name = 0;
  glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return static_cast<GLuint>(name);
}

host::Image testPicture(int width, int height) {
  host::Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
      const float wave = 0.5f + 0.5f * std::sin(20.0f * u) * std::cos(14.0f * v);
      float* texel = image.at(x, y);
      texel[0] = wave;
      texel[1] = 0.5f * (u + v);
      texel[2] = 1.0f - wave * v;
      texel[3] = 1.0f;
    }
  }
  return image;
}

HostSide HostSide::make(int outputWidth, int outputHeight, int hardwareWidth, int hardwareHeight) {
  HostSide side;
  std::string error;
  side.picture = host::InputTexture::create(testPicture(64, 64), host::TextureFormat::Rgba8, error,
                                            hardwareWidth, hardwareHeight);
  EXPECT_NE(side.picture, nullptr) << error;
  side.output = host::OutputFramebuffer::create(outputWidth, outputHeight,
                                                host::TextureFormat::Rgba32F, error);
  EXPECT_NE(side.output, nullptr) << error;
  return side;
}

std::unique_ptr<host::HostSession> loadPlugin(const char* path) {
  std::string error;
  std::unique_ptr<host::HostSession> plugin = host::HostSession::load(path, error);
  EXPECT_NE(plugin, nullptr) << error;
  return plugin;
}

void fill(GLuint framebuffer, const std::array<float, 4>& colour) {
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  glClearBufferfv(GL_COLOR, 0, colour.data());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (scissor == GL_TRUE) {
    glEnable(GL_SCISSOR_TEST);
  }
}

int countOtherThan(const host::Image& image, const std::array<float, 4>& colour, int x0, int y0,
                   int x1, int y1) {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const float* texel = image.at(x, y);
      if (texel[0] != colour[0] || texel[1] != colour[1] || texel[2] != colour[2] ||
          texel[3] != colour[3]) {
        ++count;
      }
    }
  }
  return count;
}

bool faceDrawn(const host::OutputFramebuffer& output) {
  const host::Image image = output.read();
  const float* centre = image.at(image.width / 2, image.height / 2);
  return centre[3] > 0.99f && centre[0] + centre[1] + centre[2] > 0.0f;
}

} // namespace gputest
