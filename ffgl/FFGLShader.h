// A linked GLSL program built from a vertex and a fragment text, with its
// uniform locations cached by name. Create and release it only with the
// program's context current.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ffgl {

class FFGLShader {
public:
  FFGLShader() = default;
  ~FFGLShader() = default; // owns GL names but never deletes them: see release()
  FFGLShader(const FFGLShader&) = delete;
  FFGLShader& operator=(const FFGLShader&) = delete;

  // Compiles both texts, attaches and links (no attribute binding: the texts
  // give explicit locations). A compile error writes "Vertex Shader error: " or
  // "Fragment Shader error: " and the info log to the debugger output and
  // standard output. Any failure deletes everything made so far.
  bool compile(const char* vertexText, const char* fragmentText);
  // The same with the fragment text in parts, compiled as their concatenation
  // (glShaderSource's strings), so that variants of one text that differ only
  // in a line put in front of it need no copy of the text each.
  bool compile(const char* vertexText, std::span<const char* const> fragmentParts);
  // Location of a uniform, or -1; cached per name until release or recompile.
  int uniformLocation(const char* name);
  unsigned programName() const { return program_; }
  // Deletes shaders and program; safe when empty.
  void release();

private:
  unsigned vertexShader_ = 0;
  unsigned fragmentShader_ = 0;
  unsigned program_ = 0;
  std::vector<std::pair<std::string, int>> locationCache_;
};

} // namespace ffgl
