// The frame through the built plugin in a real context: refused frames, what
// reaches the programs' uniforms, the echo mode chosen, and the output
// outside the instance's viewport. The host session checks the GL state every
// call leaves.
#include "GpuTestSupport.h"

#include "host/GlContext.h"
#include "params/ParamTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using gputest::MAGENTA;
using morvanta::PARAM_COUNT;
using morvanta::PARAM_SPECS;
using morvanta::ParamKind;
using support::added;
using support::describe;
using support::GlCensus;
using support::SMALL_VIEWPORT;
using support::takeCensus;
using support::uniformValue;

class Frame : public support::PluginFixture {
protected:
  // The picture fills half the texture's width.
  Frame() : PluginFixture(MORVANTA_PLUGIN_PATH, {.textureWidth = 128, .textureHeight = 80}) {}
};

// A frame that cannot be drawn answers failure and touches nothing: the
// output keeps its contents and the host session sees no state change.
TEST_F(Frame, RefusedFramesTouchNothing) {
  FFGLTextureStruct pictureRecord = side.picture->record();
  FFGLTextureStruct* picture = &pictureRecord;
  FFGLTextureStruct* none = nullptr;
  struct Case {
    const char* what;
    FFUInt32 count;
    FFGLTextureStruct** inputs;
    FFGLViewportStruct viewport;
  };
  const std::vector<Case> cases{
      {"no input texture", 0, &picture, SMALL_VIEWPORT},
      {"first input is null", 1, &none, SMALL_VIEWPORT},
      {"no input array", 1, nullptr, SMALL_VIEWPORT},
      {"viewport width 0", 1, &picture, {0, 0, 0, 64}},
      {"viewport height 0", 1, &picture, {0, 0, 64, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FFInstanceID id = plugin->instantiate(SMALL_VIEWPORT);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(plugin->resize(id, c.viewport), FF_SUCCESS);
    gputest::fill(side.output->framebuffer(), MAGENTA);
    ProcessOpenGLStruct record{};
    record.numInputTextures = c.count;
    record.inputTextures = c.inputs;
    record.HostFBO = side.output->framebuffer();
    EXPECT_EQ(plugin->processFrameRecord(id, &record, *side.output), FF_FAIL);
    EXPECT_EQ(gputest::countOtherThan(side.output->read(), MAGENTA, 0, 0, 64, 64), 0);
    EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
  }
}

// A viewport of 2^31 pixels or more across or up is a negative size to
// OpenGL: a scissor box of that size is refused, and a clear would then reach
// the host's whole target, other layers included. Such a frame is refused
// before any GL call. No host can bind such a viewport itself, so the calls
// go straight through plugMain here, into a target the host filled and
// scissored to a corner.
TEST_F(Frame, ViewportBeyondGlSizesIsRefusedUntouched) {
  const std::vector<FFGLViewportStruct> viewports{{0, 0, 0x80000005u, 64}, {0, 0, 64, 0xFFFFFFFFu}};
  const host::PluginLibrary& library = plugin->library();
  FFGLTextureStruct pictureRecord = side.picture->record();
  FFGLTextureStruct* picture = &pictureRecord;
  for (const FFGLViewportStruct& viewport : viewports) {
    SCOPED_TRACE(std::to_string(viewport.width) + " x " + std::to_string(viewport.height));
    FFInstanceID id = plugin->instantiate(SMALL_VIEWPORT);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(library.call(FF_RESIZE, &viewport, id).UIntValue, FF_SUCCESS);
    gputest::fill(side.output->framebuffer(), MAGENTA);
    glBindFramebuffer(GL_FRAMEBUFFER, side.output->framebuffer());
    glViewport(0, 0, 64, 64);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 64, 64);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ProcessOpenGLStruct record{1, &picture, side.output->framebuffer()};
    EXPECT_EQ(library.call(FF_PROCESS_OPENGL, &record, id).UIntValue, FF_FAIL);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(gputest::countOtherThan(side.output->read(), MAGENTA, 0, 0, 64, 64), 0);
    EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
  }
}

// Every parameter reaches the main program: a Float row as its value, a Bool
// row as 1 above 0.5, a colour as one vec4 of its four rows; and the pass
// uniforms carry the texture units, the picture's share of its texture and
// the output's size, each to the main program of the frame's echo path. The
// trail program gets the rows it reads.
TEST_F(Frame, ValuesReachTheUniforms) {
  FFInstanceID id = plugin->instantiate(SMALL_VIEWPORT);
  ASSERT_NE(id, nullptr);
  // A distinct value inside every row's range; Bool rows take 0.7, 0.3 and
  // 0.5 in turn: on is strictly above 0.5.
  std::array<float, PARAM_COUNT> values{};
  int boolRows = 0;
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    const auto& row = PARAM_SPECS[i];
    const float fraction = 0.1f + 0.8f * static_cast<float>((i * 37) % 100) / 100.0f;
    values[i] = row.kind == ParamKind::Bool
                    ? std::array<float, 4>{0.7f, 0.3f, 0.5f, 0.3f}[boolRows++ % 4]
                    : row.minValue + (row.maxValue - row.minValue) * fraction;
  }
  values[morvanta::IDX_FULL_FRAME] = 0.3f; // the small window: Inline
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    ASSERT_EQ(plugin->setParameter(id, i, values[i]), FF_SUCCESS) << PARAM_SPECS[i].uniformName;
  }

  const auto expectParams = [&](GLuint program, bool everyRow) {
    for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
      const auto& row = PARAM_SPECS[i];
      if (glGetUniformLocation(program, row.uniformName) < 0) {
        EXPECT_FALSE(everyRow) << row.uniformName << " is missing";
        continue;
      }
      const std::array<float, 4> got = uniformValue(program, row.uniformName);
      switch (row.kind) {
      case ParamKind::Float:
        EXPECT_EQ(got[0], values[i]) << row.uniformName;
        break;
      case ParamKind::Bool:
        EXPECT_EQ(got[0], values[i] > 0.5f ? 1.0f : 0.0f) << row.uniformName;
        break;
      case ParamKind::ColorRed:
        EXPECT_EQ(got,
                  (std::array<float, 4>{values[i], values[i + 1], values[i + 2], values[i + 3]}))
            << row.uniformName;
        break;
      default:
        break;
      }
    }
  };

  ASSERT_EQ(plugin->processFrame(id, *side.picture, *side.output), FF_SUCCESS);
  const GlCensus inlineRecord = added(takeCensus(), start);
  const GLuint main = support::mainProgramFor(inlineRecord.programs, 1);
  ASSERT_NE(main, 0u) << describe(inlineRecord);
  EXPECT_EQ(support::echoPathDrawn(inlineRecord.programs), 1.0f);
  expectParams(main, true);
  EXPECT_EQ(uniformValue(main, "inputImage")[0], 0.0f);
  EXPECT_EQ(uniformValue(main, "maxUV")[0], 0.5f);
  EXPECT_EQ(uniformValue(main, "maxUV")[1], 0.8f);
  EXPECT_EQ(uniformValue(main, "RENDERSIZE")[0], 64.0f);
  EXPECT_EQ(uniformValue(main, "RENDERSIZE")[1], 64.0f);

  // A trail frame: the whole of a large output is the window.
  values[morvanta::IDX_FULL_FRAME] = 1.0f;
  ASSERT_EQ(plugin->setParameter(id, morvanta::IDX_FULL_FRAME, 1.0f), FF_SUCCESS);
  ASSERT_EQ(plugin->resize(id, {0, 0, 3840, 2160}), FF_SUCCESS);
  ASSERT_EQ(plugin->processFrame(id, *side.picture, *side.output), FF_SUCCESS);
  const GlCensus trailRecord = added(takeCensus(), start);
  const GLuint trail = support::programWithUniform(trailRecord.programs, "fxRect");
  ASSERT_NE(trail, 0u) << describe(trailRecord);
  expectParams(trail, false);
  EXPECT_EQ(uniformValue(trail, "inputImage")[0], 0.0f);
  EXPECT_EQ(uniformValue(trail, "maxUV")[0], 0.5f);
  EXPECT_EQ(uniformValue(trail, "maxUV")[1], 0.8f);
  EXPECT_EQ(uniformValue(trail, "RENDERSIZE")[0], 3840.0f);
  EXPECT_EQ(uniformValue(trail, "RENDERSIZE")[1], 2160.0f);
  const GLuint trailMain = support::mainProgramFor(trailRecord.programs, 2);
  ASSERT_NE(trailMain, 0u) << describe(trailRecord);
  expectParams(trailMain, true);
  EXPECT_EQ(uniformValue(trailMain, "inputImage")[0], 0.0f);
  EXPECT_EQ(uniformValue(trailMain, "fxEchoTex")[0], 1.0f);
  EXPECT_EQ(uniformValue(trailMain, "maxUV")[0], 0.5f);
  EXPECT_EQ(uniformValue(trailMain, "maxUV")[1], 0.8f);
  EXPECT_EQ(uniformValue(trailMain, "RENDERSIZE")[0], 3840.0f);
  EXPECT_EQ(uniformValue(trailMain, "RENDERSIZE")[1], 2160.0f);
  // The inline program keeps what its own frame gave it.
  EXPECT_EQ(uniformValue(main, "RENDERSIZE")[0], 64.0f);
}

// Set-up builds one main program per echo path, each reading only what its
// own path needs: the trail's uniforms only in the trail path's program, the
// echo's parameters nowhere in the no-echo program. Every program reads the
// face, the window and the outline.
TEST_F(Frame, EachEchoPathHasAProgramOfItsOwn) {
  FFInstanceID id = plugin->instantiate(SMALL_VIEWPORT);
  ASSERT_NE(id, nullptr);
  const GlCensus record = added(takeCensus(), start);
  ASSERT_EQ(record.programs.size(), support::MAIN_PROGRAMS) << describe(record);
  struct Reads {
    const char* uniform;
    bool none, inlined, trail;
  };
  const std::vector<Reads> table{
      {"inputImage", true, true, true},   {"RENDERSIZE", true, true, true},
      {"faceSize", true, true, true},     {"shadowColor", true, true, true},
      {"frameColor", true, true, true},   {"echoAmount", false, true, true},
      {"echoColor", false, true, true},   {"echoX", false, true, true},
      {"echoSmear", false, true, true},   {"echoDither", false, true, true},
      {"fxEchoTex", false, false, true},  {"fxEchoMap", false, false, true},
      {"fxEchoSize", false, false, true}, {"fxEchoMode", false, false, false},
  };
  for (int path = 0; path < 3; ++path) {
    const GLuint program = support::mainProgramFor(record.programs, path);
    ASSERT_NE(program, 0u) << "no main program for echo path " << path;
    for (const Reads& row : table) {
      const bool reads = path == 0 ? row.none : (path == 1 ? row.inlined : row.trail);
      EXPECT_EQ(glGetUniformLocation(program, row.uniform) >= 0, reads)
          << "echo path " << path << ", " << row.uniform;
    }
  }
  EXPECT_EQ(support::echoPathDrawn(record.programs), -1.0f) << "no frame drawn yet";
  EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
  EXPECT_EQ(takeCensus(), start);
}

// The echo mode of each frame, as the main program it draws with, and whether
// the frame ran a trail pass (which leaves an echo target in the record).
TEST_F(Frame, EchoModeFollowsTheWindowAndTheEchoRows) {
  struct Case {
    const char* what;
    GLuint W, H;
    float fullFrame, echoAmount, echoAlpha, echoSmear;
    float mode;
  };
  const std::vector<Case> cases{
      {"default window", 64, 64, 0, 1, 1, 0.45f, 1},
      {"no echo amount", 64, 64, 0, 0, 1, 0.45f, 0},
      {"transparent echo colour", 64, 64, 0, 1, 0, 0.45f, 0},
      {"no smear", 64, 64, 0, 1, 1, 0, 1},
      {"exactly 2560 x 1440", 2560, 1440, 1, 1, 1, 0.45f, 1},
      {"one column more", 2561, 1440, 1, 1, 1, 0.45f, 2},
      {"large window, smear at the threshold", 3840, 2160, 1, 1, 1, 0.001f, 1},
      {"large window, no echo amount", 3840, 2160, 1, 0, 1, 0.45f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record goes with the last instance, so every case starts afresh.
    FFInstanceID id = plugin->instantiate({0, 0, c.W, c.H});
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(plugin->setParameter(id, morvanta::IDX_FULL_FRAME, c.fullFrame), FF_SUCCESS);
    EXPECT_EQ(plugin->setParameter(id, morvanta::IDX_ECHO_AMOUNT, c.echoAmount), FF_SUCCESS);
    EXPECT_EQ(plugin->setParameter(id, morvanta::IDX_ECHO_COLOR + 3, c.echoAlpha), FF_SUCCESS);
    EXPECT_EQ(plugin->setParameter(id, morvanta::IDX_ECHO_SMEAR, c.echoSmear), FF_SUCCESS);
    ASSERT_EQ(plugin->processFrame(id, *side.picture, *side.output), FF_SUCCESS);
    const GlCensus record = added(takeCensus(), start);
    EXPECT_EQ(support::echoPathDrawn(record.programs), c.mode) << describe(record);
    EXPECT_EQ(record.textures.size(), c.mode == 2 ? 1u : 0u) << describe(record);
    EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
  }
  EXPECT_EQ(takeCensus(), start);
}

// The frame draws inside the instance's viewport only, over a background of
// transparent or opaque black.
TEST_F(Frame, DrawsOnlyInsideTheViewport) {
  const FFGLViewportStruct viewport{16, 8, 32, 40};
  for (const float blackBackground : {0.0f, 1.0f}) {
    SCOPED_TRACE(blackBackground > 0.5f ? "black background" : "transparent background");
    FFInstanceID id = plugin->instantiate(viewport);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(plugin->setParameter(id, morvanta::IDX_BLACK_BACKGROUND, blackBackground),
              FF_SUCCESS);
    gputest::fill(side.output->framebuffer(), MAGENTA);
    ASSERT_EQ(plugin->processFrame(id, *side.picture, *side.output), FF_SUCCESS);
    const host::Image image = side.output->read();
    const int inside = gputest::countOtherThan(image, MAGENTA, 16, 8, 48, 48);
    EXPECT_EQ(inside, 32 * 40);
    EXPECT_EQ(gputest::countOtherThan(image, MAGENTA, 0, 0, 64, 64), inside);
    // Near the viewport's corner: outside the window and its outline.
    const float* background = image.at(17, 9);
    EXPECT_EQ((std::array<float, 4>{background[0], background[1], background[2], background[3]}),
              (std::array<float, 4>{0.0f, 0.0f, 0.0f, blackBackground}));
    EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
  }
}

} // namespace
