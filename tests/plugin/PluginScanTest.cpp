// The built plugin as a host sees it while scanning its effects: loaded by
// path, spoken to only through plugMain, and with no OpenGL context made
// anywhere in this process. Every expected value is written out here rather
// than taken from the plugin's own table, so a wrong row in either shows up.
#include "host/PluginLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::uint32_t bitsOf(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float floatOf(FFMixed result) {
  float value = 0.0f;
  std::memcpy(&value, &result.UIntValue, sizeof value);
  return value;
}

// A 32-bit failure carries zeros above it: hosts that read the whole union
// see exactly 0x00000000FFFFFFFF.
void expectFail(FFMixed result, const char* what) {
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(result.PointerValue), std::uintptr_t{0xFFFFFFFFu})
      << what;
}

class PluginScan : public testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string error;
    library = host::PluginLibrary::load(MORVANTA_PLUGIN_PATH, error);
    ASSERT_NE(library, nullptr) << error;
  }
  static void TearDownTestSuite() { library.reset(); }

  // Every test starts from an initialised plugin and leaves it deinitialised,
  // so the order in which tests run does not matter.
  void SetUp() override {
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(call(FF_INITIALISE_V2, 0u).UIntValue, FF_SUCCESS);
  }
  void TearDown() override {
    if (library) {
      EXPECT_EQ(call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS);
    }
  }

  static FFMixed call(FFUInt32 code, FFUInt32 value, FFInstanceID id = nullptr) {
    return library->call(code, value, id);
  }
  static FFMixed call(FFUInt32 code, const void* pointer, FFInstanceID id = nullptr) {
    return library->call(code, pointer, id);
  }

  static std::unique_ptr<host::PluginLibrary> library;
};

std::unique_ptr<host::PluginLibrary> PluginScan::library;

TEST_F(PluginScan, InfoBlocks) {
  const auto* info = static_cast<const PluginInfoStruct*>(call(FF_GET_INFO, 0u).PointerValue);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->APIMajorVersion, 2u);
  EXPECT_EQ(info->APIMinorVersion, 1u);
  EXPECT_EQ(std::memcmp(info->PluginUniqueID, "MV27", 4), 0);
  const char name[16] = {'K', 'i', 'v', ' ', 'M', 'o', 'r', 'v', 'a', 'n', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info->PluginName, name, 16), 0);
  EXPECT_EQ(info->PluginType, FF_EFFECT);

  const auto* extended =
      static_cast<const PluginExtendedInfoStruct*>(call(FF_GET_EXTENDED_INFO, 0u).PointerValue);
  ASSERT_NE(extended, nullptr);
  EXPECT_EQ(extended->PluginMajorVersion, 3u);
  EXPECT_EQ(extended->PluginMinorVersion, 1u);
  EXPECT_STREQ(extended->Description,
               "Kiv Morvanta - red tritone face + one echo that slides left/right");
  EXPECT_STREQ(extended->About, "KivCollective - kivcollective.net");
  EXPECT_EQ(extended->FreeFrameExtendedDataSize, 0u);
  EXPECT_EQ(extended->FreeFrameExtendedDataBlock, nullptr);

  EXPECT_TRUE(library->hasLogCallbackExport());
}

TEST_F(PluginScan, InfoBlocksNeedNoInitialise) {
  ASSERT_EQ(call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS);
  EXPECT_NE(call(FF_GET_INFO, 0u).PointerValue, nullptr);
  EXPECT_NE(call(FF_GET_EXTENDED_INFO, 0u).PointerValue, nullptr);
  ASSERT_EQ(call(FF_INITIALISE_V2, 0u).UIntValue, FF_SUCCESS);
}

TEST_F(PluginScan, Capabilities) {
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
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(result.PointerValue), c.answer)
        << "capability " << c.capability;
  }
}

struct ExpectedRow {
  const char* name;
  FFUInt32 type;
  float defaultValue;
  float min, max;
  const char* group;
};

constexpr FFUInt32 STD = FF_TYPE_STANDARD;
constexpr FFUInt32 BOOL = FF_TYPE_BOOLEAN;
constexpr FFUInt32 RED = FF_TYPE_RED;
constexpr FFUInt32 GREEN = FF_TYPE_GREEN;
constexpr FFUInt32 BLUE = FF_TYPE_BLUE;
constexpr FFUInt32 ALPHA = FF_TYPE_ALPHA;

// clang-format off
const ExpectedRow EXPECTED_ROWS[49] = {
    {"Echo Position X",       STD,   0.6f,   -1.0f,  1.0f,  "Echo"},
    {"Echo Position Y",       STD,   0.0f,   -0.5f,  0.5f,  "Echo"},
    {"Echo Scale",            STD,   1.15f,  0.3f,   3.0f,  "Echo"},
    {"Echo Stretch",          STD,   0.5f,   0.0f,   3.0f,  "Echo"},
    {"Echo Smear",            STD,   0.45f,  0.0f,   1.0f,  "Echo"},
    {"Echo Color",            RED,   0.16f,  0.0f,   1.0f,  "Echo"},
    {"Echo Color_green",      GREEN, 0.82f,  0.0f,   1.0f,  "Echo"},
    {"Echo Color_blue",       BLUE,  1.0f,   0.0f,   1.0f,  "Echo"},
    {"Echo Color_alpha",      ALPHA, 1.0f,   0.0f,   1.0f,  "Echo"},
    {"Echo Amount",           STD,   1.0f,   0.0f,   2.0f,  "Echo"},
    {"Echo Threshold",        STD,   0.3f,   0.0f,   1.0f,  "Echo"},
    {"Echo Behind Face",      STD,   0.75f,  0.0f,   1.0f,  "Echo"},
    {"Echo Dither",           STD,   0.35f,  0.0f,   1.0f,  "Echo"},
    {"Face X",                STD,   0.5f,   0.0f,   1.0f,  "Face"},
    {"Face Y",                STD,   0.55f,  0.0f,   1.0f,  "Face"},
    {"Face Size",             STD,   0.45f,  0.05f,  1.5f,  "Face"},
    {"Face In Window",        STD,   0.3f,   0.0f,   1.0f,  "Face"},
    {"Flip Face",             BOOL,  0.0f,   0.0f,   1.0f,  "Face"},
    {"Face Color",            RED,   0.86f,  0.0f,   1.0f,  "Tone"},
    {"Face Color_green",      GREEN, 0.12f,  0.0f,   1.0f,  "Tone"},
    {"Face Color_blue",       BLUE,  0.08f,  0.0f,   1.0f,  "Tone"},
    {"Face Color_alpha",      ALPHA, 1.0f,   0.0f,   1.0f,  "Tone"},
    {"Highlight Color",       RED,   1.0f,   0.0f,   1.0f,  "Tone"},
    {"Highlight Color_green", GREEN, 0.74f,  0.0f,   1.0f,  "Tone"},
    {"Highlight Color_blue",  BLUE,  0.7f,   0.0f,   1.0f,  "Tone"},
    {"Highlight Color_alpha", ALPHA, 1.0f,   0.0f,   1.0f,  "Tone"},
    {"Shadow Color",          RED,   0.1f,   0.0f,   1.0f,  "Tone"},
    {"Shadow Color_green",    GREEN, 0.0f,   0.0f,   1.0f,  "Tone"},
    {"Shadow Color_blue",     BLUE,  0.02f,  0.0f,   1.0f,  "Tone"},
    {"Shadow Color_alpha",    ALPHA, 1.0f,   0.0f,   1.0f,  "Tone"},
    {"Contrast",              STD,   1.35f,  0.25f,  3.0f,  "Tone"},
    {"Brightness",            STD,   0.0f,   -0.5f,  0.5f,  "Tone"},
    {"Black Cut",             STD,   0.06f,  0.0f,   0.7f,  "Tone"},
    {"Original Color",        STD,   0.0f,   0.0f,   1.0f,  "Tone"},
    {"Full Frame",            BOOL,  0.0f,   0.0f,   1.0f,  "Window"},
    {"Window X",              STD,   0.5f,   0.0f,   1.0f,  "Window"},
    {"Window Y",              STD,   0.5f,   0.0f,   1.0f,  "Window"},
    {"Window Width",          STD,   0.6f,   0.02f,  1.0f,  "Window"},
    {"Window Height",         STD,   0.45f,  0.02f,  1.0f,  "Window"},
    {"Edge Softness",         STD,   0.0f,   0.0f,   0.25f, "Window"},
    {"Frame",                 BOOL,  1.0f,   0.0f,   1.0f,  "Frame"},
    {"Frame Color",           RED,   0.93f,  0.0f,   1.0f,  "Frame"},
    {"Frame Color_green",     GREEN, 0.18f,  0.0f,   1.0f,  "Frame"},
    {"Frame Color_blue",      BLUE,  0.06f,  0.0f,   1.0f,  "Frame"},
    {"Frame Color_alpha",     ALPHA, 1.0f,   0.0f,   1.0f,  "Frame"},
    {"Frame Thickness",       STD,   0.006f, 0.0f,   0.04f, "Frame"},
    {"Frame Pad X",           STD,   0.04f,  0.0f,   0.5f,  "Frame"},
    {"Frame Pad Y",           STD,   0.06f,  0.0f,   0.5f,  "Frame"},
    {"Black Background",      BOOL,  0.0f,   0.0f,   1.0f,  "Frame"},
};
// clang-format on

// The rows exactly as a host reads them: count, then name, type, default,
// range and group per index. Float defaults and bounds must match to the bit.
TEST_F(PluginScan, ParametersAsTheHostReadsThem) {
  ASSERT_EQ(call(FF_GET_NUM_PARAMETERS, 0u).UIntValue, 49u);
  for (FFUInt32 i = 0; i < 49; ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    const ExpectedRow& row = EXPECTED_ROWS[i];

    const auto* name = static_cast<const char*>(call(FF_GET_PARAMETER_NAME, i).PointerValue);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, row.name);
    EXPECT_EQ(call(FF_GET_PARAMETER_TYPE, i).UIntValue, row.type);
    EXPECT_EQ(call(FF_GET_PARAMETER_DEFAULT, i).UIntValue, bitsOf(row.defaultValue))
        << "default " << floatOf(call(FF_GET_PARAMETER_DEFAULT, i));

    GetRangeStruct range{i, {-99.0f, -99.0f}};
    EXPECT_EQ(call(FF_GET_RANGE, &range).UIntValue, FF_SUCCESS);
    EXPECT_EQ(bitsOf(range.range.min), bitsOf(row.min)) << "min " << range.range.min;
    EXPECT_EQ(bitsOf(range.range.max), bitsOf(row.max)) << "max " << range.range.max;

    char group[32] = {};
    GetStringStruct query{i, {group, sizeof group}};
    EXPECT_EQ(call(FF_GET_PARAMETER_GROUP, &query).UIntValue, FF_SUCCESS);
    EXPECT_STREQ(group, row.group);
  }
}

TEST_F(PluginScan, BadParameterIndicesFail) {
  for (FFUInt32 index : {49u, 50u, 1000u, 0xFFFFFFFFu}) {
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
// host owns the buffer and has zeroed it.
TEST_F(PluginScan, GroupCopyRules) {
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

  char buffer[8] = {};
  GetStringStruct zero{0, {buffer, 0}};
  expectFail(call(FF_GET_PARAMETER_GROUP, &zero), "maxToWrite 0");
  EXPECT_EQ(buffer[0], '\0');
  GetStringStruct noBuffer{0, {nullptr, 8}};
  expectFail(call(FF_GET_PARAMETER_GROUP, &noBuffer), "NULL address");
  expectFail(call(FF_GET_PARAMETER_GROUP, static_cast<const void*>(nullptr)), "NULL struct");
  expectFail(call(FF_GET_RANGE, static_cast<const void*>(nullptr)), "NULL range struct");
}

// Calling initialise again keeps the prototype: its name texts stay where
// they were. After deinitialise every parameter query fails until the next
// initialise; the information blocks still answer.
TEST_F(PluginScan, PrototypeLifecycle) {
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
  EXPECT_EQ(call(FF_GET_NUM_PARAMETERS, 0u).UIntValue, 49u);
}

// FFGL 1.x calls are refused so that 1.x hosts reject the plugin; so is every
// code the plugin does not implement.
TEST_F(PluginScan, UnimplementedCodesFail) {
  for (FFUInt32 code :
       {1u, 3u, 11u, 12u, 14u, 20u, 21u, 22u, 24u, 33u, 35u, 40u, 42u, 51u, 100u, 0xFFFFFFFFu}) {
    expectFail(call(code, 0u), ("code " + std::to_string(code)).c_str());
  }
}

// Calls that need an instance, made with ids this library never handed out.
TEST_F(PluginScan, InstanceCallsWithUnknownIdsFail) {
  int notAnInstance = 0;
  float value = 0.5f;
  SetParameterStruct set{0, {}};
  std::memcpy(&set.NewParameterValue.UIntValue, &value, sizeof value);
  ProcessOpenGLStruct process{};
  FFGLViewportStruct viewport{0, 0, 64, 64};
  for (FFInstanceID id : {static_cast<FFInstanceID>(nullptr), FFInstanceID(&notAnInstance),
                          reinterpret_cast<FFInstanceID>(std::uintptr_t{0xFFFFFFFFu})}) {
    expectFail(call(FF_GET_PARAMETER_DISPLAY, 0u, id), "display");
    expectFail(call(FF_SET_PARAMETER, &set, id), "set");
    expectFail(call(FF_GET_PARAMETER, 0u, id), "get");
    expectFail(call(FF_GET_INPUT_STATUS, 0u, id), "input status");
    expectFail(call(FF_PROCESS_OPENGL, &process, id), "process");
    expectFail(call(FF_RESIZE, &viewport, id), "resize");
    expectFail(call(FF_DEINSTANTIATE_GL, 0u, id), "deinstantiate");
  }
  EXPECT_EQ(notAnInstance, 0);
}

// With no OpenGL context current GLEW cannot start and no GL set-up can run:
// instantiate must fail cleanly with the failure pointer, as must a NULL viewport.
TEST_F(PluginScan, InstantiateWithoutContextFails) {
  FFGLViewportStruct viewport{0, 0, 64, 64};
  expectFail(call(FF_INSTANTIATE_GL, &viewport), "no context");
  expectFail(call(FF_INSTANTIATE_GL, static_cast<const void*>(nullptr)), "NULL viewport");
}

} // namespace
