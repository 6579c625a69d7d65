// The parameter table as the generator reads it (the rows of params/ParamTable.h
// as text, into the ISF file's inputs and the shaders' uniform declarations)
// against the table as the compiler reads it: the table registers the
// parameters with the host and the generator declares them in the shaders, so a
// row misread would upload a value to the wrong uniform or show the host a
// default the shaders were not written for.
#include "shaders/generated/IsfInputs.h"
#include "params/ParamTable.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using morvanta::PARAM_COUNT;
using morvanta::PARAM_SPECS;
using morvanta::ParamKind;
using morvanta::isf::ISF_INPUTS;
using morvanta::isf::IsfInput;
using morvanta::isf::IsfType;

TEST(IsfInputs, AgreeWithTheParameterTableRowByRow) {
  std::size_t row = 0;
  for (const IsfInput& input : ISF_INPUTS) {
    SCOPED_TRACE(testing::Message() << "ISF input " << input.name << ", table row " << row);
    ASSERT_LT(row, PARAM_COUNT) << "more ISF inputs than table rows";
    const morvanta::ParamSpec& expected = PARAM_SPECS[row];
    EXPECT_STREQ(input.name, expected.uniformName);
    EXPECT_STREQ(input.label, expected.displayName);
    switch (input.type) {
    case IsfType::Float:
      EXPECT_EQ(expected.kind, ParamKind::Float);
      EXPECT_EQ(input.value[0], expected.defaultValue);
      EXPECT_TRUE(input.hasRange);
      EXPECT_EQ(input.minValue, expected.minValue);
      EXPECT_EQ(input.maxValue, expected.maxValue);
      row += 1;
      break;
    case IsfType::Bool:
      EXPECT_EQ(expected.kind, ParamKind::Bool);
      EXPECT_EQ(input.value[0], expected.defaultValue);
      EXPECT_FALSE(input.hasRange);
      row += 1;
      break;
    case IsfType::Color: {
      // One colour input is four consecutive rows, red to alpha, sharing the
      // uniform and display names.
      ASSERT_LE(row + 4, PARAM_COUNT) << "a colour needs four rows";
      constexpr ParamKind channels[] = {ParamKind::ColorRed, ParamKind::ColorGreen,
                                        ParamKind::ColorBlue, ParamKind::ColorAlpha};
      for (std::size_t c = 0; c < 4; ++c) {
        const morvanta::ParamSpec& channel = PARAM_SPECS[row + c];
        SCOPED_TRACE(testing::Message() << "channel " << c);
        EXPECT_EQ(channel.kind, channels[c]);
        EXPECT_STREQ(channel.uniformName, input.name);
        EXPECT_STREQ(channel.displayName, input.label);
        EXPECT_EQ(channel.defaultValue, input.value[c]);
      }
      EXPECT_FALSE(input.hasRange);
      row += 4;
      break;
    }
    }
  }
  EXPECT_EQ(row, PARAM_COUNT) << "table rows left without an ISF input";
}

} // namespace
