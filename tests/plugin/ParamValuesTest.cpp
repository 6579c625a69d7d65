// The effect's parameter values in live instances of the built plugin, in a
// real headless OpenGL context, as a host drives a layer: defaults, set and
// read back with clamping, display texts, and values kept per instance.
#include "host/GlContext.h"
#include "params/ParamTable.h"
#include "tests/support/Mixed.h"
#include "tests/support/Plugin.h"
#include "tests/support/PluginSuite.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

class ParamValues : public support::PluginSuite<support::SuiteContext::Headless> {
protected:
  using PluginSuite::instantiate;
  FFInstanceID instantiate() { return instantiate({0, 0, 320, 180}); }
  static FFResult setValue(FFInstanceID id, FFUInt32 index, float value) {
    return plugin->set(id, index, value);
  }
  static std::uint32_t getBits(FFInstanceID id, FFUInt32 index) {
    return plugin->getBits(id, index);
  }
  static std::string display(FFInstanceID id, FFUInt32 index) { return plugin->display(id, index); }
};

// A new instance carries every row's default, unclamped (1.15 for Echo Scale,
// 1.35 for Contrast), and displays it printed "%f".
TEST_F(ParamValues, FreshInstanceHoldsTheDefaults) {
  FFInstanceID id = instantiate();
  ASSERT_NE(id, nullptr);
  for (FFUInt32 i = 0; i < morvanta::PARAM_COUNT; ++i) {
    EXPECT_EQ(getBits(id, i), call(FF_GET_PARAMETER_DEFAULT, i).UIntValue) << "parameter " << i;
  }
  EXPECT_EQ(getBits(id, 2), bitsFromFloat(1.15f));
  EXPECT_EQ(getBits(id, 30), bitsFromFloat(1.35f));
  EXPECT_EQ(getBits(id, 40), bitsFromFloat(1.0f));
  EXPECT_EQ(display(id, 2), "1.150000");
  EXPECT_EQ(display(id, 45), "0.006000");
}

// Set, then read back both the value and the host's display text. Out-of-range
// finite values are clamped and accepted; non-finite values and an index past
// the table are refused and change nothing.
TEST_F(ParamValues, SetGetAndDisplay) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float INF = std::numeric_limits<float>::infinity();
  struct Case {
    FFUInt32 index;
    float set;
    FFResult result;
    float stored;        // read back with code 9 (past the table: 0)
    const char* display; // code 7
  };
  // clang-format off
  const Case cases[] = {
      {2,  5.0f,     FF_SUCCESS, 3.0f,   "3.000000"},  // Echo Scale, range 0.3..3
      {2,  0.1f,     FF_SUCCESS, 0.3f,   "0.300000"},
      {2,  1.7f,     FF_SUCCESS, 1.7f,   "1.700000"},
      {0,  -2.0f,    FF_SUCCESS, -1.0f,  "-1.000000"}, // Echo Position X, range -1..1
      {31, -0.25f,   FF_SUCCESS, -0.25f, "-0.250000"}, // Brightness, range -0.5..0.5
      {5,  1.5f,     FF_SUCCESS, 1.0f,   "1.000000"},  // a colour component: 0..1
      {5,  -0.2f,    FF_SUCCESS, 0.0f,   "0.000000"},
      {8,  0.25f,    FF_SUCCESS, 0.25f,  "0.250000"},
      {17, 0.3f,     FF_SUCCESS, 0.3f,   "0.300000"},  // a boolean is stored unrounded
      {17, 0.7f,     FF_SUCCESS, 0.7f,   "0.700000"},
      {17, 2.0f,     FF_SUCCESS, 1.0f,   "1.000000"},
      {48, -1.0f,    FF_SUCCESS, 0.0f,   "0.000000"},
      {30, FLT_MAX,  FF_SUCCESS, 3.0f,   "3.000000"},  // Contrast, range 0.25..3
      {30, -FLT_MAX, FF_SUCCESS, 0.25f,  "0.250000"},
      {4,  NaN,      FF_FAIL,    0.45f,  "0.450000"},  // refused: the default stays
      {4,  INF,      FF_FAIL,    0.45f,  "0.450000"},
      {0,  -INF,     FF_FAIL,    0.6f,   "0.600000"},
      {morvanta::PARAM_COUNT, 0.5f, FF_FAIL, 0.0f, "0.000000"},  // no such parameter
      {1000, 0.5f,   FF_FAIL,    0.0f,   "0.000000"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE("parameter " + std::to_string(c.index) + " set " + std::to_string(c.set));
    // A fresh instance per case, so refused values are checked against the default.
    FFInstanceID id = instantiate();
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(setValue(id, c.index, c.set), c.result);
    EXPECT_EQ(getBits(id, c.index), bitsFromFloat(c.stored));
    EXPECT_EQ(display(id, c.index), c.display);
    deinstantiate(id);
  }
}

// Instances keep their own values and display texts.
TEST_F(ParamValues, InstancesAreIndependent) {
  FFInstanceID a = instantiate();
  FFInstanceID b = instantiate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(setValue(a, 9, 1.5f), FF_SUCCESS);
  EXPECT_EQ(getBits(a, 9), bitsFromFloat(1.5f));
  EXPECT_EQ(getBits(b, 9), bitsFromFloat(1.0f));
  const char* textA = static_cast<const char*>(call(FF_GET_PARAMETER_DISPLAY, 9u, a).PointerValue);
  const char* textB = static_cast<const char*>(call(FF_GET_PARAMETER_DISPLAY, 9u, b).PointerValue);
  EXPECT_NE(textA, textB);
  EXPECT_STREQ(textA, "1.500000");
  EXPECT_STREQ(textB, "1.000000");
}

} // namespace
