/*
 * Checks the path from a typed NAME=VALUE to the floats the plugin receives. A name is first
 * resolved to a row of the parameter table, or answered with the closest names; its text is then
 * read as one or more numbers; and a setting made of both gives a value for each frame. The row
 * numbers written here are positions in that table, so inserting or moving a parameter means
 * changing them.
 */
#include "morvanta-render/cli/ParamArgs.h"

#include <gtest/gtest.h>

#include <limits>

#include <set>

namespace render {
namespace {

using morvanta::PARAM_COUNT;
using morvanta::PARAM_SPECS;

TEST(ParamArgs, HostNamesCarryTheColorSuffixes) {
  // The names the tool accepts as host names are the table's, by its rule.
  auto hostName = [](std::uint32_t row) {
    // Copied into a string of its own, so the result does not depend on how long the object
    // returned by hostName lives.
    return std::string(morvanta::hostName(PARAM_SPECS[row]).view());
  };
  EXPECT_EQ(hostName(0), "Echo Position X");
  // One colour takes four rows in a row, 5 to 8. The first carries the plain name and the others a
  // suffix.
  EXPECT_EQ(hostName(5), "Echo Color");
  EXPECT_EQ(hostName(6), "Echo Color_green");
  EXPECT_EQ(hostName(7), "Echo Color_blue");
  EXPECT_EQ(hostName(8), "Echo Color_alpha");
  EXPECT_EQ(hostName(48), "Black Background");
}

TEST(ParamArgs, NamesResolveToRows) {
  struct Case {
    const char* name;
    std::uint32_t row;
    // True only when the name stands for all of a colour's components.
    bool wholeColor;
  };
  // The two names of a colour differ in reach: echoColor means the whole colour starting at row 5,
  // while "Echo Color" is the host's name for row 5 alone.
  const Case cases[] = {
      {"echoX", 0, false},
      {"ECHOX", 0, false},
      {"Echo Position X", 0, false},
      {"echo position x", 0, false},
      {"echoColor", 5, true},
      {"Echo Color", 5, false},
      {"Echo Color_green", 6, false},
      {"echo color_alpha", 8, false},
      {"contrast", 30, false},
      {"Contrast", 30, false},
      {"showFrame", 40, false},
      {"Frame", 40, false},
      {"blackBackground", 48, false},
  };
  for (const Case& c : cases) {
    const std::optional<ParamTarget> target = findParamTarget(c.name);
    ASSERT_TRUE(target) << c.name;
    EXPECT_EQ(target->firstRow, c.row) << c.name;
    EXPECT_EQ(target->wholeColor, c.wholeColor) << c.name;
  }
  // Near misses stay unknown. A beginning of a name is not enough, and a trailing space is not
  // trimmed.
  for (const char* unknown : {"", "echo", "echoXX", "Echo Position", "Echo Color_red", "frame "}) {
    EXPECT_FALSE(findParamTarget(unknown)) << unknown;
  }
}

// Case-insensitive matching is only sound when no spelling reaches two rows.
TEST(ParamArgs, EveryNameIsUnambiguousIgnoringCase) {
  for (std::uint32_t row = 0; row < PARAM_COUNT; ++row) {
    // A host name belongs to a single row, so it has to lead back to exactly that one.
    const std::optional<ParamTarget> byHost =
        findParamTarget(morvanta::hostName(PARAM_SPECS[row]).view());
    ASSERT_TRUE(byHost);
    EXPECT_EQ(byHost->firstRow, row) << morvanta::hostName(PARAM_SPECS[row]).c_str();
    const std::optional<ParamTarget> byUniform = findParamTarget(PARAM_SPECS[row].uniformName);
    ASSERT_TRUE(byUniform);
    // Rows of one colour share a uniform name, which resolves to the first of them: asking with
    // row 7's name gives row 5. Hence "at most this row", with the next check making sure the name
    // is still the same.
    EXPECT_LE(byUniform->firstRow, row);
    EXPECT_EQ(PARAM_SPECS[byUniform->firstRow].uniformName,
              std::string(PARAM_SPECS[row].uniformName));
  }
}

// Case does not count, and two neighbouring letters swapped cost 1 where two replacements would
// cost 2. Dropping "Size" from faceSize costs its four letters.
TEST(ParamArgs, EditDistanceCountsSwapsAsOneStep) {
  EXPECT_EQ(editDistance("echoX", "echox"), 0u);
  EXPECT_EQ(editDistance("echoX", "echoY"), 1u);
  EXPECT_EQ(editDistance("ehcoX", "echoX"), 1u);
  EXPECT_EQ(editDistance("", "abc"), 3u);
  EXPECT_EQ(editDistance("faceSize", "face"), 4u);
}

TEST(ParamArgs, ClosestNamesComeBestFirstOncePerTarget) {
  const std::vector<std::string> x = closestParamNames("echoXX");
  // Ordered by distance: echoX is one deletion away, echoY a deletion and a replacement.
  EXPECT_EQ(x, (std::vector<std::string>{"echoX", "echoY"}));
  const std::vector<std::string> host = closestParamNames("Echo Position Z");
  ASSERT_GE(host.size(), 2u);
  // X and Y are equally far from Z, so the first two are compared as a set and their order is left
  // open.
  EXPECT_EQ(std::set<std::string>(host.begin(), host.begin() + 2),
            (std::set<std::string>{"Echo Position X", "Echo Position Y"}));
  // "contrast" and "Contrast" are one row: suggested once.
  const std::vector<std::string> contrast = closestParamNames("contrasts");
  EXPECT_EQ(contrast[0], "contrast");
  EXPECT_EQ(std::count(contrast.begin(), contrast.end(), "Contrast"), 0);
}

TEST(ParamArgs, OnlyCloseNamesAreSuggested) {
  struct Case {
    const char* typed;
    // The exact list in its order; empty when nothing is close enough.
    std::vector<std::string> suggested;
  };
  // faceSizeWhenNear is eight letters longer than faceSize and still gets it suggested, as one
  // starts with the other. For "echo" the list ends at three names although echoColor starts with
  // it too.
  const Case cases[] = {
      {"unknownParam", {}},
      {"zz", {}},
      {"zoomLevel", {}},
      {"fliFace", {"flipFace"}},
      {"Echo Positon X", {"Echo Position X", "Echo Position Y"}},
      // One name starting the other, however far apart their lengths.
      {"faceSizeWhenNear", {"faceSize"}},
      {"echo", {"echoX", "echoY", "echoScale"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(closestParamNames(c.typed), c.suggested) << c.typed;
  }
  std::string error;
  EXPECT_FALSE(parseParamSetting("unknownParam=1", false, error));
  // With nothing close, the message points to --list-params instead of ending in an empty list. It
  // is compared whole.
  EXPECT_EQ(error,
            "unknown parameter \"unknownParam\"; morvanta-render --list-params shows them all");
}

TEST(ParamArgs, NumbersAreFiniteFloats) {
  struct Case {
    const char* text;
    // Whether on, off, true and false are accepted besides numbers, as they are for a switch.
    bool words;
    NumberStatus status;
    double value;
  };
  // Text that is no number and a number that is not finite are told apart, so each can get its own
  // message. A value too small for a double, such as 1e-400, is accepted as 0.
  const Case cases[] = {
      {"0.5", false, NumberStatus::Ok, 0.5},
      {"-1", false, NumberStatus::Ok, -1.0},
      {"+2", false, NumberStatus::Ok, 2.0},
      {".25", false, NumberStatus::Ok, 0.25},
      {"1e-3", false, NumberStatus::Ok, 0.001},
      {"1e-400", false, NumberStatus::Ok, 0.0},
      {"on", true, NumberStatus::Ok, 1.0},
      {"OFF", true, NumberStatus::Ok, 0.0},
      {"True", true, NumberStatus::Ok, 1.0},
      {"false", true, NumberStatus::Ok, 0.0},
      {"0.7", true, NumberStatus::Ok, 0.7},
      {"on", false, NumberStatus::NotANumber, 0},
      {"", false, NumberStatus::NotANumber, 0},
      {"abc", false, NumberStatus::NotANumber, 0},
      {"1.5x", false, NumberStatus::NotANumber, 0},
      {" 1", false, NumberStatus::NotANumber, 0},
      {"1,5", false, NumberStatus::NotANumber, 0},
      {"yes", true, NumberStatus::NotANumber, 0},
      {"nan", false, NumberStatus::NotFinite, 0},
      {"NaN", true, NumberStatus::NotFinite, 0},
      {"inf", false, NumberStatus::NotFinite, 0},
      {"-infinity", false, NumberStatus::NotFinite, 0},
      // Finite, however large: clamped by the plugin like any value out of
      // range. Beyond a double: the largest double of its sign.
      {"1e39", false, NumberStatus::Ok, 1e39},
      {"-1e40", false, NumberStatus::Ok, -1e40},
      {"1e999", false, NumberStatus::Ok, std::numeric_limits<double>::max()},
      {"-1e999", false, NumberStatus::Ok, -std::numeric_limits<double>::max()},
  };
  for (const Case& c : cases) {
    // No row expects -99, so a parser that reports Ok without writing the value is caught.
    double value = -99.0;
    EXPECT_EQ(parseParamNumber(c.text, c.words, value), c.status) << c.text;
    // What the value holds after a refusal is not part of the contract.
    if (c.status == NumberStatus::Ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ParamArgs, SettingsParseOrExplainThemselves) {
  std::string error;
  std::optional<ParamSetting> s = parseParamSetting("echoColor=0.2,0.8,1", false, error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->target.firstRow, 5u);
  EXPECT_EQ(s->from, (std::vector<double>{0.2, 0.8, 1.0}));
  EXPECT_FALSE(s->animated);

  // Spaces after the commas are allowed, and a fourth component sets alpha.
  s = parseParamSetting("ECHOCOLOR=0.2, 0.8, 1, 0.5", false, error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->rowCount(), 4u);
  // The description repeats the name as the user typed it, here in capitals, and adds which
  // component is meant.
  EXPECT_EQ(describeRow(*s, 3), "ECHOCOLOR (alpha)");

  // This parameter is a switch, so it takes the word "on" as 1; echoX refuses the same word in the
  // table below.
  s = parseParamSetting("Flip Face=on", false, error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->target.firstRow, 17u);
  EXPECT_EQ(s->from, std::vector<double>{1.0});

  s = parseParamSetting("Echo Color_green=0.5", false, error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->target.firstRow, 6u);

  struct Bad {
    const char* text;
    bool animate;
    const char* message;
  };
  // The messages name the parameter and quote the faulty part, so a bad component inside a list
  // can be found. A host name such as "Echo Color" is one component, so a list given to it is
  // refused with a pointer to echoColor.
  const Bad bad[] = {
      {"echoX", false, "--set needs NAME=VALUE"},
      {"=1", false, "--set needs NAME=VALUE"},
      {"echoXX=1", false, "unknown parameter \"echoXX\"; closest: echoX, echoY"},
      {"echoX=", false, "echoX: \"\" is not a number"},
      {"echoX=abc", false, "echoX: \"abc\" is not a number"},
      {"echoX=nan", false, "echoX: \"nan\" is not a finite number"},
      {"echoX=-inf", false, "echoX: \"-inf\" is not a finite number"},
      {"echoX=on", false, "echoX: \"on\" is not a number"},
      {"flipFace=maybe", false, "\"maybe\" is not a number or on/off/true/false"},
      {"echoX=1,2", false, "echoX takes one number, not a list"},
      {"echoColor=1", false, "echoColor is a colour: give 3 or 4 comma-separated components"},
      {"echoColor=1,1,1,1,1", false, "echoColor is a colour"},
      {"echoColor=1,x,1", false, "echoColor: \"x\" is not a number"},
      {"Echo Color=1,1,1", false, "one component of a colour; name the colour as echoColor"},
      {"echoX=1", true, "--animate needs NAME=FROM:TO"},
      {"echoX=1:2:3", true, "--animate needs NAME=FROM:TO"},
      {"echoX=-1:nan", true, "is not a finite number"},
      {"echoColor=0,0,0:1,1,1,1", true, "FROM and TO need the same number of components"},
  };
  for (const Bad& b : bad) {
    // Cleared so that a refusal without a message cannot pass on the text left by the row before.
    error.clear();
    EXPECT_FALSE(parseParamSetting(b.text, b.animate, error)) << b.text;
    EXPECT_NE(error.find(b.message), std::string::npos) << b.text << " -> " << error;
  }
}

// valueAt takes the component, the frame counted from 0, and the number of frames. The last frame
// has to reach TO, so the step is 1/(frames - 1): frame 1 of 5 from -1 to 1 gives -1 + 2 × 1/4 =
// -0.5.
TEST(ParamArgs, AnimationRunsLinearlyFromFirstToLastFrame) {
  std::string error;
  const std::optional<ParamSetting> s = parseParamSetting("echoX=-1:1", true, error);
  ASSERT_TRUE(s) << error;
  EXPECT_TRUE(s->animated);
  EXPECT_EQ(s->valueAt(0, 0, 5), -1.0f);
  EXPECT_EQ(s->valueAt(0, 1, 5), -0.5f);
  EXPECT_EQ(s->valueAt(0, 2, 5), 0.0f);
  EXPECT_EQ(s->valueAt(0, 4, 5), 1.0f);
  // One frame shows FROM.
  EXPECT_EQ(s->valueAt(0, 0, 1), -1.0f);
  // Both ends exact even where a + (b - a) t would round off.
  const std::optional<ParamSetting> c = parseParamSetting("faceSize=0.1:0.7", true, error);
  ASSERT_TRUE(c);
  // Compared exactly: the last frame must give the float of 0.7 itself and not a neighbour of it.
  EXPECT_EQ(c->valueAt(0, 119, 120), 0.7f);
  const std::optional<ParamSetting> color =
      parseParamSetting("echoColor=0,1,0:1,0,0.5", true, error);
  ASSERT_TRUE(color) << error;
  // Each component runs on its own. At the middle frame of three, red has risen from 0 to 0.5 and
  // green has fallen from 1 to 0.5; blue reaches its 0.5 only at the last frame.
  EXPECT_EQ(color->valueAt(0, 1, 3), 0.5f);
  EXPECT_EQ(color->valueAt(1, 1, 3), 0.5f);
  EXPECT_EQ(color->valueAt(2, 2, 3), 0.5f);
}

TEST(ParamArgs, ValuesBeyondTheFloatRangeReachThePluginAsTheLargestFloat) {
  std::string error;
  const std::optional<ParamSetting> s = parseParamSetting("echoX=1e40:-1e999", true, error);
  ASSERT_TRUE(s) << error;
  // 1e40 fits a double but not a float, so the limit is applied when the value is handed out.
  EXPECT_EQ(s->valueAt(0, 0, 2), std::numeric_limits<float>::max());
  // Limited twice: -1e999 is first read as the largest negative double, and that then becomes the
  // largest negative float.
  EXPECT_EQ(s->valueAt(0, 1, 2), -std::numeric_limits<float>::max());
  // The text shows the number as it was given, before the float limit, and in its short form: no
  // ".0" on 5 and no rounding tail on 0.1.
  EXPECT_EQ(numberText(1e40), "1e+40");
  EXPECT_EQ(numberText(0.1), "0.1");
  EXPECT_EQ(numberText(5), "5");
}

} // namespace
} // namespace render
