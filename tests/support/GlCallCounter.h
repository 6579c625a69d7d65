// A thin counting layer over the OpenGL entry points: the budget tests hold a
// plugin to its per-frame GL calls with it, and the bench times the plugin's
// trail draw through it. It sits between every caller in
// the process and the driver: the OpenGL 1.1 functions are defined by the test
// executable itself (which the plugin binary binds to ahead of the system's
// OpenGL library), the later ones are GLEW's function pointers, which the
// plugin shares with the host through libGLEW and which the layer replaces by
// counting forwarders. Calls are counted only on the thread and between the
// start and stop of a GlCallWatch; outside it the layer just forwards.
// An executable that links it must export its symbols (CMake's ENABLE_EXPORTS).
// Linux only (symbol interposition).
#pragma once

#include <GL/glew.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Every entry point the layer counts, by its GL name. A plugin that imports
// one missing here escapes the count (a test checks the plugin's imports).
#define COUNTED_GL11_CALLS(X)                                                                      \
  X(glBindTexture)                                                                                 \
  X(glClear)                                                                                       \
  X(glDeleteTextures)                                                                              \
  X(glDisable)                                                                                     \
  X(glDrawArrays)                                                                                  \
  X(glEnable)                                                                                      \
  X(glFinish)                                                                                      \
  X(glFlush)                                                                                       \
  X(glGenTextures)                                                                                 \
  X(glGetError)                                                                                    \
  X(glGetIntegerv)                                                                                 \
  X(glScissor)                                                                                     \
  X(glTexImage2D)                                                                                  \
  X(glTexParameteri)                                                                               \
  X(glViewport)

// GLEW entry points, by the suffix of GLEW's pointer (__glew<Suffix>).
#define COUNTED_GLEW_CALLS(X)                                                                      \
  X(ActiveTexture)                                                                                 \
  X(AttachShader)                                                                                  \
  X(BindAttribLocation)                                                                            \
  X(BindBuffer)                                                                                    \
  X(BindFramebuffer)                                                                               \
  X(BindRenderbuffer)                                                                              \
  X(BindVertexArray)                                                                               \
  X(BufferData)                                                                                    \
  X(CheckFramebufferStatus)                                                                        \
  X(ClearBufferfv)                                                                                 \
  X(CompileShader)                                                                                 \
  X(CreateProgram)                                                                                 \
  X(CreateShader)                                                                                  \
  X(DeleteBuffers)                                                                                 \
  X(DeleteFramebuffers)                                                                            \
  X(DeleteProgram)                                                                                 \
  X(DeleteRenderbuffers)                                                                           \
  X(DeleteShader)                                                                                  \
  X(DeleteVertexArrays)                                                                            \
  X(DetachShader)                                                                                  \
  X(EnableVertexAttribArray)                                                                       \
  X(FramebufferTexture2D)                                                                          \
  X(GenBuffers)                                                                                    \
  X(GenFramebuffers)                                                                               \
  X(GenRenderbuffers)                                                                              \
  X(GenVertexArrays)                                                                               \
  X(GetAttribLocation)                                                                             \
  X(GetProgramInfoLog)                                                                             \
  X(GetProgramiv)                                                                                  \
  X(GetShaderInfoLog)                                                                              \
  X(GetShaderiv)                                                                                   \
  X(GetUniformLocation)                                                                            \
  X(IsProgram)                                                                                     \
  X(LinkProgram)                                                                                   \
  X(ShaderSource)                                                                                  \
  X(TexStorage2D)                                                                                  \
  X(Uniform1f)                                                                                     \
  X(Uniform1i)                                                                                     \
  X(Uniform2f)                                                                                     \
  X(Uniform4f)                                                                                     \
  X(UseProgram)                                                                                    \
  X(VertexAttribPointer)

enum GlCall : int {
#define COUNTER_GL11_ID(name) name##_id,
#define COUNTER_GLEW_ID(suffix) gl##suffix##_id,
  COUNTED_GL11_CALLS(COUNTER_GL11_ID) COUNTED_GLEW_CALLS(COUNTER_GLEW_ID)
#undef COUNTER_GL11_ID
#undef COUNTER_GLEW_ID
      GL_CALL_COUNT
};

// The GL name of a counted call ("glDrawArrays").
const char* glCallName(int call);
// Whether the layer counts the entry point that a binary imports under
// `symbol`: a GL function name ("glDrawArrays") or a GLEW pointer
// ("__glewUseProgram").
bool countsImportedSymbol(std::string_view symbol);

// Puts the layer in place. Call once a context is current and GLEW has loaded
// its pointers; later glewInit calls (a plugin's own) keep it in place.
void installGlCallCounter();

// Runs in place of every glDrawArrays in the process, watched or not, once set
// (null takes it out again): `draw` is the system's glDrawArrays, which the
// wrapper calls itself. The call is counted before the wrapper runs.
using DrawArrays = void(GLAPIENTRY*)(GLenum mode, GLint first, GLsizei count);
using DrawArraysWrapper = void (*)(DrawArrays draw, GLenum mode, GLint first, GLsizei count);
void wrapDrawArrays(DrawArraysWrapper wrapper);

// Calls made on one thread between start() and stop().
class GlCallWatch {
public:
  void start();
  void stop();
  // Calls of the GL name `name` (0 for a name the layer does not count).
  int count(std::string_view name) const;
  // Calls whose name starts with `prefix` ("glGen", "glDelete").
  int countPrefix(std::string_view prefix) const;
  // Every name called at least once, with its count.
  std::map<std::string, int> calls() const;
  // The names in call order (the first few thousand).
  std::vector<std::string> sequence() const;

private:
  std::array<int, GL_CALL_COUNT> counts_{};
  std::vector<int> order_;
};

} // namespace support
