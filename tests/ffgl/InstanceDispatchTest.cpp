// The kit's dispatch of the instance calls, through plugMain of the built
// plugin in a real headless OpenGL context. The kit owns what it refuses
// before any effect code runs: an id it did not hand out or has taken back,
// and a NULL record or pointer. Each refusal answers the whole word
// 0x00000000FFFFFFFF, makes no GL call (the host's GL state is as it was, no
// GL error is left) and harms no live instance. It also owns the instances'
// life apart from the prototype, and instantiate's GL start.
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/GlState.h"
#include "params/ParamTable.h"
#include "tests/support/GlCensus.h"
#include "tests/support/Mixed.h"
#include "tests/support/Patterns.h"
#include "tests/support/Plugin.h"
#include "tests/support/PluginSuite.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using support::drainGlErrors;
using support::wordOf;

constexpr int OUT_W = 64;
constexpr int OUT_H = 64;
constexpr FFGLViewportStruct VIEWPORT{0, 0, OUT_W, OUT_H};

class InstanceDispatch : public support::PluginSuite<support::SuiteContext::Headless> {
protected:
  // A host's side of the context: a picture to feed and a float framebuffer,
  // bound with its viewport as a host binds it before a frame.
  void SetUp() override {
    PluginSuite::SetUp();
    std::string error;
    input = host::InputTexture::create(support::makeWaves(OUT_W, OUT_H), host::TextureFormat::Rgba8,
                                       error);
    ASSERT_NE(input, nullptr) << error;
    output = host::OutputFramebuffer::create(OUT_W, OUT_H, host::TextureFormat::Rgba32F, error);
    ASSERT_NE(output, nullptr) << error;
    glBindFramebuffer(GL_FRAMEBUFFER, output->framebuffer());
    glViewport(0, 0, OUT_W, OUT_H);
    drainGlErrors(); // the host's own set-up is not under test
  }
  void TearDown() override {
    PluginSuite::TearDown();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    output.reset();
    input.reset();
  }

  using PluginSuite::instantiate;
  FFInstanceID instantiate() { return instantiate(VIEWPORT); }
  FFResult frame(FFInstanceID id) const {
    return plugin->process(id, input->record(), output->framebuffer());
  }

  // `call` is refused: the failure word, no GL call made, no GL error left.
  static void expectRefusedUntouched(const std::function<FFMixed()>& call) {
    const host::GlState before = host::captureGlState();
    EXPECT_EQ(wordOf(call()), FF_FAIL_INSTANCE);
    for (const std::string& line : host::compareGlState(before, host::captureGlState())) {
      ADD_FAILURE() << line;
    }
    EXPECT_EQ(drainGlErrors(), "");
  }

  std::unique_ptr<host::InputTexture> input;
  std::unique_ptr<host::OutputFramebuffer> output;
};

// Every instance call, with every kind of id the kit did not hand out or has
// taken back: none reaches an instance (or freed memory).
TEST_F(InstanceDispatch, RefusedIdsFailEveryInstanceCall) {
  // A live instance the refusals must not touch, made first: an instance made
  // after the deinstantiate could get the freed address back.
  FFInstanceID bystander = instantiate();
  ASSERT_NE(bystander, nullptr);
  ASSERT_EQ(plugin->set(bystander, 2, 2.5f), FF_SUCCESS);
  FFInstanceID gone = instantiate();
  ASSERT_NE(gone, nullptr);
  deinstantiate(gone);

  int notAnInstance = 0;
  struct Id {
    const char* what;
    FFInstanceID id;
  };
  const Id ids[] = {
      {"no instance", nullptr},
      {"an id never given out", &notAnInstance},
      {"the failed-instance value", reinterpret_cast<FFInstanceID>(FF_FAIL_INSTANCE)},
      {"a deinstantiated id", gone},
  };

  const SetParameterStruct set = support::setParameter(0, 0.5f);
  const ProcessOpenGLStruct emptyProcess{};
  FFGLTextureStruct texture = input->record();
  FFGLTextureStruct* inputs[1] = {&texture};
  const ProcessOpenGLStruct goodProcess{1, inputs, output->framebuffer()};
  struct Call {
    const char* what;
    FFUInt32 code;
    FFMixed argument;
  };
  const Call calls[] = {
      {"7 display", FF_GET_PARAMETER_DISPLAY, mixedFromUInt(0)},
      {"8 set", FF_SET_PARAMETER, mixedFromPointer(&set)},
      {"9 get", FF_GET_PARAMETER, mixedFromUInt(0)},
      {"22 input status", FF_GET_INPUT_STATUS, mixedFromUInt(0)},
      {"17 process, empty record", FF_PROCESS_OPENGL, mixedFromPointer(&emptyProcess)},
      {"17 process, a good input", FF_PROCESS_OPENGL, mixedFromPointer(&goodProcess)},
      {"23 resize", FF_RESIZE, mixedFromPointer(&VIEWPORT)},
      {"19 deinstantiate", FF_DEINSTANTIATE_GL, mixedFromUInt(0)},
  };

  for (const Id& id : ids) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(c.what) + " with " + id.what);
      expectRefusedUntouched([&] { return plugin->library().call(c.code, c.argument, id.id); });
    }
  }
  EXPECT_EQ(notAnInstance, 0);
  EXPECT_EQ(plugin->getBits(bystander, 2), bitsFromFloat(2.5f));
  EXPECT_EQ(frame(bystander), FF_SUCCESS);
}

// A NULL record or pointer where a call needs one, with a live instance where
// the call takes one.
TEST_F(InstanceDispatch, NullArgumentsFail) {
  FFInstanceID id = instantiate();
  ASSERT_NE(id, nullptr);
  const void* null = nullptr;
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);

  struct Case {
    const char* what;
    std::function<FFMixed()> call;
  };
  const Case cases[] = {
      {"17 with a NULL process record", [&] { return plugin->call(FF_PROCESS_OPENGL, null, id); }},
      {"18 with a NULL viewport", [&] { return plugin->call(FF_INSTANTIATE_GL, null); }},
      {"8 with a NULL parameter record", [&] { return plugin->call(FF_SET_PARAMETER, null, id); }},
      {"23 with a NULL viewport", [&] { return plugin->call(FF_RESIZE, null, id); }},
      {"41 with a NULL range record", [&] { return plugin->call(FF_GET_RANGE, null); }},
      {"50 with a NULL string record", [&] { return plugin->call(FF_GET_PARAMETER_GROUP, null); }},
      {"50 with a NULL buffer address",
       [&] {
         GetStringStruct query{0, {nullptr, 8}};
         return plugin->call(FF_GET_PARAMETER_GROUP, &query);
       }},
      {"50 with maxToWrite 0",
       [&] {
         GetStringStruct query{0, {buffer, 0}};
         return plugin->call(FF_GET_PARAMETER_GROUP, &query);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefusedUntouched(c.call);
  }
  EXPECT_EQ(buffer[0], '#') << "maxToWrite 0 wrote into the buffer";

  // The instance survives all of it: it holds its values and draws.
  EXPECT_EQ(plugin->getBits(id, 2), bitsFromFloat(1.15f));
  EXPECT_EQ(frame(id), FF_SUCCESS);
  EXPECT_EQ(drainGlErrors(), "");
}

TEST_F(InstanceDispatch, InputStatusAndResize) {
  FFInstanceID id = instantiate();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(plugin->call(FF_GET_INPUT_STATUS, 0u, id).UIntValue, 1u);
  EXPECT_EQ(wordOf(plugin->call(FF_GET_INPUT_STATUS, 1u, id)), FF_FAIL_INSTANCE) << "input 1";
  EXPECT_EQ(plugin->resize(id, {0, 0, 1920, 1080}), FF_SUCCESS);
}

// Deinitialise deletes only the prototype: its answers go (twice is
// harmless), while live instances keep their values and draw, and instances
// can be made with no prototype at all. Initialising again brings the
// prototype back.
TEST_F(InstanceDispatch, InstancesOutliveThePrototype) {
  FFInstanceID first = instantiate();
  FFInstanceID second = instantiate();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(plugin->call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS);
  EXPECT_EQ(plugin->call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS) << "deinitialise twice";
  EXPECT_EQ(plugin->call(FF_GET_NUM_PARAMETERS, 0u).UIntValue, FF_FAIL);
  EXPECT_EQ(plugin->call(FF_GET_PARAMETER_NAME, 0u).PointerValue, nullptr);

  EXPECT_EQ(plugin->set(first, 2, 2.5f), FF_SUCCESS);
  EXPECT_EQ(plugin->getBits(first, 2), bitsFromFloat(2.5f));
  EXPECT_EQ(frame(first), FF_SUCCESS);
  deinstantiate(first);
  EXPECT_EQ(frame(second), FF_SUCCESS);
  FFInstanceID other = instantiate();
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(drainGlErrors(), "");

  ASSERT_EQ(plugin->call(FF_INITIALISE_V2, 0u).UIntValue, FF_SUCCESS);
  EXPECT_EQ(plugin->call(FF_GET_NUM_PARAMETERS, 0u).UIntValue, morvanta::PARAM_COUNT);
}

// GL set-up and tear-down leave the context as hosts expect it between calls:
// no program, no vertex array, no array buffer bound.
TEST_F(InstanceDispatch, InstantiateLeavesDefaultBindings) {
  auto binding = [](GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
  };
  FFInstanceID id = instantiate();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(binding(GL_CURRENT_PROGRAM), 0);
  EXPECT_EQ(binding(GL_VERTEX_ARRAY_BINDING), 0);
  EXPECT_EQ(binding(GL_ARRAY_BUFFER_BINDING), 0);
  deinstantiate(id);
  EXPECT_EQ(binding(GL_CURRENT_PROGRAM), 0);
  EXPECT_EQ(binding(GL_VERTEX_ARRAY_BINDING), 0);
  EXPECT_EQ(binding(GL_ARRAY_BUFFER_BINDING), 0);
}

// A failed instantiate (no context current) leaves nothing behind that stops
// the next one. (libGLEW is shared with this process, which starts it for its
// own context, so the plugin's once-per-process flag cannot be observed here.)
TEST_F(InstanceDispatch, InstantiateRecoversAfterAFailure) {
  host::GlContext::releaseCurrent();
  EXPECT_EQ(wordOf(plugin->call(FF_INSTANTIATE_GL, &VIEWPORT)), FF_FAIL_INSTANCE)
      << "instantiate with no context";
  ASSERT_TRUE(context->makeCurrent());
  EXPECT_NE(instantiate(VIEWPORT), nullptr);
}

} // namespace
