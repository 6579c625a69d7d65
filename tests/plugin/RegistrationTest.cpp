// The effect's registration as a host reads it while scanning: the
// information blocks and every parameter row, through plugMain of the built
// plugin, with no OpenGL context made anywhere in this process. Every
// expected value is written out here rather than taken from the plugin's own
// table, so a wrong row in either shows up; only the count is the table's.
#include "params/ParamTable.h"
#include "tests/support/Mixed.h"
#include "tests/support/Plugin.h"
#include "tests/support/PluginSuite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using support::floatOf;

// The body is empty because `call` and `plugin` both come from the PluginSuite base; the class
// exists to give the tests below their suite name, which TEST_F takes from the fixture.
class Registration : public support::PluginSuite<support::SuiteContext::None> {};

TEST_F(Registration, InfoBlocks) {
  const auto* info = static_cast<const PluginInfoStruct*>(call(FF_GET_INFO, 0u).PointerValue);
  // ASSERT rather than EXPECT: the checks below dereference the pointer, so the test has to stop
  // here when there is none.
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->APIMajorVersion, 2u);
  EXPECT_EQ(info->APIMinorVersion, 1u);
  // Exactly four bytes are compared, so nothing is assumed about a NUL after them; a string
  // comparison would read on until it found one.
  EXPECT_EQ(std::memcmp(info->PluginUniqueID, "MV27", 4), 0);
  // Twelve characters and four zeros make up the 16 bytes, so the padding is checked too. A string
  // comparison would stop at the first zero and miss stray bytes in the tail.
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
  // Size and pointer are checked as a pair: no extended data means a zero size together with a
  // null block.
  EXPECT_EQ(extended->FreeFrameExtendedDataSize, 0u);
  EXPECT_EQ(extended->FreeFrameExtendedDataBlock, nullptr);

  // This one is asked of the loaded library itself, since an export is a property of the binary
  // and not an answer given through `call`.
  EXPECT_TRUE(plugin->library().hasLogCallbackExport());
}

// A row has no index field: its position in EXPECTED_ROWS is the parameter index, so inserting or
// moving one shifts the index of those after it. A colour takes four consecutive rows, red to
// alpha, and only the red one has the bare name; "Echo Color" is rows 5 to 8.
struct ExpectedRow {
  const char* name;
  FFUInt32 type;
  // In the units of min and max, not normalised to 0..1: Echo Scale defaults to 1.15 within 0.3 to
  // 3.0.
  float defaultValue;
  float min, max;
  const char* group;
};

// These aliases only keep the rows short. Their values come from the FFGL header, so the type
// column checks which type a row has, not the number behind it.
constexpr FFUInt32 STD = FF_TYPE_STANDARD;
constexpr FFUInt32 BOOL = FF_TYPE_BOOLEAN;
constexpr FFUInt32 RED = FF_TYPE_RED;
constexpr FFUInt32 GREEN = FF_TYPE_GREEN;
constexpr FFUInt32 BLUE = FF_TYPE_BLUE;
constexpr FFUInt32 ALPHA = FF_TYPE_ALPHA;

// clang-format off
// Sized by the table: a row added there and not here is an empty row here,
// which fails naming its index.
const ExpectedRow EXPECTED_ROWS[morvanta::PARAM_COUNT] = {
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
TEST_F(Registration, ParametersAsTheHostReadsThem) {
  // The plugin's answer is held against the count this test was compiled with. A mismatch ends the
  // test, as rows compared after it would mean little.
  ASSERT_EQ(call(FF_GET_NUM_PARAMETERS, 0u).UIntValue, morvanta::PARAM_COUNT);
  // Bounded by the constant that sizes EXPECTED_ROWS, never by the plugin's answer, so the lookup
  // stays inside the array.
  for (FFUInt32 i = 0; i < morvanta::PARAM_COUNT; ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    const ExpectedRow& row = EXPECTED_ROWS[i];

    const auto* name = static_cast<const char*>(call(FF_GET_PARAMETER_NAME, i).PointerValue);
    // Needed before EXPECT_STREQ, which treats two null pointers as equal: a null name from the
    // plugin would otherwise match the null name of an empty row.
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, row.name);
    EXPECT_EQ(call(FF_GET_PARAMETER_TYPE, i).UIntValue, row.type);
    // The default travels as the float's raw bits in UIntValue, so 0.6f is expected as 0x3F19999A.
    // The streamed text, with its second call, is evaluated only on failure and shows the value as
    // a readable float.
    EXPECT_EQ(call(FF_GET_PARAMETER_DEFAULT, i).UIntValue, bitsFromFloat(row.defaultValue))
        << "default " << floatOf(call(FF_GET_PARAMETER_DEFAULT, i));

    // The -99 lies below every expected minimum, the lowest being -1, so a call that reports
    // success without writing the range still fails the two comparisons below.
    GetRangeStruct range{i, {-99.0f, -99.0f}};
    EXPECT_EQ(call(FF_GET_RANGE, &range).UIntValue, FF_SUCCESS);
    EXPECT_EQ(bitsFromFloat(range.range.min), bitsFromFloat(row.min)) << "min " << range.range.min;
    EXPECT_EQ(bitsFromFloat(range.range.max), bitsFromFloat(row.max)) << "max " << range.range.max;

    // The zeroing supplies the terminator that EXPECT_STREQ needs, as the plugin copies only the
    // characters. The longest group, "Window", fills 6 of the 32 bytes.
    char group[32] = {};
    GetStringStruct query{i, {group, sizeof group}};
    EXPECT_EQ(call(FF_GET_PARAMETER_GROUP, &query).UIntValue, FF_SUCCESS);
    EXPECT_STREQ(group, row.group);
  }
}

} // namespace
