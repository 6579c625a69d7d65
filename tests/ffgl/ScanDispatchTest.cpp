// The kit's dispatch of plugMain as a host meets it while scanning: the built
// plugin loaded by path and spoken to only through plugMain, with no OpenGL
// context made anywhere in this process. Codes that need no instance: the
// information blocks, capabilities, the prototype's parameter queries and its
// life cycle, codes the kit does not implement.
#include "params/ParamTable.h"
#include "tests/support/Mixed.h"
#include "tests/support/Plugin.h"
#include "tests/support/PluginSuite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A 32-bit failure carries zeros above it: hosts that read the whole union
// see exactly 0x00000000FFFFFFFF.
void expectFail(FFMixed result, const char* what) {
  EXPECT_EQ(support::wordOf(result), FF_FAIL_INSTANCE) << what;
}

class ScanDispatch : public support::PluginSuite<support::SuiteContext::None> {
protected:
  // Every test starts from an initialised plugin and leaves it deinitialised,
  // so the order in which tests run does not matter.
  void SetUp() override {
    PluginSuite::SetUp();
    ASSERT_EQ(call(FF_INITIALISE_V2, 0u).UIntValue, FF_SUCCESS);
  }
  void TearDown() override {
    if (plugin) {
      EXPECT_EQ(call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS);
    }
  }
};

TEST_F(ScanDispatch, InfoBlocksNeedNoInitialise) {
  ASSERT_EQ(call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS);
  EXPECT_NE(call(FF_GET_INFO, 0u).PointerValue, nullptr);
  EXPECT_NE(call(FF_GET_EXTENDED_INFO, 0u).PointerValue, nullptr);
  ASSERT_EQ(call(FF_INITIALISE_V2, 0u).UIntValue, FF_SUCCESS);
}

TEST_F(ScanDispatch, Capabilities) {
  struct Case {
    FFUInt32 capability, answer;
  };
  const Case cases[] = {
      {FF_CAP_MINIMUM_INPUT_FRAMES, 1},
      {FF_CAP_MAXIMUM_INPUT_FRAMES, 1},
      {FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, 0},
      {FF_CAP_SET_TIME, 0},
      {0, 0},
      {12345, 0},
  };
  for (const Case& c : cases) {
    const FFMixed result = call(FF_GET_PLUGIN_CAPS, c.capability);
    EXPECT_EQ(support::wordOf(result), c.answer) << "capability " << c.capability;
  }
}

TEST_F(ScanDispatch, BadParameterIndicesFail) {
  for (FFUInt32 index : {morvanta::PARAM_COUNT, morvanta::PARAM_COUNT + 1, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("index " + std::to_string(index));
    EXPECT_EQ(call(FF_GET_PARAMETER_NAME, index).PointerValue, nullptr);
    expectFail(call(FF_GET_PARAMETER_DEFAULT, index), "default");
    expectFail(call(FF_GET_PARAMETER_TYPE, index), "type");
    GetRangeStruct range{index, {-99.0f, -99.0f}};
    expectFail(call(FF_GET_RANGE, &range), "range");
    EXPECT_EQ(range.range.min, -99.0f); // untouched on failure
    char group[8] = {};
    GetStringStruct query{index, {group, sizeof group}};
    expectFail(call(FF_GET_PARAMETER_GROUP, &query), "group");
  }
}

// Code 50 copies at most maxToWrite bytes and never a terminating NUL: the
// host owns the buffer and has zeroed it. (What it refuses, a NULL record or
// address and maxToWrite 0, is in InstanceDispatch.NullArgumentsFail.)
TEST_F(ScanDispatch, GroupCopyRules) {
  struct Case {
    FFUInt32 index;
    FFUInt32 maxToWrite;
    const char* expected; // the buffer's bytes, '#' where nothing was written
  };
  const Case cases[] = {
      {0, 2, "Ec##########"},   {0, 4, "Echo########"}, // "Echo": exact fit, no NUL after it
      {0, 11, "Echo########"},  {34, 3, "Win#########"},
      {34, 12, "Window######"}, {18, 1, "T###########"},
  };
  for (const Case& c : cases) {
    char buffer[13];
    std::memset(buffer, '#', 12);
    buffer[12] = '\0';
    GetStringStruct query{c.index, {buffer, c.maxToWrite}};
    EXPECT_EQ(call(FF_GET_PARAMETER_GROUP, &query).UIntValue, FF_SUCCESS);
    EXPECT_STREQ(buffer, c.expected) << "index " << c.index << ", maxToWrite " << c.maxToWrite;
  }
}

// Calling initialise again keeps the prototype: its name texts stay where
// they were. After deinitialise every parameter query fails until the next
// initialise; the information blocks still answer.
TEST_F(ScanDispatch, PrototypeLifecycle) {
  const void* name = call(FF_GET_PARAMETER_NAME, 2u).PointerValue;
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(call(FF_INITIALISE_V2, 0u).UIntValue, FF_SUCCESS);
  EXPECT_EQ(call(FF_GET_PARAMETER_NAME, 2u).PointerValue, name);

  ASSERT_EQ(call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS);
  expectFail(call(FF_GET_NUM_PARAMETERS, 0u), "count");
  EXPECT_EQ(call(FF_GET_PARAMETER_NAME, 2u).PointerValue, nullptr);
  expectFail(call(FF_GET_PARAMETER_DEFAULT, 2u), "default");
  expectFail(call(FF_GET_PARAMETER_TYPE, 2u), "type");
  GetRangeStruct range{2, {}};
  expectFail(call(FF_GET_RANGE, &range), "range");
  char group[8] = {};
  GetStringStruct query{2, {group, sizeof group}};
  expectFail(call(FF_GET_PARAMETER_GROUP, &query), "group");
  expectFail(call(FF_GET_PLUGIN_CAPS, FF_CAP_MAXIMUM_INPUT_FRAMES), "capability");
  EXPECT_NE(call(FF_GET_INFO, 0u).PointerValue, nullptr);
  EXPECT_EQ(call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS); // twice is harmless

  ASSERT_EQ(call(FF_INITIALISE_V2, 0u).UIntValue, FF_SUCCESS);
  EXPECT_EQ(call(FF_GET_NUM_PARAMETERS, 0u).UIntValue, morvanta::PARAM_COUNT);
}

// FFGL 1.x calls are refused so that 1.x hosts reject the plugin; so is every
// code the plugin does not implement.
TEST_F(ScanDispatch, UnimplementedCodesFail) {
  for (FFUInt32 code :
       {1u, 3u, 11u, 12u, 14u, 20u, 21u, 22u, 24u, 33u, 35u, 40u, 42u, 51u, 100u, 0xFFFFFFFFu}) {
    expectFail(call(code, 0u), ("code " + std::to_string(code)).c_str());
  }
}

// With no OpenGL context current GLEW cannot start and no GL set-up can run:
// instantiate must fail cleanly with the failure pointer.
TEST_F(ScanDispatch, InstantiateWithoutContextFails) {
  FFGLViewportStruct viewport{0, 0, 64, 64};
  expectFail(call(FF_INSTANTIATE_GL, &viewport), "no context");
}

} // namespace
