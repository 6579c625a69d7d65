// The smallest linked program: a vertex stage that places nothing and a
// fragment stage that writes opaque white. For tests and test plugins that
// need a program object to bind, not a picture. Header-only, so that test
// plugins, which link no test library, use it too.
#pragma once

#include <GL/glew.h>

#include <utility>

namespace support {

// Built in the current context; the caller deletes it.
inline GLuint buildWhiteProgram() {
  const char* vertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  const char* fragment = "#version 410 core\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n";
  GLuint program = glCreateProgram();
  for (auto [type, text] : {std::pair{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  return program;
}

} // namespace support
