// GLSL program objects.
#include "ffgl/FFGLShader.h"

#include "ffgl/FFGLLog.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace ffgl {

namespace {

// The info log of a shader or a program: the two differ only in the entry
// points that read it.
template <typename GetLength, typename GetLog>
std::string infoLog(GLuint object, GetLength getLength, GetLog getLog) {
  GLint length = 0;
  getLength(object, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) {
    return {};
  }
  std::string log(static_cast<std::size_t>(length), '\0');
  GLsizei written = 0;
  getLog(object, length, &written, log.data());
  log.resize(static_cast<std::size_t>(written > 0 ? written : 0));
  return log;
}

std::string shaderInfoLog(GLuint shader) {
  return infoLog(shader, glGetShaderiv, glGetShaderInfoLog);
}

std::string programInfoLog(GLuint program) {
  return infoLog(program, glGetProgramiv, glGetProgramInfoLog);
}

void reportLine(const char* prefix, const std::string& log) {
  std::string text = prefix + log;
  if (text.empty() || text.back() != '\n') {
    text += '\n';
  }
  debugOutput(text.c_str());
}

// Compiles one stage into `shader`; on a compile error reports the info log
// under `errorPrefix`. The caller deletes the shader on failure.
bool compileStage(GLenum stage, std::span<const char* const> parts, const char* errorPrefix,
                  unsigned& shader) {
  shader = glCreateShader(stage);
  if (shader == 0) {
    return false;
  }
  glShaderSource(shader, static_cast<GLsizei>(parts.size()), parts.data(), nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    reportLine(errorPrefix, shaderInfoLog(shader));
    return false;
  }
  return true;
}

} // namespace

bool FFGLShader::compile(const char* vertexText, const char* fragmentText) {
  return compile(vertexText, std::span<const char* const>(&fragmentText, 1));
}

bool FFGLShader::compile(const char* vertexText, std::span<const char* const> fragmentParts) {
  release();
  if (vertexText == nullptr || fragmentParts.empty() ||
      std::any_of(fragmentParts.begin(), fragmentParts.end(),
                  [](const char* part) { return part == nullptr; })) {
    return false;
  }
  // Every failure, an exception from the log text included, goes through the
  // one release so that no shader or program object outlives a failed build.
  try {
    if (!compileStage(GL_VERTEX_SHADER, std::span<const char* const>(&vertexText, 1),
                      "Vertex Shader error: ", vertexShader_) ||
        !compileStage(GL_FRAGMENT_SHADER, fragmentParts,
                      "Fragment Shader error: ", fragmentShader_)) {
      release();
      return false;
    }
    program_ = glCreateProgram();
    if (program_ == 0) {
      release();
      return false;
    }
    glAttachShader(program_, vertexShader_);
    glAttachShader(program_, fragmentShader_);
    // No attribute binding here: the vertex texts give explicit locations.
    glLinkProgram(program_);
    GLint linked = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      reportLine("Program link error: ", programInfoLog(program_));
      release();
      return false;
    }
    return true;
  } catch (...) {
    release();
    return false;
  }
}

int FFGLShader::uniformLocation(const char* name) {
  if (program_ == 0 || name == nullptr) {
    return -1;
  }
  for (const auto& [cachedName, location] : locationCache_) {
    if (cachedName == name) {
      return location;
    }
  }
  const int location = glGetUniformLocation(program_, name);
  locationCache_.emplace_back(name, location);
  return location;
}

void FFGLShader::release() {
  locationCache_.clear();
  if (program_) {
    glDeleteProgram(program_);
    program_ = 0;
  }
  if (vertexShader_) {
    glDeleteShader(vertexShader_);
    vertexShader_ = 0;
  }
  if (fragmentShader_) {
    glDeleteShader(fragmentShader_);
    fragmentShader_ = 0;
  }
}

} // namespace ffgl
