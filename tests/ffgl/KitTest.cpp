// The kit's parts on their own: the base class's display text and parameter
// records (no GL), and the shader program and screen quad in a real headless
// OpenGL context.
#include "ffgl/FFGLPlugin.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "host/GlContext.h"
#include "tests/support/GlCensus.h"
#include "tests/support/GlFixture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// A minimal effect: answers a fixed float for index 0 and a fixed text for
// its text parameter.
class ProbePlugin : public ffgl::CFFGLPlugin {
public:
  ProbePlugin() : CFFGLPlugin(false) {}
  float value = 0.0f;
  char text[8] = "label";
  float GetFloatParameter(FFUInt32) override { return value; }
  char* GetTextParameter(FFUInt32) override { return text; }
  using CFFGLPlugin::findParamRecord;
  using CFFGLPlugin::setParamGroup;
  using CFFGLPlugin::setParamInfo;
  using CFFGLPlugin::setParamRange;
};

// The display buffer must hold "%f" of every float whole, the widest being
// -FLT_MAX: 39 digits, a sign, a point and 6 decimals.
TEST(KitDisplay, PrintsEveryFloatWhole) {
  ProbePlugin plugin;
  const float values[] = {-FLT_MAX, FLT_MAX, 0.0f, -0.25f, 1.15f, FLT_MIN};
  for (float v : values) {
    plugin.value = v;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f", static_cast<double>(v));
    EXPECT_STREQ(plugin.GetParameterDisplay(0), expected);
  }
  plugin.value = -FLT_MAX;
  EXPECT_EQ(std::string(plugin.GetParameterDisplay(0)).size(), 47u);
}

TEST(KitDisplay, TextParametersShowTheirText) {
  ProbePlugin plugin;
  plugin.setParamInfo(3, "Label", FF_TYPE_TEXT, 0.0f);
  plugin.setParamInfo(4, "Path", FF_TYPE_FILE, 0.0f);
  EXPECT_STREQ(plugin.GetParameterDisplay(3), "label");
  EXPECT_STREQ(plugin.GetParameterDisplay(4), "label");
}

// What the host reads back from the records: a standard slider's default is
// normalised, every other type's is kept; ranges start at 0..1; records are
// found by index whatever the order of registration.
TEST(KitParams, RegistrationRules) {
  ProbePlugin plugin;
  plugin.setParamInfo(2, "Scale", FF_TYPE_STANDARD, 1.15f);
  plugin.setParamInfo(0, "Low", FF_TYPE_STANDARD, -0.5f);
  plugin.setParamInfo(1, "Red", FF_TYPE_RED, 1.5f);
  plugin.setParamInfo(5, "On", FF_TYPE_BOOLEAN, true);
  plugin.setParamInfo(6, "Off", FF_TYPE_BOOLEAN, false);
  plugin.setParamRange(2, 0.3f, 3.0f);
  plugin.setParamGroup(2, "Echo");

  ASSERT_EQ(plugin.paramCount(), 5u);
  EXPECT_EQ(plugin.findParam(2)->defaultValue, 1.0f);
  EXPECT_EQ(plugin.findParam(0)->defaultValue, 0.0f);
  EXPECT_EQ(plugin.findParam(1)->defaultValue, 1.5f);
  EXPECT_EQ(plugin.findParam(5)->defaultValue, 1.0f);
  EXPECT_EQ(plugin.findParam(6)->defaultValue, 0.0f);
  EXPECT_EQ(plugin.findParam(1)->range.min, 0.0f);
  EXPECT_EQ(plugin.findParam(1)->range.max, 1.0f);
  EXPECT_EQ(plugin.findParam(2)->range.min, 0.3f);
  EXPECT_EQ(plugin.findParam(2)->range.max, 3.0f);
  EXPECT_EQ(plugin.findParam(2)->group, "Echo");
  EXPECT_EQ(plugin.findParam(3), nullptr);
  EXPECT_EQ(plugin.findParam(7), nullptr);

  // The records are walked in index order (defaults reach a new instance so).
  FFUInt32 previous = 0;
  for (const auto& record : plugin.params()) {
    EXPECT_LE(previous, record.index);
    previous = record.index;
  }

  // The stored default may be overwritten after registration.
  plugin.findParamRecord(2)->defaultValue = 1.15f;
  EXPECT_EQ(plugin.findParam(2)->defaultValue, 1.15f);
}

// ---- GL parts -------------------------------------------------------------

const char* const VERTEX_TEXT = R"(#version 410 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
out vec2 vUv;
void main() { vUv = uv; gl_Position = vec4(position, 1.0); }
)";

const char* const FRAGMENT_TEXT = R"(#version 410 core
in vec2 vUv;
uniform float gain;
out vec4 color;
void main() { color = vec4(vUv * gain, 0.0, 1.0); }
)";

const char* const BROKEN_TEXT = R"(#version 410 core
void main() { this is not GLSL; }
)";

class KitGl : public support::ContextFixture {
protected:
  // A fresh context per test, so object names start afresh and nothing one
  // test made is seen by the next.
  void SetUp() override {
    ContextFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(context->makeCurrent());
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    // Debian's GLEW is built for GLX; under EGL it loads the entry points and
    // then reports the missing GLX display.
    ASSERT_TRUE(status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY) << status;
    ASSERT_NE(glCreateProgram, nullptr);
  }

  // No shader or program object exists in the context: a failed build left
  // nothing behind.
  static void expectNoShaderObjects() {
    const support::GlCensus census = support::takeCensus();
    EXPECT_TRUE(census.shaders.empty()) << support::describe(census);
    EXPECT_TRUE(census.programs.empty()) << support::describe(census);
  }
};

TEST_F(KitGl, ShaderBuildsAndCachesUniforms) {
  ffgl::FFGLShader shader;
  ASSERT_TRUE(shader.compile(VERTEX_TEXT, FRAGMENT_TEXT));
  const GLuint program = shader.programName();
  ASSERT_NE(program, 0u);
  EXPECT_TRUE(glIsProgram(program));
  const int gain = shader.uniformLocation("gain");
  EXPECT_GE(gain, 0);
  EXPECT_EQ(shader.uniformLocation("gain"), gain);
  EXPECT_EQ(shader.uniformLocation("absent"), -1);
  shader.release();
  EXPECT_EQ(shader.programName(), 0u);
  EXPECT_EQ(shader.uniformLocation("gain"), -1);
  expectNoShaderObjects();
  shader.release(); // safe when empty
}

TEST_F(KitGl, CompileErrorsAreReportedAndCleanedUp) {
  struct Case {
    const char* vertex;
    const char* fragment;
    const char* prefix;
  };
  const Case cases[] = {
      {BROKEN_TEXT, FRAGMENT_TEXT, "Vertex Shader error: "},
      {VERTEX_TEXT, BROKEN_TEXT, "Fragment Shader error: "},
  };
  for (const Case& c : cases) {
    ffgl::FFGLShader shader;
    testing::internal::CaptureStdout();
    const bool built = shader.compile(c.vertex, c.fragment);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(built);
    EXPECT_EQ(shader.programName(), 0u);
    EXPECT_EQ(output.rfind(c.prefix, 0), 0u) << output;
    EXPECT_GT(output.size(), std::string(c.prefix).size()) << "no info log after the prefix";
    expectNoShaderObjects();
  }
}

TEST_F(KitGl, LinkErrorCleansUp) {
  // Each stage compiles, but the fragment stage reads an input the vertex
  // stage never writes with a mismatching type.
  const char* mismatched = R"(#version 410 core
in vec3 vUv;
out vec4 color;
void main() { color = vec4(vUv, 1.0); }
)";
  ffgl::FFGLShader shader;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(shader.compile(VERTEX_TEXT, mismatched));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(shader.programName(), 0u);
  expectNoShaderObjects();
}

// The quad covers the whole viewport with uv running 0..1 from the lower-left
// corner: every pixel of the target shows its own centre's coordinate.
TEST_F(KitGl, QuadCoversTheViewportWithUv) {
  constexpr int SIZE = 8;
  GLuint texture = 0;
  GLuint framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, SIZE, SIZE, 0, GL_RGBA, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
  glViewport(0, 0, SIZE, SIZE);
  const float clear[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  glClearBufferfv(GL_COLOR, 0, clear);

  ffgl::FFGLShader shader;
  ASSERT_TRUE(shader.compile(VERTEX_TEXT, FRAGMENT_TEXT));
  ffgl::FFGLScreenQuad quad;
  ASSERT_TRUE(quad.initialise());
  GLint vertexArray = -1;
  GLint arrayBuffer = -1;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
  EXPECT_EQ(vertexArray, 0);
  EXPECT_EQ(arrayBuffer, 0);

  glUseProgram(shader.programName());
  glUniform1f(shader.uniformLocation("gain"), 1.0f);
  quad.draw();
  glUseProgram(0);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
  EXPECT_EQ(vertexArray, 0);

  std::vector<float> pixels(SIZE * SIZE * 4);
  glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_FLOAT, pixels.data());
  for (int y = 0; y < SIZE; ++y) {
    for (int x = 0; x < SIZE; ++x) {
      const float* p = &pixels[static_cast<std::size_t>((y * SIZE + x) * 4)];
      EXPECT_NEAR(p[0], (static_cast<float>(x) + 0.5f) / SIZE, 1e-4f) << x << "," << y;
      EXPECT_NEAR(p[1], (static_cast<float>(y) + 0.5f) / SIZE, 1e-4f) << x << "," << y;
      EXPECT_EQ(p[3], 1.0f) << x << "," << y;
    }
  }

  quad.release();
  quad.draw(); // draws nothing, touches nothing
  quad.release();
  shader.release();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

} // namespace
