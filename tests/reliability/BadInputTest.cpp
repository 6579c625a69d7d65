// Bad input through plugMain, the way a careless or buggy host sends it:
// empty or broken texture records, degenerate and oversized viewports. Every
// call answers its result code and the plugin carries on; a refused frame
// leaves the GL state as the host had it, and no call leaves a GL error
// behind. Unknown or deinstantiated ids, NULL records and calls around
// deinitialise are refused by the kit before the effect sees them: its own
// tables are in tests/ffgl/InstanceDispatchTest.cpp.
#include "tests/reliability/ReliabilitySupport.h"

#include "host/GlState.h"
#include "params/ParamTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using reliability::readNonFinite;
using support::drainGlErrors;
using support::HostSide;
using support::Plugin;

constexpr int OUT_W = 64;
constexpr int OUT_H = 36;
constexpr FFGLViewportStruct VIEWPORT{0, 0, OUT_W, OUT_H};

enum class Expect {
  Fail,  // FF_FAIL (0xFFFFFFFF in the low half)
  Frame, // FF_SUCCESS, and a finite picture in the output
};

const char* describe(Expect expect) {
  switch (expect) {
  case Expect::Fail:
    return "FF_FAIL";
  case Expect::Frame:
    return "a drawn frame";
  }
  return "?";
}

class BadInput : public testing::Test {
protected:
  void SetUp() override {
    side = HostSide::makeWithContext(reliability::hostSideShape(OUT_W, OUT_H));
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

  HostSide side;
  std::unique_ptr<Plugin> plugin;
};

// One table: each case makes one call into a fresh instance's plugin and
// names the answer it must get.
TEST_F(BadInput, EachCallAnswersItsCodeAndBreaksNothing) {
  FFInstanceID id = plugin->instantiate(VIEWPORT);
  ASSERT_NE(id, nullptr);
  const FFGLTextureStruct good = side.picture->record();
  const GLuint hostFbo = side.output->framebuffer();

  struct Case {
    const char* what;
    Expect expect;
    std::function<FFMixed()> call;
  };
  const Plugin& p = *plugin;
  const std::vector<Case> cases = {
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
         return mixedFromUInt(frame(id, texture));
       }},
      {"17 with hardware size 0 x 0", Expect::Frame,
       [&] {
         FFGLTextureStruct texture = good;
         texture.HardwareWidth = 0;
         texture.HardwareHeight = 0;
         return mixedFromUInt(frame(id, texture));
       }},
      {"17 with picture and hardware size 0 x 0", Expect::Frame,
       [&] {
         FFGLTextureStruct texture = good;
         texture.Width = texture.Height = texture.HardwareWidth = texture.HardwareHeight = 0;
         return mixedFromUInt(frame(id, texture));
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
    switch (c.expect) {
    case Expect::Fail:
      EXPECT_EQ(result.UIntValue, FF_FAIL) << "expected " << describe(c.expect);
      break;
    case Expect::Frame:
      EXPECT_EQ(result.UIntValue, FF_SUCCESS) << "expected " << describe(c.expect);
      EXPECT_TRUE(outputFinite());
      break;
    }
    EXPECT_EQ(drainGlErrors(), "");
    if (c.expect == Expect::Fail) {
      // A refused call makes no GL call at all.
      for (const std::string& line : host::compareGlState(before, host::captureGlState())) {
        ADD_FAILURE() << line;
      }
    }
  }

  // The instance took no harm: it draws, and holds its values.
  EXPECT_EQ(frame(id, good), FF_SUCCESS);
  EXPECT_TRUE(outputFinite());
  EXPECT_EQ(plugin->getBits(id, 2), bitsFromFloat(morvanta::PARAM_SPECS[2].defaultValue));
  EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
}

// An instance made with a 0 x 0 viewport, or resized to one (or to one whose
// far corner lies past 2^31 - 1, which fits no framebuffer), refuses its
// frames (and touches nothing) until it gets a real size back.
TEST_F(BadInput, ZeroViewportRefusesFramesUntilResized) {
  const FFGLTextureStruct good = side.picture->record();
  FFInstanceID id = plugin->instantiate({0, 0, 0, 0});
  ASSERT_NE(id, nullptr) << "GL set-up does not depend on the viewport";
  EXPECT_EQ(frame(id, good), FF_FAIL);

  EXPECT_EQ(plugin->resize(id, VIEWPORT), FF_SUCCESS);
  EXPECT_EQ(frame(id, good), FF_SUCCESS);
  for (const FFGLViewportStruct zero :
       {FFGLViewportStruct{0, 0, 0, 0}, FFGLViewportStruct{0, 0, OUT_W, 0},
        FFGLViewportStruct{0, 0, 0, OUT_H}, FFGLViewportStruct{2147483640u, 0, OUT_W, OUT_H},
        FFGLViewportStruct{0, 2147483640u, OUT_W, OUT_H}}) {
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
  const FFGLTextureStruct good = side.picture->record();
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

} // namespace
