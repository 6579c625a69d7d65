// Bad input through plugMain, the way a careless or buggy host sends it:
// missing structs and pointers, empty or broken texture records, degenerate
// and oversized viewports, calls out of order. Every call answers its result
// code and the plugin carries on; a refused frame leaves the GL state as the
// host had it, and no call leaves a GL error behind.
#include "ReliabilitySupport.h"

#include "host/GlState.h"
#include "plugin/ParamSpecs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using reliability::ContextSide;
using reliability::drainGlErrors;
using reliability::instanceOf;
using reliability::Plugin;
using reliability::readNonFinite;

constexpr int OUT_W = 64;
constexpr int OUT_H = 36;
constexpr FFGLViewportStruct VIEWPORT{0, 0, OUT_W, OUT_H};

enum class Expect {
  Fail,         // FF_FAIL (0xFFFFFFFF in the low half)
  FailInstance, // the failed-instance pointer 0x00000000FFFFFFFF
  Frame,        // FF_SUCCESS, and a finite picture in the output
};

const char* describe(Expect expect) {
  switch (expect) {
  case Expect::Fail:
    return "FF_FAIL";
  case Expect::FailInstance:
    return "the failed-instance value";
  case Expect::Frame:
    return "a drawn frame";
  }
  return "?";
}

class BadInput : public testing::Test {
protected:
  void SetUp() override {
    side = ContextSide::make(OUT_W, OUT_H);
    ASSERT_TRUE(side.ok());
    plugin = Plugin::load(MORVANTA_PLUGIN_PATH);
    ASSERT_NE(plugin, nullptr);
    side.bindOutput(OUT_W, OUT_H);
    drainGlErrors(); // the host's own set-up is not under test
  }
  void TearDown() override {
    plugin.reset();
    side.reset();
  }

  // A frame with `input` as the only texture record, into the bound output.
  FFResult frame(FFInstanceID id, const FFGLTextureStruct& input) const {
    return plugin->process(id, input, side.output->framebuffer());
  }
  bool outputFinite() {
    std::vector<float> pixels;
    return readNonFinite(*side.output, pixels) == 0;
  }

  ContextSide side;
  std::unique_ptr<Plugin> plugin;
};

// One table: each case makes one call into a fresh instance's plugin and
// names the answer it must get.
TEST_F(BadInput, EachCallAnswersItsCodeAndBreaksNothing) {
  FFInstanceID id = plugin->instantiate(VIEWPORT);
  ASSERT_NE(id, nullptr);
  const FFGLTextureStruct good = side.input->record();
  const GLuint hostFbo = side.output->framebuffer();
  const void* null = nullptr;

  struct Case {
    const char* what;
    Expect expect;
    std::function<FFMixed()> call;
  };
  const Plugin& p = *plugin;
  const std::vector<Case> cases = {
      // Missing structs and pointers.
      {"17 with a NULL process record", Expect::Fail,
       [&] { return p.call(FF_PROCESS_OPENGL, null, id); }},
      {"17 with no instance", Expect::Fail,
       [&] {
         FFGLTextureStruct texture = good;
         FFGLTextureStruct* inputs[1] = {&texture};
         ProcessOpenGLStruct process{1, inputs, hostFbo};
         return p.call(FF_PROCESS_OPENGL, &process, nullptr);
       }},
      {"18 with a NULL viewport", Expect::FailInstance,
       [&] { return p.call(FF_INSTANTIATE_GL, null); }},
      {"8 with a NULL parameter record", Expect::Fail,
       [&] { return p.call(FF_SET_PARAMETER, null, id); }},
      {"23 with a NULL viewport", Expect::Fail, [&] { return p.call(FF_RESIZE, null, id); }},
      {"41 with a NULL range record", Expect::Fail, [&] { return p.call(FF_GET_RANGE, null); }},
      {"50 with a NULL string record", Expect::Fail,
       [&] { return p.call(FF_GET_PARAMETER_GROUP, null); }},
      {"50 with a NULL buffer address", Expect::Fail,
       [&] {
         GetStringStruct query{};
         query.stringBuffer.maxToWrite = 16;
         return p.call(FF_GET_PARAMETER_GROUP, &query);
       }},
      {"50 with maxToWrite 0", Expect::Fail,
       [&] {
         char buffer[4] = {};
         GetStringStruct query{};
         query.stringBuffer.address = buffer;
         return p.call(FF_GET_PARAMETER_GROUP, &query);
       }},
      // Texture records.
      {"17 with zero input textures", Expect::Fail,
       [&] {
         FFGLTextureStruct texture = good;
         FFGLTextureStruct* inputs[1] = {&texture};
         ProcessOpenGLStruct process{0, inputs, hostFbo};
         return p.call(FF_PROCESS_OPENGL, &process, id);
       }},
      {"17 with a NULL texture array", Expect::Fail,
       [&] {
         ProcessOpenGLStruct process{1, nullptr, hostFbo};
         return p.call(FF_PROCESS_OPENGL, &process, id);
       }},
      {"17 with a NULL first texture", Expect::Fail,
       [&] {
         FFGLTextureStruct* inputs[1] = {nullptr};
         ProcessOpenGLStruct process{1, inputs, hostFbo};
         return p.call(FF_PROCESS_OPENGL, &process, id);
       }},
      // The frame takes the handle as given: texture 0 is GL's default
      // texture, which samples as black.
      {"17 with texture handle 0", Expect::Frame,
       [&] {
         FFGLTextureStruct texture = good;
         texture.Handle = 0;
         FFMixed result{};
         result.UIntValue = frame(id, texture);
         return result;
       }},
      {"17 with hardware size 0 x 0", Expect::Frame,
       [&] {
         FFGLTextureStruct texture = good;
         texture.HardwareWidth = 0;
         texture.HardwareHeight = 0;
         FFMixed result{};
         result.UIntValue = frame(id, texture);
         return result;
       }},
      {"17 with picture and hardware size 0 x 0", Expect::Frame,
       [&] {
         FFGLTextureStruct texture = good;
         texture.Width = texture.Height = texture.HardwareWidth = texture.HardwareHeight = 0;
         FFMixed result{};
         result.UIntValue = frame(id, texture);
         return result;
       }},
      // Only the first record is read, whatever count the host claims.
      {"17 with a texture count of 0xFFFFFFFF", Expect::Frame,
       [&] {
         FFGLTextureStruct texture = good;
         FFGLTextureStruct* inputs[1] = {&texture};
         ProcessOpenGLStruct process{0xFFFFFFFFu, inputs, hostFbo};
         return p.call(FF_PROCESS_OPENGL, &process, id);
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const host::GlState before = host::captureGlState();
    const FFMixed result = c.call();
    const auto bits = reinterpret_cast<std::uintptr_t>(result.PointerValue);
    switch (c.expect) {
    case Expect::Fail:
      EXPECT_EQ(result.UIntValue, FF_FAIL) << "expected " << describe(c.expect);
      break;
    case Expect::FailInstance:
      EXPECT_EQ(bits, FF_FAIL_INSTANCE) << "expected " << describe(c.expect);
      break;
    case Expect::Frame:
      EXPECT_EQ(result.UIntValue, FF_SUCCESS) << "expected " << describe(c.expect);
      EXPECT_TRUE(outputFinite());
      break;
    }
    EXPECT_EQ(drainGlErrors(), "");
    if (c.expect == Expect::Fail || c.expect == Expect::FailInstance) {
      // A refused call makes no GL call at all.
      for (const std::string& line : host::compareGlState(before, host::captureGlState())) {
        ADD_FAILURE() << line;
      }
    }
  }

  // The instance took no harm: it draws, and holds its values.
  EXPECT_EQ(frame(id, good), FF_SUCCESS);
  EXPECT_TRUE(outputFinite());
  EXPECT_EQ(plugin->getBits(id, 2), reliability::bitsOf(morvanta::PARAM_SPECS[2].defaultValue));
  EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
}

// An instance made with a 0 x 0 viewport, or resized to one, refuses its
// frames (and touches nothing) until it gets a real size back.
TEST_F(BadInput, ZeroViewportRefusesFramesUntilResized) {
  const FFGLTextureStruct good = side.input->record();
  FFInstanceID id = plugin->instantiate({0, 0, 0, 0});
  ASSERT_NE(id, nullptr) << "GL set-up does not depend on the viewport";
  EXPECT_EQ(frame(id, good), FF_FAIL);

  EXPECT_EQ(plugin->resize(id, VIEWPORT), FF_SUCCESS);
  EXPECT_EQ(frame(id, good), FF_SUCCESS);
  for (const FFGLViewportStruct zero :
       {FFGLViewportStruct{0, 0, 0, 0}, FFGLViewportStruct{0, 0, OUT_W, 0},
        FFGLViewportStruct{0, 0, 0, OUT_H}}) {
    EXPECT_EQ(plugin->resize(id, zero), FF_SUCCESS);
    const host::GlState before = host::captureGlState();
    EXPECT_EQ(frame(id, good), FF_FAIL) << zero.width << " x " << zero.height;
    for (const std::string& line : host::compareGlState(before, host::captureGlState())) {
      ADD_FAILURE() << line;
    }
    EXPECT_EQ(plugin->resize(id, VIEWPORT), FF_SUCCESS);
    EXPECT_EQ(frame(id, good), FF_SUCCESS);
  }
  EXPECT_TRUE(outputFinite());
  EXPECT_EQ(drainGlErrors(), "");
  EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
}

// A 16384 x 16384 viewport over the whole frame asks for the echo trail
// pass. Whether the trail texture can be had or not, the frame draws (in
// Inline when it cannot) and answers success; the same instance then goes
// back to a normal size.
TEST_F(BadInput, HugeViewportStillDraws) {
  const FFGLTextureStruct good = side.input->record();
  constexpr FFGLViewportStruct HUGE_VIEWPORT{0, 0, 16384, 16384};
  FFInstanceID id = plugin->instantiate(HUGE_VIEWPORT);
  ASSERT_NE(id, nullptr);
  ASSERT_EQ(plugin->set(id, morvanta::IDX_FULL_FRAME, 1.0f), FF_SUCCESS);
  side.bindOutput(16384, 16384);
  EXPECT_EQ(frame(id, good), FF_SUCCESS);
  EXPECT_EQ(drainGlErrors(), "");
  EXPECT_TRUE(outputFinite());

  side.bindOutput(OUT_W, OUT_H);
  EXPECT_EQ(plugin->resize(id, VIEWPORT), FF_SUCCESS);
  EXPECT_EQ(frame(id, good), FF_SUCCESS);
  EXPECT_TRUE(outputFinite());
  EXPECT_EQ(drainGlErrors(), "");
  EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
}

// Calls out of order: instance calls before any instance exists or with an
// id the plugin never gave out, a second deinstantiate, and deinitialise
// while instances are alive (they keep working; the prototype's answers go).
TEST_F(BadInput, CallsOutOfOrder) {
  const FFGLTextureStruct good = side.input->record();
  int notAnInstance = 0;
  for (FFInstanceID bogus :
       {static_cast<FFInstanceID>(nullptr), static_cast<FFInstanceID>(&notAnInstance)}) {
    SCOPED_TRACE(bogus == nullptr ? "no instance" : "an id never given out");
    EXPECT_EQ(frame(bogus, good), FF_FAIL);
    EXPECT_EQ(plugin->set(bogus, 0, 0.5f), FF_FAIL);
    EXPECT_EQ(plugin->getBits(bogus, 0), FF_FAIL);
    EXPECT_EQ(plugin->call(FF_GET_PARAMETER_DISPLAY, 0u, bogus).UIntValue, FF_FAIL);
    EXPECT_EQ(plugin->resize(bogus, VIEWPORT), FF_FAIL);
    EXPECT_EQ(plugin->call(FF_GET_INPUT_STATUS, 0u, bogus).UIntValue, FF_FAIL);
    EXPECT_EQ(plugin->deinstantiate(bogus), FF_FAIL);
  }

  FFInstanceID once = plugin->instantiate(VIEWPORT);
  ASSERT_NE(once, nullptr);
  EXPECT_EQ(plugin->deinstantiate(once), FF_SUCCESS);
  EXPECT_EQ(plugin->deinstantiate(once), FF_FAIL) << "deinstantiate twice";
  EXPECT_EQ(frame(once, good), FF_FAIL) << "process after deinstantiate";

  FFInstanceID first = plugin->instantiate(VIEWPORT);
  FFInstanceID second = plugin->instantiate(VIEWPORT);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(plugin->call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS);
  EXPECT_EQ(plugin->call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS) << "deinitialise twice";
  EXPECT_EQ(plugin->call(FF_GET_NUM_PARAMETERS, 0u).UIntValue, FF_FAIL);
  EXPECT_EQ(plugin->call(FF_GET_PARAMETER_NAME, 0u).PointerValue, nullptr);
  EXPECT_EQ(plugin->set(first, 2, 2.5f), FF_SUCCESS);
  EXPECT_EQ(plugin->getBits(first, 2), reliability::bitsOf(2.5f));
  EXPECT_EQ(frame(first, good), FF_SUCCESS);
  EXPECT_EQ(plugin->deinstantiate(first), FF_SUCCESS);
  EXPECT_EQ(frame(second, good), FF_SUCCESS);
  EXPECT_EQ(plugin->deinstantiate(second), FF_SUCCESS);
  EXPECT_EQ(drainGlErrors(), "");
  // Initialising again brings the prototype back.
  EXPECT_EQ(plugin->call(FF_INITIALISE_V2, 0u).UIntValue, FF_SUCCESS);
  EXPECT_EQ(plugin->call(FF_GET_NUM_PARAMETERS, 0u).UIntValue, morvanta::PARAM_COUNT);
}

} // namespace
