// The parameter table against hand-written values: uniform lookup, the named
// indices, the kinds and the groups. Everything that registers, clamps, looks
// up uniforms and uploads values relies on them. The table's structural rules
// are static_asserts in params/ParamTable.h.
#include "params/ParamTable.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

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
      {"Echo Color", PARAM_COUNT}, // a display name is not a uniform name
      {"EchoX", PARAM_COUNT},      // case matters
      {"echoX ", PARAM_COUNT},     // so does every byte
      {"echo", PARAM_COUNT},       // a prefix is not a match
      {"", PARAM_COUNT},
      {"noSuchUniform", PARAM_COUNT},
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

// How many rows of each kind, against hand-counted figures. (That a colour
// is four whole rows, that uniform names are unique, that defaults lie in
// their ranges and that groups are contiguous and in order are held by
// static_asserts beside the table.)
TEST(ParamTable, KindCounts) {
  int floats = 0;
  int bools = 0;
  int colors = 0;
  for (const auto& row : PARAM_SPECS) {
    floats += row.kind == ParamKind::Float ? 1 : 0;
    bools += row.kind == ParamKind::Bool ? 1 : 0;
    colors += row.kind == ParamKind::ColorRed ? 1 : 0;
  }
  EXPECT_EQ(floats, 25);
  EXPECT_EQ(bools, 4);
  EXPECT_EQ(colors, 5);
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
  // The group list a front end builds its controls from: each run once, in
  // order, and found by its exact name only.
  ASSERT_EQ(morvanta::PARAM_GROUP_COUNT, std::size(runs));
  for (std::size_t g = 0; g < std::size(runs); ++g) {
    EXPECT_STREQ(morvanta::PARAM_GROUPS[g], runs[g].group);
    EXPECT_EQ(morvanta::findParamGroup(runs[g].group), g) << runs[g].group;
  }
  for (const char* unknown : {"frame", "Frame ", "", "Other"}) {
    EXPECT_EQ(morvanta::findParamGroup(unknown), morvanta::PARAM_GROUP_COUNT)
        << '"' << unknown << '"';
  }
}

} // namespace
