// The echo trail pass in real contexts: the echo target's sizes over a
// sequence of windows, the fallbacks to the inline echo when the trail
// program does not compile or the framebuffer is incomplete, and the host's
// framebuffer and viewport after every trail pass.
#include "GpuTestSupport.h"

#include "host/GlContext.h"
#include "host/GlState.h"
#include "params/ParamTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using gputest::MAGENTA;
using support::added;
using support::describe;
using support::GlCensus;
using support::loadPlugin;
using support::MAIN_PROGRAMS;
using support::SMALL_VIEWPORT;
using support::takeCensus;
using support::uniformValue;

constexpr FFGLViewportStruct UHD_VIEWPORT{0, 0, 3840, 2160};

std::array<float, 4> vec4(float x, float y, float z, float w) {
  return {x, y, z, w};
}

// Counts how often `needle` occurs in `text`.
int occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

class TrailPass : public support::HostSideFixture {
protected:
  TrailPass() : HostSideFixture({.outputWidth = 128, .outputHeight = 128}) {}
  void SetUp() override {
    HostSideFixture::SetUp();
    start = takeCensus();
  }

  // An instance whose window is the whole output, with the face placed so
  // that the output's lower-left corner (all a 128 x 128 framebuffer shows of
  // a large viewport) is covered by the picture, its echo and its trail.
  static FFInstanceID fullFrameInstance(host::HostSession& plugin, FFGLViewportStruct viewport) {
    FFInstanceID id = plugin.instantiate(viewport);
    EXPECT_NE(id, nullptr);
    EXPECT_EQ(plugin.setParameter(id, morvanta::IDX_FULL_FRAME, 1.0f), FF_SUCCESS);
    EXPECT_EQ(plugin.setParameter(id, morvanta::findParamIndex("faceY"), 1.0f), FF_SUCCESS);
    EXPECT_EQ(plugin.setParameter(id, morvanta::findParamIndex("faceSize"), 1.5f), FF_SUCCESS);
    EXPECT_EQ(plugin.setParameter(id, morvanta::findParamIndex("faceAnchor"), 0.0f), FF_SUCCESS);
    EXPECT_EQ(plugin.setParameter(id, morvanta::findParamIndex("echoSmear"), 1.0f), FF_SUCCESS);
    return id;
  }

  // The main program's echo mode after the last frame of a record.
  static float echoModeDrawn(const GlCensus& made) {
    const float path = support::echoPathDrawn(made.programs);
    EXPECT_GE(path, 0.0f) << describe(made);
    return path;
  }

  // Draws one frame of a fresh full-frame instance on a 3840 x 2160 viewport
  // and answers the output and the echo mode the main program drew it in.
  host::Image drawLargeFrame(host::HostSession& plugin, float& echoMode) {
    FFInstanceID id = fullFrameInstance(plugin, UHD_VIEWPORT);
    EXPECT_EQ(plugin.processFrame(id, *side.picture, *side.output), FF_SUCCESS);
    echoMode = echoModeDrawn(added(takeCensus(), start));
    host::Image image = side.output->read();
    EXPECT_EQ(plugin.deinstantiate(id), FF_SUCCESS);
    return image;
  }

  GlCensus start;
};

// One record through windows of changing size: the texture is allocated,
// grown within the area cap, reused, and replaced by a just-fitting size
// when growing would pass the cap. Its names stay; its storage is RGBA16F,
// linearly filtered and clamped; a new allocation is cleared and a reuse is
// not; the main program gets the trail's mapping.
TEST_F(TrailPass, EchoTargetFollowsTheWindowSizes) {
  auto plugin = loadPlugin(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  FFInstanceID id = fullFrameInstance(*plugin, SMALL_VIEWPORT);
  ASSERT_NE(id, nullptr);
  // The picture in the window's upper half, where call 2's trail reaches
  // beyond call 3's.
  ASSERT_EQ(plugin->setParameter(id, morvanta::findParamIndex("faceY"), 0.0f), FF_SUCCESS);

  struct Call {
    GLuint W, H;
    int J, K, width, height;
  };
  const Call calls[] = {
      {3840, 2160, 1403, 789, 1408, 832},  {4096, 4096, 1052, 1052, 1408, 1088},
      {2561, 1440, 1403, 789, 1408, 1088}, {16384, 256, 4096, 132, 4096, 192},
      {256, 16384, 132, 4096, 192, 4096},
  };
  GLuint echoTexture = 0;
  GLuint echoFramebuffer = 0;
  host::Image keptBand; // written by call 2 outside the region call 3 uses
  int number = 0;
  for (const Call& call : calls) {
    ++number;
    SCOPED_TRACE("call " + std::to_string(number) + ": " + std::to_string(call.W) + " x " +
                 std::to_string(call.H));
    ASSERT_EQ(plugin->resize(id, {0, 0, call.W, call.H}), FF_SUCCESS);
    ASSERT_EQ(plugin->processFrame(id, *side.picture, *side.output), FF_SUCCESS);

    const GlCensus made = added(takeCensus(), start);
    ASSERT_EQ(made.textures.size(), 1u) << describe(made);
    ASSERT_EQ(made.framebuffers.size(), 1u) << describe(made);
    if (number == 1) {
      echoTexture = *made.textures.begin();
      echoFramebuffer = *made.framebuffers.begin();
    }
    EXPECT_EQ(*made.textures.begin(), echoTexture) << "a reallocation keeps the names";
    EXPECT_EQ(*made.framebuffers.begin(), echoFramebuffer) << "a reallocation keeps the names";
    EXPECT_EQ(support::colorAttachment(echoFramebuffer), echoTexture);

    const support::TextureInfo info = support::textureInfo(echoTexture);
    EXPECT_EQ(info.width, call.width);
    EXPECT_EQ(info.height, call.height);
    EXPECT_EQ(info.internalFormat, GL_RGBA16F);
    EXPECT_EQ(info.minFilter, GL_LINEAR);
    EXPECT_EQ(info.magFilter, GL_LINEAR);
    EXPECT_EQ(info.wrapS, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(info.wrapT, GL_CLAMP_TO_EDGE);

    const GLuint main = support::mainProgramFor(made.programs, 2);
    const GLuint trail = support::programWithUniform(made.programs, "fxRect");
    ASSERT_NE(main, 0u);
    ASSERT_NE(trail, 0u);
    const auto W = static_cast<float>(call.W);
    const auto H = static_cast<float>(call.H);
    EXPECT_EQ(uniformValue(main, "RENDERSIZE")[0], W);
    EXPECT_EQ(uniformValue(main, "fxEchoSize"),
              vec4(static_cast<float>(call.J), static_cast<float>(call.K),
                   1.0f / static_cast<float>(call.width), 1.0f / static_cast<float>(call.height)));
    EXPECT_EQ(uniformValue(main, "fxEchoMap"),
              vec4(0.0f, 0.0f, static_cast<float>(call.J / static_cast<double>(call.W)),
                   static_cast<float>(call.K / static_cast<double>(call.H))));
    EXPECT_EQ(uniformValue(trail, "fxRect"), vec4(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(uniformValue(trail, "RENDERSIZE")[0], W);
    EXPECT_EQ(uniformValue(trail, "RENDERSIZE")[1], H);

    if (number == 1) {
      // A new allocation is cleared: the columns beyond the trail hold 0.
      const host::Image beyond =
          host::readPixels(echoFramebuffer, call.J, 0, call.width - call.J, call.height);
      EXPECT_EQ(gputest::countOtherThan(beyond, {0, 0, 0, 0}, 0, 0, beyond.width, beyond.height),
                0);
    }
    if (number == 2) {
      keptBand = host::readPixels(echoFramebuffer, 0, 789, call.J, call.K - 789);
      EXPECT_GT(
          gputest::countOtherThan(keptBand, {0, 0, 0, 0}, 0, 0, keptBand.width, keptBand.height), 0)
          << "the trail should hold something there";
    }
    if (number == 3) {
      // Fits: neither re-specified nor cleared, so call 2's rows above this
      // trail are still there.
      const host::Image band =
          host::readPixels(echoFramebuffer, 0, 789, keptBand.width, keptBand.height);
      EXPECT_EQ(band.rgba, keptBand.rgba);
    }
  }
  EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
}

// A trail program that does not compile: every frame of every instance on
// the context draws Inline, the compile is tried once only, and no echo
// target is made.
TEST_F(TrailPass, TrailProgramThatFailsToCompileIsNeverRetried) {
  auto plugin = loadPlugin(MORVANTA_BROKEN_TRAIL_PATH);
  ASSERT_NE(plugin, nullptr);
  FFInstanceID first = fullFrameInstance(*plugin, UHD_VIEWPORT);
  FFInstanceID second = fullFrameInstance(*plugin, UHD_VIEWPORT);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  testing::internal::CaptureStdout();
  for (int frame = 0; frame < 3; ++frame) {
    for (FFInstanceID id : {first, second}) {
      ASSERT_EQ(plugin->processFrame(id, *side.picture, *side.output), FF_SUCCESS);
      const GlCensus made = added(takeCensus(), start);
      EXPECT_EQ(made.programs.size(), MAIN_PROGRAMS) << describe(made);
      EXPECT_TRUE(made.textures.empty() && made.framebuffers.empty()) << describe(made);
      EXPECT_EQ(echoModeDrawn(made), 1.0f);
    }
  }
  const std::string compilerOutput = testing::internal::GetCapturedStdout();
  EXPECT_EQ(occurrences(compilerOutput, "Fragment Shader error: "), 1) << compilerOutput;
  EXPECT_TRUE(plugin->logLines().empty()) << "the trail pass adds no message";
  EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
}

// An echo framebuffer that is not complete: the frame draws Inline, the
// texture and framebuffer are deleted, and the next trail pass starts again
// from nothing (and fails the same way, keeping nothing).
TEST_F(TrailPass, IncompleteEchoTargetIsDroppedEveryTime) {
  auto plugin = loadPlugin(MORVANTA_INCOMPLETE_ECHO_TARGET_PATH);
  ASSERT_NE(plugin, nullptr);
  FFInstanceID id = fullFrameInstance(*plugin, UHD_VIEWPORT);
  ASSERT_NE(id, nullptr);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(plugin->processFrame(id, *side.picture, *side.output), FF_SUCCESS);
    const GlCensus made = added(takeCensus(), start);
    EXPECT_EQ(made.programs.size(), MAIN_PROGRAMS + 1)
        << "the trail program compiled: " << describe(made);
    EXPECT_TRUE(made.textures.empty() && made.framebuffers.empty()) << describe(made);
    EXPECT_EQ(echoModeDrawn(made), 1.0f);
  }
  EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
}

// Both failures fall back to the same inline echo, which differs from the
// trail's.
TEST_F(TrailPass, FailedTrailPassesDrawTheInlineEcho) {
  host::Image trailed, brokenTrail, incompleteTarget;
  float mode = 0.0f;
  {
    auto plugin = loadPlugin(MORVANTA_PLUGIN_PATH);
    ASSERT_NE(plugin, nullptr);
    trailed = drawLargeFrame(*plugin, mode);
    EXPECT_EQ(mode, 2.0f);
  }
  {
    auto plugin = loadPlugin(MORVANTA_BROKEN_TRAIL_PATH);
    ASSERT_NE(plugin, nullptr);
    brokenTrail = drawLargeFrame(*plugin, mode);
    EXPECT_EQ(mode, 1.0f);
  }
  {
    auto plugin = loadPlugin(MORVANTA_INCOMPLETE_ECHO_TARGET_PATH);
    ASSERT_NE(plugin, nullptr);
    incompleteTarget = drawLargeFrame(*plugin, mode);
    EXPECT_EQ(mode, 1.0f);
  }
  EXPECT_EQ(brokenTrail.rgba, incompleteTarget.rgba);
  EXPECT_NE(trailed.rgba, brokenTrail.rgba) << "the view shows no echo trail";
}

// Whatever the trail pass does, the main pass draws into the framebuffer the
// process record names, with the instance's viewport; without a trail pass
// the frame binds no framebuffer and sets no viewport. The host here has
// another framebuffer bound and another viewport set than the record and
// instance say, and its scissor test on.
TEST_F(TrailPass, HostFramebufferAndViewportAfterTheTrailPass) {
  std::string error;
  auto bound = host::OutputFramebuffer::create(128, 128, host::TextureFormat::Rgba32F, error);
  ASSERT_NE(bound, nullptr) << error;
  const FFGLViewportStruct large{8, 4, 3840, 2160};
  struct Case {
    const char* what;
    const char* path;
    FFGLViewportStruct viewport;
    bool trailPass;
  };
  const Case cases[] = {
      {"trail drawn", MORVANTA_PLUGIN_PATH, large, true},
      {"trail program does not compile", MORVANTA_BROKEN_TRAIL_PATH, large, true},
      {"echo framebuffer incomplete", MORVANTA_INCOMPLETE_ECHO_TARGET_PATH, large, true},
      {"small window, no trail pass", MORVANTA_PLUGIN_PATH, {8, 4, 64, 64}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto plugin = loadPlugin(c.path);
    ASSERT_NE(plugin, nullptr);
    FFInstanceID id = fullFrameInstance(*plugin, c.viewport);
    ASSERT_NE(id, nullptr);
    const GLuint named = side.output->framebuffer();
    gputest::fill(named, MAGENTA);
    gputest::fill(bound->framebuffer(), MAGENTA);

    const host::GlState callerState = host::captureGlState();
    host::GlState hostState = callerState;
    host::makeBusyHostState(hostState);
    hostState.drawFramebuffer = hostState.readFramebuffer = static_cast<int>(bound->framebuffer());
    hostState.viewport = {1, 2, 30, 40};
    host::applyGlState(hostState);
    const FFGLTextureStruct picture = side.picture->record();
    const FFGLTextureStruct* inputs[1] = {&picture};
    ProcessOpenGLStruct record{};
    record.numInputTextures = 1;
    record.inputTextures = const_cast<FFGLTextureStruct**>(inputs);
    record.HostFBO = named;
    const FFResult result = plugin->library().call(FF_PROCESS_OPENGL, &record, id).UIntValue;
    const host::GlState after = host::captureGlState(hostState.vertexArray);

    EXPECT_EQ(result, FF_SUCCESS);
    host::GlState expected = hostState;
    const std::array<int, 4> viewport{
        static_cast<int>(c.viewport.x), static_cast<int>(c.viewport.y),
        static_cast<int>(c.viewport.width), static_cast<int>(c.viewport.height)};
    expected.scissorTest = false;
    expected.scissorBox = viewport;
    expected.program = 0;
    expected.activeTexture = GL_TEXTURE0;
    expected.textureUnit0 = expected.textureUnit1 = 0;
    expected.vertexArray = 0;
    if (c.trailPass) {
      expected.drawFramebuffer = expected.readFramebuffer = static_cast<int>(named);
      expected.viewport = viewport;
    }
    for (const std::string& line : host::compareGlState(expected, after)) {
      ADD_FAILURE() << line;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The main pass landed in the framebuffer it was meant for.
    const host::Image drawnInto = (c.trailPass ? side.output : bound)->read();
    const host::Image leftAlone = (c.trailPass ? bound : side.output)->read();
    EXPECT_GT(gputest::countOtherThan(drawnInto, MAGENTA, 8, 4, 31, 42), 0);
    EXPECT_EQ(gputest::countOtherThan(drawnInto, MAGENTA, 0, 0, 8, 128), 0);
    EXPECT_EQ(gputest::countOtherThan(leftAlone, MAGENTA, 0, 0, 128, 128), 0);

    host::applyGlState(callerState);
    EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
  }
}

// A host may call with its scissor test on. The trail pass must not be cut
// by the host's box: the frame comes out as with the test off.
TEST_F(TrailPass, HostScissorDoesNotCutTheTrail) {
  auto plugin = loadPlugin(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  FFInstanceID id = fullFrameInstance(*plugin, UHD_VIEWPORT);
  ASSERT_NE(id, nullptr);
  plugin->setHostState([](host::GlState& state) {
    host::makeBusyHostState(state); // scissor test on, box (1, 2, 3, 4)
  });
  ASSERT_EQ(plugin->processFrame(id, *side.picture, *side.output), FF_SUCCESS);
  const host::Image scissored = side.output->read();
  plugin->setHostState({});
  ASSERT_EQ(plugin->processFrame(id, *side.picture, *side.output), FF_SUCCESS);
  const host::Image plain = side.output->read();
  EXPECT_EQ(scissored.rgba, plain.rgba);
  EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
}

} // namespace
