// The OBS filter in real libobs (OpenGL on Mesa under Xvfb), the module
// loaded as OBS loads a plugin: its registration and properties against the
// parameter table, saved settings as users edit them, its pictures against
// the plugin's own (morvanta-render), alpha composed in a scene, and sources
// that have no size yet or change size.
#include "obs/ObsSettings.h"
#include "plugin/ParamSpecs.h"
#include "tests/obs/ObsHarness.h"

#include <gtest/gtest.h>

#include <obs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace morvanta::obstest {
namespace {

namespace fs = std::filesystem;

// The module and its data folder: the build's, or those named in the
// environment (the package tests load the module from an unpacked archive).
std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

class ObsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    const std::string failure =
        startObs(fromEnvironment("MORVANTA_OBS_MODULE", MORVANTA_OBS_MODULE),
                 fromEnvironment("MORVANTA_OBS_DATA", MORVANTA_OBS_DATA));
    ASSERT_EQ(failure, "");
  }
  void TearDown() override { stopObs(); }
};

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ObsEnvironment);

fs::path workDir() {
  const fs::path dir = fs::path(MORVANTA_OBS_WORK_DIR);
  fs::create_directories(dir);
  return dir;
}

// A filter of kind morvanta_filter with settings from JSON, on `source`.
obs_source_t* addFilter(obs_source_t* source, const std::string& json) {
  obs_data_t* settings = obs_data_create_from_json(json.c_str());
  EXPECT_NE(settings, nullptr) << json;
  obs_source_t* filter = obs_source_create("morvanta_filter", "Morvanta", settings, nullptr);
  obs_data_release(settings);
  obs_source_filter_add(source, filter);
  return filter;
}

void removeFilter(obs_source_t* source, obs_source_t* filter) {
  obs_source_filter_remove(source, filter);
  obs_source_release(filter);
}

// ---------------------------------------------------------------- registration and properties

TEST(ObsFilter, IsAVideoFilterNamedKivMorvanta) {
  EXPECT_STREQ(obs_source_get_display_name("morvanta_filter"), "Kiv Morvanta");
  const char* id = nullptr;
  bool listed = false;
  for (std::size_t i = 0; obs_enum_filter_types(i, &id); ++i) {
    listed = listed || std::string(id) == "morvanta_filter";
  }
  EXPECT_TRUE(listed);
  EXPECT_NE(obs_get_source_output_flags("morvanta_filter") & OBS_SOURCE_VIDEO, 0u);
  EXPECT_EQ(takeLoggedProblems(), "");
}

TEST(ObsFilter, PropertiesAndDefaultsFollowTheParameterTable) {
  obs_properties_t* props = obs_get_source_properties("morvanta_filter");
  ASSERT_NE(props, nullptr);
  obs_data_t* defaults = obs_get_source_defaults("morvanta_filter");
  ASSERT_NE(defaults, nullptr);

  // Walk the groups in order; within each, the rows of the table's group.
  std::vector<std::string> groups;
  std::uint32_t row = 0;
  for (obs_property_t* group = obs_properties_first(props); group != nullptr;
       obs_property_next(&group)) {
    ASSERT_EQ(obs_property_get_type(group), OBS_PROPERTY_GROUP) << obs_property_name(group);
    groups.push_back(obs_property_description(group));
    EXPECT_EQ(std::string(obs_property_name(group)), std::string("group.") + groups.back());
    obs_properties_t* content = obs_property_group_content(group);
    for (obs_property_t* p = obs_properties_first(content); p != nullptr; obs_property_next(&p)) {
      while (row < PARAM_COUNT && isColorTail(PARAM_SPECS[row].kind)) {
        ++row;
      }
      ASSERT_LT(row, PARAM_COUNT) << "more properties than rows: " << obs_property_name(p);
      const ParamSpec& spec = PARAM_SPECS[row];
      SCOPED_TRACE(spec.uniformName);
      EXPECT_STREQ(obs_property_name(p), spec.uniformName);
      EXPECT_STREQ(obs_property_description(p), spec.displayName);
      EXPECT_EQ(groups.back(), spec.group);
      switch (spec.kind) {
      case ParamKind::Float:
        ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_FLOAT);
        EXPECT_EQ(obs_property_float_type(p), OBS_NUMBER_SLIDER);
        EXPECT_EQ(obs_property_float_min(p), static_cast<double>(spec.minValue));
        EXPECT_EQ(obs_property_float_max(p), static_cast<double>(spec.maxValue));
        EXPECT_GT(obs_property_float_step(p), 0.0);
        EXPECT_EQ(obs_data_get_default_double(defaults, spec.uniformName),
                  static_cast<double>(spec.defaultValue));
        break;
      case ParamKind::Bool:
        ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_BOOL);
        EXPECT_EQ(obs_data_get_default_bool(defaults, spec.uniformName), spec.defaultValue > 0.5f);
        break;
      default: {
        ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_COLOR_ALPHA);
        const auto packed =
            static_cast<std::uint32_t>(obs_data_get_default_int(defaults, spec.uniformName));
        for (std::uint32_t c = 0; c < 4; ++c) {
          EXPECT_NEAR(obs::colorComponent(packed, c), PARAM_SPECS[row + c].defaultValue,
                      0.5 / 255.0 + 1e-6)
              << "component " << c;
        }
        break;
      }
      }
      ++row;
    }
  }
  EXPECT_EQ(row, PARAM_COUNT) << "rows without a property";
  EXPECT_EQ(groups, (std::vector<std::string>{"Echo", "Face", "Tone", "Window", "Frame"}));
  obs_data_release(defaults);
  obs_properties_destroy(props);
}

// OBS's colour integer is 0xAABBGGRR.
TEST(ObsSettings, ColourIntegersAreAabbggrr) {
  EXPECT_EQ(obs::packColor(1.0f, 0.0f, 0.0f, 1.0f), 0xFF0000FFu);
  EXPECT_EQ(obs::packColor(0.0f, 0.0f, 1.0f, 0.0f), 0x00FF0000u);
  EXPECT_EQ(obs::packColor(2.0f, -1.0f, 0.5f, 1.0f), 0xFF8000FFu);
  EXPECT_FLOAT_EQ(obs::colorComponent(0x80402010u, 0), 16.0f / 255.0f);
  EXPECT_FLOAT_EQ(obs::colorComponent(0x80402010u, 3), 128.0f / 255.0f);
  EXPECT_EQ(obs::colorFromNumber(-5.0), 0u);
  EXPECT_EQ(obs::colorFromNumber(1e20), 0xFFFFFFFFu);
  EXPECT_EQ(obs::colorFromNumber(255.7), 255u);
  EXPECT_EQ(obs::valueFromNumber(findParamIndex("echoScale"), 5.0), 3.0f);
  EXPECT_EQ(obs::valueFromNumber(findParamIndex("echoX"), -1e300), -1.0f);
  EXPECT_EQ(obs::valueFromNumber(findParamIndex("flipFace"), 0.3), 0.3f);
}

// ---------------------------------------------------------------- settings as saved scenes hold
// them

// A saved filter's settings, as a user may have edited them, and settings
// that must draw exactly the same: the values clamped as the plugin clamps
// them, a missing or wrongly typed value replaced by its default.
struct SettingsCase {
  const char* what;
  const char* saved;
  const char* meant;
};

const SettingsCase SETTINGS_CASES[] = {
    {"numbers beyond their ranges",
     R"({"windowWidth": 7.5, "windowHeight": -3, "faceSize": 1e300, "echoX": -40})",
     R"({"windowWidth": 1.0, "windowHeight": 0.02, "faceSize": 1.5, "echoX": -1})"},
    {"colours beyond the colour integer's range",
     R"({"frameColor": -12, "shadowColor": 99999999999, "frameThickness": 0.03})",
     R"({"frameColor": 0, "shadowColor": 4294967295, "frameThickness": 0.03})"},
    {"wrongly typed values",
     R"({"echoX": "left", "showFrame": 1, "faceColor": "red", "blackBackground": "yes",
         "windowX": true, "echoColor": [1, 2], "faceSize": {"a": 1}})",
     R"({})"},
    {"missing values (an empty object), defaults written out", R"({})",
     R"({"echoX": 0.6, "showFrame": true, "faceColor": 4279508955, "windowWidth": 0.6})"},
    {"a whole number for a float, a fraction for a colour",
     R"({"echoAmount": 2, "frameColor": 4278190335.9})",
     R"({"echoAmount": 2.0, "frameColor": 4278190335})"},
};

TEST(ObsSettings, SavedValuesAreClampedOrDefaultedAsThePluginDoes) {
  // 0xFF141FDB: the default face colour as OBS stores it.
  ASSERT_EQ(obs::defaultColor(findParamIndex("faceColor")), 4279508955u) << "fix the table";
  const host::Rgba8Image picture = scaledPicture(
      [] {
        std::string error;
        host::Rgba8Image image = host::loadImageRgba8(MORVANTA_OBS_PORTRAIT, error);
        EXPECT_EQ(error, "");
        return image;
      }(),
      320, 180);
  obs_source_t* source = createPictureSource("picture", picture);
  for (const SettingsCase& c : SETTINGS_CASES) {
    SCOPED_TRACE(c.what);
    obs_source_t* saved = addFilter(source, c.saved);
    const host::Rgba8Image a = renderFrame(source, 320, 180, Draw::Straight);
    removeFilter(source, saved);
    obs_source_t* meant = addFilter(source, c.meant);
    const host::Rgba8Image b = renderFrame(source, 320, 180, Draw::Straight);
    removeFilter(source, meant);
    EXPECT_TRUE(a.rgba == b.rgba);
  }
  // And the cases differ from the defaults where they should: the first one
  // really changes the picture.
  obs_source_t* first = addFilter(source, SETTINGS_CASES[0].saved);
  const host::Rgba8Image changed = renderFrame(source, 320, 180, Draw::Straight);
  removeFilter(source, first);
  obs_source_t* plain = addFilter(source, "{}");
  const host::Rgba8Image defaults = renderFrame(source, 320, 180, Draw::Straight);
  removeFilter(source, plain);
  EXPECT_FALSE(changed.rgba == defaults.rgba);
  obs_source_release(source);
  EXPECT_EQ(takeLoggedProblems(), "");
}

} // namespace
} // namespace morvanta::obstest
