// The parameter table's own rules: everything that registers, clamps, looks up
// uniforms and uploads values relies on them.
#include "plugin/ParamSpecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using morvanta::findParamIndex;
using morvanta::PARAM_COUNT;
using morvanta::PARAM_SPECS;
using morvanta::ParamKind;

TEST(FindParamIndex, ResolvesUniformNamesExactly) {
  struct Case {
    const char* name;
    std::uint32_t index;
  };
  const Case cases[] = {
      {"echoX", 0},
      {"echoColor", 5}, // a colour's name finds its red row, never
                        // green/blue/alpha
      {"echoSmear", 4},
      {"echoAmount", 9},
      {"fullFrame", 34},
      {"windowX", 35},
      {"windowY", 36},
      {"windowWidth", 37},
      {"windowHeight", 38},
      {"blackBackground", 48},
      {"Echo Color", 49}, // a display name is not a uniform name
      {"EchoX", 49},      // case matters
      {"echoX ", 49},     // so does every byte
      {"echo", 49},       // a prefix is not a match
      {"", 49},
      {"noSuchUniform", 49},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findParamIndex(c.name), c.index) << '"' << c.name << '"';
  }
}

TEST(FindParamIndex, NamedIndicesPointAtTheirRows) {
  EXPECT_EQ(morvanta::IDX_FULL_FRAME, 34u);
  EXPECT_EQ(morvanta::IDX_WINDOW_X, 35u);
  EXPECT_EQ(morvanta::IDX_WINDOW_Y, 36u);
  EXPECT_EQ(morvanta::IDX_WINDOW_WIDTH, 37u);
  EXPECT_EQ(morvanta::IDX_WINDOW_HEIGHT, 38u);
  EXPECT_EQ(morvanta::IDX_ECHO_AMOUNT, 9u);
  EXPECT_EQ(morvanta::IDX_ECHO_COLOR, 5u);
  EXPECT_EQ(morvanta::IDX_ECHO_SMEAR, 4u);
  EXPECT_EQ(morvanta::IDX_BLACK_BACKGROUND, 48u);
}

TEST(ParamTable, KindsCountAndColourRuns) {
  ASSERT_EQ(PARAM_COUNT, 49u);
  int floats = 0;
  int bools = 0;
  int colours = 0;
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    const auto& row = PARAM_SPECS[i];
    switch (row.kind) {
    case ParamKind::Float:
      ++floats;
      break;
    case ParamKind::Bool:
      ++bools;
      break;
    case ParamKind::ColorRed: {
      ++colours;
      ASSERT_LT(i + 3, PARAM_COUNT);
      const ParamKind order[] = {ParamKind::ColorRed, ParamKind::ColorGreen, ParamKind::ColorBlue,
                                 ParamKind::ColorAlpha};
      for (std::uint32_t k = 0; k < 4; ++k) {
        const auto& part = PARAM_SPECS[i + k];
        EXPECT_EQ(part.kind, order[k]) << "row " << i + k;
        EXPECT_STREQ(part.displayName, row.displayName) << "row " << i + k;
        EXPECT_STREQ(part.uniformName, row.uniformName) << "row " << i + k;
        EXPECT_STREQ(part.group, row.group) << "row " << i + k;
        EXPECT_EQ(part.minValue, 0.0f) << "row " << i + k;
        EXPECT_EQ(part.maxValue, 1.0f) << "row " << i + k;
      }
      i += 3;
      break;
    }
    default:
      ADD_FAILURE() << "row " << i << " starts a colour without its red component";
    }
  }
  EXPECT_EQ(floats, 25);
  EXPECT_EQ(bools, 4);
  EXPECT_EQ(colours, 5);
}

TEST(ParamTable, UniformNamesAreDistinctApartFromColours) {
  std::set<std::string> names;
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    const bool colourTail = PARAM_SPECS[i].kind == ParamKind::ColorGreen ||
                            PARAM_SPECS[i].kind == ParamKind::ColorBlue ||
                            PARAM_SPECS[i].kind == ParamKind::ColorAlpha;
    if (!colourTail) {
      EXPECT_TRUE(names.insert(PARAM_SPECS[i].uniformName).second)
          << "uniform " << PARAM_SPECS[i].uniformName << " repeated at row " << i;
    }
  }
  EXPECT_EQ(names.size(), 34u);
}

TEST(ParamTable, DefaultsLieInTheirRanges) {
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    const auto& row = PARAM_SPECS[i];
    EXPECT_LE(row.minValue, row.defaultValue) << "row " << i;
    EXPECT_LE(row.defaultValue, row.maxValue) << "row " << i;
    if (row.kind == ParamKind::Bool) {
      EXPECT_EQ(row.minValue, 0.0f) << "row " << i;
      EXPECT_EQ(row.maxValue, 1.0f) << "row " << i;
      EXPECT_TRUE(row.defaultValue == 0.0f || row.defaultValue == 1.0f) << "row " << i;
    }
  }
}

TEST(ParamTable, GroupsRunInTableOrder) {
  struct Run {
    const char* group;
    std::uint32_t first, last;
  };
  const Run runs[] = {
      {"Echo", 0, 12}, {"Face", 13, 17}, {"Tone", 18, 33}, {"Window", 34, 39}, {"Frame", 40, 48}};
  for (const Run& run : runs) {
    for (std::uint32_t i = run.first; i <= run.last; ++i) {
      EXPECT_STREQ(PARAM_SPECS[i].group, run.group) << "row " << i;
    }
  }
}

} // namespace
