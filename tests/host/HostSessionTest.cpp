// The host session as a whole, through plugMain of real binaries: a probe
// plugin that breaks the GL state on request (so every report can be
// provoked), and the Morvanta plugin itself on the astronaut picture.
#include "host/HostSession.h"
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/Image.h"
#include "params/ParamTable.h"
#include "tests/support/GlFixture.h"
#include "tests/support/Patterns.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using host::TextureFormat;

class HostSession : public support::ContextFixture {};

TEST_F(HostSession, ScansTheProbeAndCollectsItsLog) {
  std::string error;
  auto session = host::HostSession::load(STATE_PROBE_PATH, error);
  ASSERT_TRUE(session) << error;
  const host::PluginFacts& facts = session->facts();
  EXPECT_EQ(facts.uniqueId, "H2PR");
  EXPECT_EQ(facts.name, "State Probe");
  EXPECT_EQ(facts.info.APIMajorVersion, 2u);
  EXPECT_EQ(facts.description, "Provokes GL state faults");
  EXPECT_EQ(facts.minimumInputs, 1u);
  EXPECT_EQ(facts.maximumInputs, 1u);
  EXPECT_EQ(facts.topLeftOrientation, 0u);
  ASSERT_EQ(facts.parameters.size(), 1u);
  EXPECT_EQ(facts.parameters[0].name, "Fault");
  EXPECT_EQ(facts.parameters[0].type, FF_TYPE_STANDARD);
  EXPECT_EQ(facts.parameters[0].range.max, 8.0f);
  EXPECT_EQ(facts.parameters[0].group, "Probe");

  FFInstanceID instance = session->instantiate({0, 0, 16, 8});
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(session->logLines(), std::vector<std::string>{"State Probe: instance ready"});
  EXPECT_EQ(session->setParameter(instance, 0, 3.0f), FF_SUCCESS);
  EXPECT_EQ(session->getParameter(instance, 0), 3.0f);
  EXPECT_EQ(session->deinstantiate(instance), FF_SUCCESS);
  // Scanning, instantiating, values and release: none may touch the state.
  EXPECT_EQ(session->stateFaults(), std::vector<std::string>{});
}

TEST_F(HostSession, StateCheckPassesAGoodFrameAndNamesEachFault) {
  std::string error;
  auto session = host::HostSession::load(STATE_PROBE_PATH, error);
  ASSERT_TRUE(session) << error;
  auto input =
      host::InputTexture::create(support::makeGradient(16, 8), TextureFormat::Rgba8, error);
  ASSERT_TRUE(input) << error;
  auto output = host::OutputFramebuffer::create(16, 8, TextureFormat::Rgba32F, error);
  ASSERT_TRUE(output) << error;
  FFInstanceID instance = session->instantiate({0, 0, 16, 8});
  ASSERT_NE(instance, nullptr);

  struct Case {
    float fault;
    std::string expectedLine; // empty: no fault may be reported
  };
  const std::string inputName = std::to_string(input->name());
  const Case cases[] = {
      {0.0f, ""},
      {1.0f, "17 process frame: current program: expected 0, got "},
      {2.0f, "17 process frame: GL_BLEND: expected on, got off"},
      {3.0f, "17 process frame: GL_TEXTURE_2D of unit 1: expected 0, got " + inputName},
      {4.0f, "17 process frame: GL error 0x0500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fault " + std::to_string(c.fault));
    ASSERT_EQ(session->setParameter(instance, 0, c.fault), FF_SUCCESS);
    const host::GlState callerBefore = host::captureGlState();
    EXPECT_EQ(session->processFrame(instance, *input, *output), FF_SUCCESS);
    // The host puts the caller's own state back after every call.
    EXPECT_EQ(host::compareGlState(callerBefore, host::captureGlState()),
              std::vector<std::string>{});
    const std::vector<std::string> faults = session->takeStateFaults();
    if (c.expectedLine.empty()) {
      EXPECT_EQ(faults, std::vector<std::string>{});
    } else {
      ASSERT_EQ(faults.size(), 1u) << (faults.empty() ? "" : faults[0]);
      EXPECT_EQ(faults[0].rfind(c.expectedLine, 0), 0u) << faults[0];
    }
    // The probe cleared the output within the instance's viewport even
    // though the host's scissor box was tiny.
    const host::Image frame = output->read();
    EXPECT_EQ(frame.at(15, 7)[2], 0.75f);
    EXPECT_EQ(frame.at(0, 0)[0], 0.25f);
  }

  // A refused frame may touch nothing at all, and does not.
  ASSERT_EQ(session->setParameter(instance, 0, 0.0f), FF_SUCCESS);
  EXPECT_EQ(session->processFrameRecord(instance, nullptr, *output), FF_FAIL);
  EXPECT_EQ(session->processFrame(instance, std::vector<FFGLTextureStruct*>{}, *output), FF_FAIL);
  EXPECT_EQ(session->takeStateFaults(), std::vector<std::string>{});
}

// With the checks off (the render tool's choice) a frame still draws into
// its output within the instance's viewport, but the plugin's leftovers are
// neither reported nor undone.
TEST_F(HostSession, WithoutStateChecksAFrameDrawsAndLeftoversStay) {
  std::string error;
  auto session = host::HostSession::load(STATE_PROBE_PATH, error);
  ASSERT_TRUE(session) << error;
  EXPECT_TRUE(session->stateChecks());
  session->setStateChecks(false);
  auto input = host::InputTexture::create(support::makeGradient(4, 4), TextureFormat::Rgba8, error);
  ASSERT_TRUE(input) << error;
  auto output = host::OutputFramebuffer::create(32, 16, TextureFormat::Rgba32F, error);
  ASSERT_TRUE(output) << error;
  FFInstanceID instance = session->instantiate({8, 4, 16, 8});
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(session->setParameter(instance, 0, 1.0f), FF_SUCCESS); // leaves its program bound
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, 1, 1);
  ASSERT_EQ(session->processFrame(instance, *input, *output), FF_SUCCESS);
  EXPECT_NE(host::captureGlState().program, 0);
  EXPECT_EQ(session->stateFaults(), std::vector<std::string>{});
  glUseProgram(0);
  const host::Image frame = output->read();
  EXPECT_EQ(frame.at(8, 4)[0], 0.25f);   // the viewport's lower-left texel
  EXPECT_EQ(frame.at(23, 11)[0], 0.25f); // its upper-right one
  EXPECT_EQ(frame.at(7, 4)[0], 0.0f);    // left of it
  EXPECT_EQ(frame.at(8, 12)[0], 0.0f);   // above it
  EXPECT_EQ(session->deinstantiate(instance), FF_SUCCESS);
}

TEST_F(HostSession, ResizeMovesTheFrameViewportAndInstancesFollowTheirContexts) {
  std::string error;
  auto session = host::HostSession::load(STATE_PROBE_PATH, error);
  ASSERT_TRUE(session) << error;
  auto output = host::OutputFramebuffer::create(32, 32, TextureFormat::Rgba32F, error);
  ASSERT_TRUE(output) << error;
  auto input = host::InputTexture::create(support::makeGradient(4, 4), TextureFormat::Rgba8, error);
  ASSERT_TRUE(input) << error;
  FFInstanceID instance = session->instantiate({0, 0, 8, 8});
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(session->resize(instance, {8, 4, 16, 12}), FF_SUCCESS);
  EXPECT_EQ(session->viewportOf(instance).width, 16u);
  ASSERT_EQ(session->processFrame(instance, *input, *output), FF_SUCCESS);
  const host::Image frame = output->read();
  EXPECT_EQ(frame.at(8, 4)[0], 0.25f);   // inside (8, 4, 16, 12)
  EXPECT_EQ(frame.at(23, 15)[0], 0.25f); // its upper-right texel
  EXPECT_EQ(frame.at(7, 4)[0], 0.0f);    // left of it
  EXPECT_EQ(frame.at(8, 16)[0], 0.0f);   // above it

  // A second context's instance is driven in its own context, whichever one
  // the caller has current.
  auto other = host::GlContext::create(error);
  ASSERT_TRUE(other) << error;
  auto otherOutput = host::OutputFramebuffer::create(8, 8, TextureFormat::Rgba8, error);
  auto otherInput =
      host::InputTexture::create(support::makeGradient(4, 4), TextureFormat::Rgba8, error);
  FFInstanceID otherInstance = session->instantiate({0, 0, 8, 8});
  ASSERT_NE(otherInstance, nullptr);
  ASSERT_TRUE(context->makeCurrent());
  EXPECT_EQ(session->processFrame(otherInstance, *otherInput, *otherOutput), FF_SUCCESS);
  EXPECT_EQ(host::GlContext::current(), context.get());
  EXPECT_EQ(session->takeStateFaults(), std::vector<std::string>{});
  // The session releases both instances (each in its context) on the way out.
  session.reset();
  EXPECT_EQ(host::GlContext::current(), context.get());
}

TEST_F(HostSession, MorvantaRendersTheAstronautAndLeavesTheStateAsPromised) {
  std::string error;
  auto session = host::HostSession::load(MORVANTA_PLUGIN_PATH, error);
  ASSERT_TRUE(session) << error;
  EXPECT_EQ(session->facts().uniqueId, "MV27");
  EXPECT_EQ(session->facts().parameters.size(), morvanta::PARAM_COUNT);
  const host::Image astronaut = host::loadImage(TEST_DATA_DIR "/astronaut-256.png", error);
  ASSERT_EQ(astronaut.width, 256) << error;
  // A texture larger than its picture, as some hosts hand over.
  auto input = host::InputTexture::create(astronaut, TextureFormat::Rgba8, error, 320, 300);
  ASSERT_TRUE(input) << error;
  auto output = host::OutputFramebuffer::create(320, 180, TextureFormat::Rgba8, error);
  ASSERT_TRUE(output) << error;
  FFInstanceID instance = session->instantiate({0, 0, 320, 180});
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(session->processFrame(instance, *input, *output), FF_SUCCESS);
  const host::Image frame = output->read();
  // Something was drawn inside the default window, and no magenta leaked.
  int lit = 0;
  int magenta = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const float* texel = frame.at(x, y);
      lit += texel[3] > 0.5f ? 1 : 0;
      magenta += texel[0] > 0.9f && texel[1] < 0.1f && texel[2] > 0.9f ? 1 : 0;
    }
  }
  EXPECT_GT(lit, 320 * 180 / 5);
  EXPECT_EQ(magenta, 0);
  EXPECT_EQ(session->deinstantiate(instance), FF_SUCCESS);
  EXPECT_EQ(session->stateFaults(), std::vector<std::string>{});
  EXPECT_EQ(session->logLines(), std::vector<std::string>{});
}

} // namespace
