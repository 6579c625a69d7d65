// A snapshot of the OpenGL state that hosts rely on around plugin calls, and
// a readable comparison of two snapshots. Tests build the expected state by
// taking the state before a call and editing the fields the call may change.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace host {

struct GlState {
  int program = 0;            // GL_CURRENT_PROGRAM
  int activeTexture = 0;      // GL_ACTIVE_TEXTURE (GL_TEXTURE0 + unit)
  int textureUnit0 = 0;       // GL_TEXTURE_BINDING_2D of unit 0
  int textureUnit1 = 0;       // GL_TEXTURE_BINDING_2D of unit 1
  int vertexArray = 0;        // GL_VERTEX_ARRAY_BINDING
  int arrayBuffer = 0;        // GL_ARRAY_BUFFER_BINDING
  int elementArrayBuffer = 0; // of the vertex array named in captureGlState
  int drawFramebuffer = 0;    // GL_DRAW_FRAMEBUFFER_BINDING
  int readFramebuffer = 0;    // GL_READ_FRAMEBUFFER_BINDING
  std::array<int, 4> viewport{};
  std::array<int, 4> scissorBox{};
  bool scissorTest = false;
  bool blend = false;
  int blendSrcRgb = 0;
  int blendDstRgb = 0;
  int blendSrcAlpha = 0;
  int blendDstAlpha = 0;
  int blendEquationRgb = 0;
  int blendEquationAlpha = 0;
  std::array<float, 4> blendColor{};
  bool depthTest = false;
  bool depthMask = true;
  bool stencilTest = false;
  bool cullFace = false;
  std::array<bool, 4> colorMask{true, true, true, true};
  std::array<float, 4> clearColor{};

  bool operator==(const GlState&) const = default;
};

// Reads the state of the current context without changing it. The element
// array buffer belongs to a vertex array, so it is read with the vertex array
// `hostVertexArray` bound for the moment (the one the host had bound before a
// call, so a plugin that leaves another bound is not blamed twice); a negative
// value means the one bound now.
GlState captureGlState(int hostVertexArray = -1);

// Makes the current context's state equal `state`, field by field. The names
// in it must exist in the current context.
void applyGlState(const GlState& state);

// One line per field that differs, "<field>: expected <e>, got <a>"; empty
// when the two are the same.
std::vector<std::string> compareGlState(const GlState& expected, const GlState& actual);

// Edits `state` into what a busy host leaves around its plugin calls: values
// other than OpenGL's defaults wherever that cannot change what a plugin
// draws into a colour-only framebuffer. Blending on with (ONE, ZERO) under a
// subtract equation (source minus nothing), depth and stencil tests on (no
// such buffers), a scissor test on with a tiny box, texture unit 3 active, a
// blend colour and a clear colour.
void makeBusyHostState(GlState& state);

} // namespace host
