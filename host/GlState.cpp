/*
 * Moves a fixed set of OpenGL context state between the driver and a plain struct, and words the
 * differences between two such structs. Capturing and applying cover the same fields, so a state
 * captured before some GL work can be applied afterwards to undo it. Both need a current context
 * with GLEW loaded, while comparing and the busy-state edit make no GL calls. A field added to the
 * struct has to be added to capture, apply and compare alike, or one of those steps drops it
 * silently.
 */
#include "host/GlState.h"

#include <GL/glew.h>

#include <cstdio>

namespace host {

namespace {

int integer(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

bool enabled(GLenum capability) {
  return glIsEnabled(capability) == GL_TRUE;
}

void setEnabled(GLenum capability, bool on) {
  if (on) {
    glEnable(capability);
  } else {
    glDisable(capability);
  }
}

// One table serves blend factors and blend equations, as their values do not overlap. A value
// missing from it comes out as hex, so GL_SRC_ALPHA_SATURATE reads 0x0308.
std::string enumText(int value) {
  switch (value) {
  case GL_ZERO:
    return "GL_ZERO";
  case GL_ONE:
    return "GL_ONE";
  case GL_SRC_COLOR:
    return "GL_SRC_COLOR";
  case GL_ONE_MINUS_SRC_COLOR:
    return "GL_ONE_MINUS_SRC_COLOR";
  case GL_SRC_ALPHA:
    return "GL_SRC_ALPHA";
  case GL_ONE_MINUS_SRC_ALPHA:
    return "GL_ONE_MINUS_SRC_ALPHA";
  case GL_DST_ALPHA:
    return "GL_DST_ALPHA";
  case GL_ONE_MINUS_DST_ALPHA:
    return "GL_ONE_MINUS_DST_ALPHA";
  case GL_DST_COLOR:
    return "GL_DST_COLOR";
  case GL_ONE_MINUS_DST_COLOR:
    return "GL_ONE_MINUS_DST_COLOR";
  case GL_CONSTANT_COLOR:
    return "GL_CONSTANT_COLOR";
  case GL_CONSTANT_ALPHA:
    return "GL_CONSTANT_ALPHA";
  case GL_FUNC_ADD:
    return "GL_FUNC_ADD";
  case GL_FUNC_SUBTRACT:
    return "GL_FUNC_SUBTRACT";
  case GL_FUNC_REVERSE_SUBTRACT:
    return "GL_FUNC_REVERSE_SUBTRACT";
  case GL_MIN:
    return "GL_MIN";
  case GL_MAX:
    return "GL_MAX";
  default: {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
  }
  }
}

// Expects the full enum, not a bare unit index: 0x84C3 minus GL_TEXTURE0 (0x84C0) gives
// GL_TEXTURE3.
std::string unitText(int value) {
  return "GL_TEXTURE" + std::to_string(value - GL_TEXTURE0);
}

std::string boolText(bool value) {
  return value ? "on" : "off";
}

// The separator goes before each element but the first, so {1, 2, 3, 4} becomes (1, 2, 3, 4).
// `format` has to return a std::string, since the separator is a plain char pointer.
template <typename T, std::size_t N, typename Format>
std::string listText(const std::array<T, N>& values, Format format) {
  std::string text = "(";
  for (std::size_t i = 0; i < N; ++i) {
    text += (i ? ", " : "") + format(values[i]);
  }
  return text + ")";
}

std::string intText(int value) {
  return std::to_string(value);
}

std::string floatText(float value) {
  char text[32];
  // %g keeps six significant digits, while fields are compared exactly, so two values that differ
  // further down are reported yet read alike.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// Adds a line for one field when the two values differ.
template <typename T, typename Format>
void compareField(std::vector<std::string>& lines, const char* field, const T& expected,
                  const T& actual, Format format) {
  // Written with == so that a type needs no other operator; arrays compare element by element. The
  // texts are built only after a difference is found.
  if (!(expected == actual)) {
    lines.push_back(std::string(field) + ": expected " + format(expected) + ", got " +
                    format(actual));
  }
}

} // namespace

GlState captureGlState(int hostVertexArray) {
  GlState state;
  state.program = integer(GL_CURRENT_PROGRAM);
  // Read before the switches below, because a texture binding query answers for the active unit;
  // the saved value is what puts the caller's unit back.
  state.activeTexture = integer(GL_ACTIVE_TEXTURE);
  glActiveTexture(GL_TEXTURE0);
  state.textureUnit0 = integer(GL_TEXTURE_BINDING_2D);
  glActiveTexture(GL_TEXTURE1);
  state.textureUnit1 = integer(GL_TEXTURE_BINDING_2D);
  glActiveTexture(static_cast<GLenum>(state.activeTexture));
  state.vertexArray = integer(GL_VERTEX_ARRAY_BINDING);
  state.arrayBuffer = integer(GL_ARRAY_BUFFER_BINDING);
  // Vertex array 0 is let through separately because glIsVertexArray answers false for it. A name
  // deleted in the meantime fails that test, and the buffer is then read from the array bound now.
  // With 5 passed in and 0 bound, 5 is bound for one query and 0 comes back.
  const bool switchVertexArray = hostVertexArray >= 0 && hostVertexArray != state.vertexArray &&
                                 (hostVertexArray == 0 || glIsVertexArray(hostVertexArray));
  if (switchVertexArray) {
    glBindVertexArray(static_cast<GLuint>(hostVertexArray));
  }
  state.elementArrayBuffer = integer(GL_ELEMENT_ARRAY_BUFFER_BINDING);
  if (switchVertexArray) {
    glBindVertexArray(static_cast<GLuint>(state.vertexArray));
  }
  state.drawFramebuffer = integer(GL_DRAW_FRAMEBUFFER_BINDING);
  state.readFramebuffer = integer(GL_READ_FRAMEBUFFER_BINDING);
  glGetIntegerv(GL_VIEWPORT, state.viewport.data());
  glGetIntegerv(GL_SCISSOR_BOX, state.scissorBox.data());
  state.scissorTest = enabled(GL_SCISSOR_TEST);
  state.blend = enabled(GL_BLEND);
  state.blendSrcRgb = integer(GL_BLEND_SRC_RGB);
  state.blendDstRgb = integer(GL_BLEND_DST_RGB);
  state.blendSrcAlpha = integer(GL_BLEND_SRC_ALPHA);
  state.blendDstAlpha = integer(GL_BLEND_DST_ALPHA);
  state.blendEquationRgb = integer(GL_BLEND_EQUATION_RGB);
  state.blendEquationAlpha = integer(GL_BLEND_EQUATION_ALPHA);
  glGetFloatv(GL_BLEND_COLOR, state.blendColor.data());
  state.depthTest = enabled(GL_DEPTH_TEST);
  GLboolean depthMask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  state.depthMask = depthMask == GL_TRUE;
  state.stencilTest = enabled(GL_STENCIL_TEST);
  state.cullFace = enabled(GL_CULL_FACE);
  GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
  for (int i = 0; i < 4; ++i) {
    state.colorMask[static_cast<std::size_t>(i)] = colorMask[i] == GL_TRUE;
  }
  glGetFloatv(GL_COLOR_CLEAR_VALUE, state.clearColor.data());
  return state;
}

void applyGlState(const GlState& state) {
  glUseProgram(static_cast<GLuint>(state.program));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(state.textureUnit0));
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(state.textureUnit1));
  // Comes after the two binds, which need units 0 and 1 active in turn; selecting the unit first
  // would lose it.
  glActiveTexture(static_cast<GLenum>(state.activeTexture));
  // Has to precede the element array buffer below: that binding is stored in whichever vertex
  // array is bound, so the other order would edit the previous one.
  glBindVertexArray(static_cast<GLuint>(state.vertexArray));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(state.arrayBuffer));
  // Part of the vertex array's own state: only touched when it differs, so
  // applying a captured state never edits a vertex array needlessly.
  if (integer(GL_ELEMENT_ARRAY_BUFFER_BINDING) != state.elementArrayBuffer) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(state.elementArrayBuffer));
  }
  // Two separate targets, because GL_FRAMEBUFFER would set both bindings to one name and lose a
  // differing pair.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(state.drawFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(state.readFramebuffer));
  glViewport(state.viewport[0], state.viewport[1], state.viewport[2], state.viewport[3]);
  // Set even when the test is off, since the box is compared on its own.
  glScissor(state.scissorBox[0], state.scissorBox[1], state.scissorBox[2], state.scissorBox[3]);
  setEnabled(GL_SCISSOR_TEST, state.scissorTest);
  setEnabled(GL_BLEND, state.blend);
  glBlendFuncSeparate(
      static_cast<GLenum>(state.blendSrcRgb), static_cast<GLenum>(state.blendDstRgb),
      static_cast<GLenum>(state.blendSrcAlpha), static_cast<GLenum>(state.blendDstAlpha));
  glBlendEquationSeparate(static_cast<GLenum>(state.blendEquationRgb),
                          static_cast<GLenum>(state.blendEquationAlpha));
  glBlendColor(state.blendColor[0], state.blendColor[1], state.blendColor[2], state.blendColor[3]);
  setEnabled(GL_DEPTH_TEST, state.depthTest);
  glDepthMask(state.depthMask ? GL_TRUE : GL_FALSE);
  setEnabled(GL_STENCIL_TEST, state.stencilTest);
  setEnabled(GL_CULL_FACE, state.cullFace);
  glColorMask(state.colorMask[0], state.colorMask[1], state.colorMask[2], state.colorMask[3]);
  glClearColor(state.clearColor[0], state.clearColor[1], state.clearColor[2], state.clearColor[3]);
}

// Lines come in the order of the calls below, one at most for a field. If unit 0 should be active
// but unit 3 is, the line reads "active texture unit: expected GL_TEXTURE0, got GL_TEXTURE3".
std::vector<std::string> compareGlState(const GlState& expected, const GlState& actual) {
  std::vector<std::string> lines;
  const GlState& e = expected;
  const GlState& a = actual;
  compareField(lines, "current program", e.program, a.program, intText);
  compareField(lines, "active texture unit", e.activeTexture, a.activeTexture, unitText);
  compareField(lines, "GL_TEXTURE_2D of unit 0", e.textureUnit0, a.textureUnit0, intText);
  compareField(lines, "GL_TEXTURE_2D of unit 1", e.textureUnit1, a.textureUnit1, intText);
  compareField(lines, "vertex array", e.vertexArray, a.vertexArray, intText);
  compareField(lines, "GL_ARRAY_BUFFER", e.arrayBuffer, a.arrayBuffer, intText);
  compareField(lines, "GL_ELEMENT_ARRAY_BUFFER", e.elementArrayBuffer, a.elementArrayBuffer,
               intText);
  compareField(lines, "draw framebuffer", e.drawFramebuffer, a.drawFramebuffer, intText);
  compareField(lines, "read framebuffer", e.readFramebuffer, a.readFramebuffer, intText);
  auto ints = [](const std::array<int, 4>& v) { return listText(v, intText); };
  compareField(lines, "viewport", e.viewport, a.viewport, ints);
  compareField(lines, "scissor box", e.scissorBox, a.scissorBox, ints);
  compareField(lines, "GL_SCISSOR_TEST", e.scissorTest, a.scissorTest, boolText);
  compareField(lines, "GL_BLEND", e.blend, a.blend, boolText);
  compareField(lines, "blend source RGB", e.blendSrcRgb, a.blendSrcRgb, enumText);
  compareField(lines, "blend destination RGB", e.blendDstRgb, a.blendDstRgb, enumText);
  compareField(lines, "blend source alpha", e.blendSrcAlpha, a.blendSrcAlpha, enumText);
  compareField(lines, "blend destination alpha", e.blendDstAlpha, a.blendDstAlpha, enumText);
  compareField(lines, "blend equation RGB", e.blendEquationRgb, a.blendEquationRgb, enumText);
  compareField(lines, "blend equation alpha", e.blendEquationAlpha, a.blendEquationAlpha, enumText);
  auto floats = [](const std::array<float, 4>& v) { return listText(v, floatText); };
  compareField(lines, "blend colour", e.blendColor, a.blendColor, floats);
  compareField(lines, "GL_DEPTH_TEST", e.depthTest, a.depthTest, boolText);
  compareField(lines, "depth write mask", e.depthMask, a.depthMask, boolText);
  compareField(lines, "GL_STENCIL_TEST", e.stencilTest, a.stencilTest, boolText);
  compareField(lines, "GL_CULL_FACE", e.cullFace, a.cullFace, boolText);
  compareField(lines, "colour mask", e.colorMask, a.colorMask,
               [](const std::array<bool, 4>& v) { return listText(v, boolText); });
  compareField(lines, "clear colour", e.clearColor, a.clearColor, floats);
  return lines;
}

// Object names, the viewport, the depth mask and face culling keep their values, so an edited
// capture can still be applied in the context it came from.
void makeBusyHostState(GlState& state) {
  state.activeTexture = GL_TEXTURE3;
  state.scissorTest = true;
  // With the test on, drawing reaches 3 x 4 pixels at most, x from 1 to 3 and y from 2 to 5, until
  // the scissor is changed.
  state.scissorBox = {1, 2, 3, 4};
  state.blend = true;
  state.blendSrcRgb = GL_ONE;
  state.blendDstRgb = GL_ZERO;
  state.blendSrcAlpha = GL_ONE;
  state.blendDstAlpha = GL_ZERO;
  // Source times 1 minus destination times 0 is the source: 0.6 drawn over 0.2 stays 0.6, as it
  // would with blending off.
  state.blendEquationRgb = GL_FUNC_SUBTRACT;
  state.blendEquationAlpha = GL_FUNC_SUBTRACT;
  state.blendColor = {0.25f, 0.5f, 0.75f, 1.0f};
  state.depthTest = true;
  state.stencilTest = true;
  // Set outright, so a capture taken with some channels masked ends up with colour writes on.
  state.colorMask = {true, true, true, true};
  state.clearColor = {0.1f, 0.2f, 0.3f, 0.4f};
}

} // namespace host
