// The GL state snapshot: an untouched context compares equal, every
// deliberate change shows as exactly one readable line, and a state can be
// put back field by field.
#include "host/GlState.h"
#include "host/GlContext.h"
#include "tests/support/GlFixture.h"
#include "tests/support/WhiteProgram.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

class GlStateCheck : public support::ContextFixture {};

TEST_F(GlStateCheck, UntouchedStateComparesEqualAndCaptureChangesNothing) {
  const host::GlState first = host::captureGlState();
  // Reading state only: queries, and a capture that switches units and
  // vertex arrays internally.
  GLint ignored = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &ignored);
  const host::GlState second = host::captureGlState(0);
  EXPECT_EQ(host::compareGlState(first, second), std::vector<std::string>{});
  EXPECT_EQ(first, second);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlStateCheck, EachDeliberateChangeGivesOneLineNamingIt) {
  GLuint program = support::buildWhiteProgram();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  GLuint vertexArray = 0;
  glGenVertexArrays(1, &vertexArray);
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);

  struct Change {
    const char* line;
    std::function<void()> make;
  };
  const std::string programLine = "current program: expected 0, got " + std::to_string(program);
  const Change changes[] = {
      {programLine.c_str(), [&] { glUseProgram(program); }},
      {"active texture unit: expected GL_TEXTURE0, got GL_TEXTURE1",
       [] { glActiveTexture(GL_TEXTURE1); }},
      {"GL_TEXTURE_2D of unit 1: expected 0, got ",
       [&] {
         glActiveTexture(GL_TEXTURE1);
         glBindTexture(GL_TEXTURE_2D, texture);
         glActiveTexture(GL_TEXTURE0);
       }},
      {"vertex array: expected 0, got ", [&] { glBindVertexArray(vertexArray); }},
      {"GL_ARRAY_BUFFER: expected 0, got ", [&] { glBindBuffer(GL_ARRAY_BUFFER, buffer); }},
      {"viewport: expected (0, 0, 0, 0), got (1, 2, 3, 4)", [] { glViewport(1, 2, 3, 4); }},
      {"GL_SCISSOR_TEST: expected off, got on", [] { glEnable(GL_SCISSOR_TEST); }},
      {"GL_BLEND: expected off, got on", [] { glEnable(GL_BLEND); }},
      {"blend source RGB: expected GL_ONE, got GL_SRC_ALPHA",
       [] { glBlendFuncSeparate(GL_SRC_ALPHA, GL_ZERO, GL_ONE, GL_ZERO); }},
      {"blend equation alpha: expected GL_FUNC_ADD, got GL_MAX",
       [] { glBlendEquationSeparate(GL_FUNC_ADD, GL_MAX); }},
      {"GL_DEPTH_TEST: expected off, got on", [] { glEnable(GL_DEPTH_TEST); }},
      {"GL_CULL_FACE: expected off, got on", [] { glEnable(GL_CULL_FACE); }},
      {"colour mask: expected (on, on, on, on), got (on, on, on, off)",
       [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); }},
      {"clear colour: expected (0, 0, 0, 0), got (0.5, 0, 0, 1)",
       [] { glClearColor(0.5f, 0.0f, 0.0f, 1.0f); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.line);
    const host::GlState before = host::captureGlState();
    change.make();
    const std::vector<std::string> lines = host::compareGlState(before, host::captureGlState());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(change.line, 0), 0u) << lines[0];
    host::applyGlState(before);
    EXPECT_EQ(host::compareGlState(before, host::captureGlState()), std::vector<std::string>{});
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteTextures(1, &texture);
  glDeleteProgram(program);
}

TEST_F(GlStateCheck, ExpectedStateIsTheStateBeforeWithFieldsEdited) {
  // A host that allows a call to turn the scissor test off and reset the
  // program edits exactly those fields; anything else the call changed
  // still shows.
  glEnable(GL_SCISSOR_TEST);
  GLuint program = support::buildWhiteProgram();
  glUseProgram(program);
  host::GlState expected = host::captureGlState();
  expected.scissorTest = false;
  expected.program = 0;

  glDisable(GL_SCISSOR_TEST);
  glUseProgram(0);
  EXPECT_EQ(host::compareGlState(expected, host::captureGlState()), std::vector<std::string>{});
  glClearColor(0.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(host::compareGlState(expected, host::captureGlState()),
            std::vector<std::string>{"clear colour: expected (0, 0, 0, 0), got (0, 1, 0, 0)"});
  glDeleteProgram(program);
}

TEST_F(GlStateCheck, ElementBufferIsReadFromTheHostsVertexArray) {
  // The element array binding belongs to a vertex array. A call that binds
  // another vertex array is blamed for that alone, not also for a different
  // element buffer, because the element buffer is read with the host's one.
  GLuint hostArray = 0;
  GLuint otherArray = 0;
  GLuint elements = 0;
  glGenVertexArrays(1, &hostArray);
  glGenVertexArrays(1, &otherArray);
  glGenBuffers(1, &elements);
  glBindVertexArray(hostArray);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
  const host::GlState before = host::captureGlState();
  EXPECT_EQ(before.elementArrayBuffer, static_cast<int>(elements));

  glBindVertexArray(otherArray);
  const host::GlState after = host::captureGlState(static_cast<int>(hostArray));
  EXPECT_EQ(after.elementArrayBuffer, static_cast<int>(elements));
  EXPECT_EQ(after.vertexArray, static_cast<int>(otherArray));
  const std::vector<std::string> lines = host::compareGlState(before, after);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("vertex array:", 0), 0u) << lines[0];
  // The capture left the other vertex array bound, as it found it.
  GLint bound = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
  EXPECT_EQ(bound, static_cast<GLint>(otherArray));

  // A call that rebinds the host's vertex array's element buffer is caught.
  glBindVertexArray(hostArray);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  EXPECT_EQ(host::compareGlState(before, host::captureGlState()),
            std::vector<std::string>{"GL_ELEMENT_ARRAY_BUFFER: expected " +
                                     std::to_string(elements) + ", got 0"});
  glBindVertexArray(0);
  glDeleteBuffers(1, &elements);
  glDeleteVertexArrays(1, &otherArray);
  glDeleteVertexArrays(1, &hostArray);
}

TEST_F(GlStateCheck, BusyHostStateAppliesExactly) {
  host::GlState busy = host::captureGlState();
  host::makeBusyHostState(busy);
  EXPECT_NE(busy, host::captureGlState());
  host::applyGlState(busy);
  EXPECT_EQ(host::compareGlState(busy, host::captureGlState()), std::vector<std::string>{});
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
