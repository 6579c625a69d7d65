// The OBS filter in real libobs (OpenGL on Mesa under Xvfb), the module
// loaded as OBS loads a plugin: its registration and properties against the
// parameter table, saved settings as users edit them, its pictures against
// the plugin's own (morvanta-render), alpha composed in a scene, and sources
// that have no size yet or change size.
#include "morvanta/Version.h"
#include "obs/FaceFollowStage.h"
#include "obs/ObsSettings.h"
#include "params/ParamTable.h"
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

// What libobs logged while it started and loaded the module.
std::string loadLog;

class ObsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    const std::string failure =
        startObs(fromEnvironment("MORVANTA_OBS_MODULE", MORVANTA_OBS_MODULE),
                 fromEnvironment("MORVANTA_OBS_DATA", MORVANTA_OBS_DATA));
    loadLog = takeLog();
    ASSERT_EQ(failure, "");
  }
  void TearDown() override {
    stopObs();
    // libobs counts what it and its modules allocated through it.
    EXPECT_EQ(bnum_allocs(), 0) << "allocations left when libobs has shut down";
  }
};

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ObsEnvironment);

fs::path workDir() {
  const fs::path dir = fs::path(MORVANTA_OBS_WORK_DIR);
  fs::create_directories(dir);
  return dir;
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
  // One line at load names the module and its version, and says the effect
  // compiled.
  EXPECT_NE(
      loadLog.find("[Kiv Morvanta] morvanta-obs " MORVANTA_VERSION " loaded; its effect compiled"),
      std::string::npos)
      << loadLog;
  EXPECT_EQ(takeLoggedProblems(), "");
}

TEST(ObsFilter, PropertiesAndDefaultsFollowTheParameterTable) {
  obs_properties_t* props = obs_get_source_properties("morvanta_filter");
  ASSERT_NE(props, nullptr);
  obs_data_t* defaults = obs_get_source_defaults("morvanta_filter");
  ASSERT_NE(defaults, nullptr);

  // Walk the groups in order; within each, the rows of the table's group.
  // Following's own group comes after them (see the following tests).
  std::vector<std::string> groups;
  std::uint32_t row = 0;
  for (obs_property_t* group = obs_properties_first(props); group != nullptr;
       obs_property_next(&group)) {
    ASSERT_EQ(obs_property_get_type(group), OBS_PROPERTY_GROUP) << obs_property_name(group);
    if (std::string(obs_property_name(group)) == obs::FOLLOW_GROUP) {
      EXPECT_EQ(obs_property_next(&group), false) << "following's group comes last";
      break;
    }
    groups.push_back(obs_property_description(group));
    EXPECT_EQ(std::string(obs_property_name(group)), std::string("group.") + groups.back());
    obs_properties_t* content = obs_property_group_content(group);
    for (obs_property_t* p = obs_properties_first(content); p != nullptr; obs_property_next(&p)) {
      while (row < PARAM_COUNT && isColorTail(PARAM_SPECS[row].kind)) {
        ++row;
      }
      ASSERT_LT(row, PARAM_COUNT) << "more properties than rows: " << obs_property_name(p);
      const ParamSpec& entry = PARAM_SPECS[row];
      SCOPED_TRACE(entry.uniformName);
      EXPECT_STREQ(obs_property_name(p), entry.uniformName);
      EXPECT_STREQ(obs_property_description(p), entry.displayName);
      EXPECT_EQ(groups.back(), entry.group);
      switch (entry.kind) {
      case ParamKind::Float:
        ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_FLOAT);
        EXPECT_EQ(obs_property_float_type(p), OBS_NUMBER_SLIDER);
        EXPECT_EQ(obs_property_float_min(p), static_cast<double>(entry.minValue));
        EXPECT_EQ(obs_property_float_max(p), static_cast<double>(entry.maxValue));
        EXPECT_GT(obs_property_float_step(p), 0.0);
        EXPECT_EQ(obs_data_get_default_double(defaults, entry.uniformName),
                  static_cast<double>(entry.defaultValue));
        break;
      case ParamKind::Bool:
        ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_BOOL);
        EXPECT_EQ(obs_data_get_default_bool(defaults, entry.uniformName),
                  entry.defaultValue > 0.5f);
        break;
      default: {
        ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_COLOR_ALPHA);
        const auto packed =
            static_cast<std::uint32_t>(obs_data_get_default_int(defaults, entry.uniformName));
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

// A saved filter's settings, as a user or a script may have written them, and
// settings that must draw exactly the same: the values clamped as the plugin
// clamps them, a number for a bool read as on unless it is 0, an integer for
// a float read as that float, a missing or wrongly typed value replaced by
// its default.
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
    {"numbers for bools: 0 off, anything else on",
     R"({"showFrame": 0, "flipFace": 2, "fullFrame": -0.5, "blackBackground": 0.0})",
     R"({"showFrame": false, "flipFace": true, "fullFrame": true, "blackBackground": false})"},
    {"wrongly typed values",
     R"({"echoX": "left", "faceColor": "red", "blackBackground": "yes", "showFrame": [0],
         "windowX": true, "echoColor": [1, 2], "faceSize": {"a": 1}})",
     R"({})"},
    {"missing values (an empty object), defaults written out", R"({})",
     R"({"echoX": 0.6, "showFrame": true, "faceColor": 4279508955, "windowWidth": 0.6})"},
    {"a whole number for a float, a fraction for a colour",
     R"({"echoAmount": 2, "frameColor": 4278190335.9})",
     R"({"echoAmount": 2.0, "frameColor": 4278190335})"},
};

// What the properties dialog shows for every row of a filter's settings: each
// read with the getter of the row's own type, as the dialog reads it.
std::vector<std::string> shownValues(obs_source_t* filter) {
  obs_data_t* settings = obs_source_get_settings(filter);
  std::vector<std::string> shown;
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    const ParamSpec& row = PARAM_SPECS[i];
    switch (row.kind) {
    case ParamKind::Float:
      shown.push_back(
          std::string(row.uniformName) + "=" +
          std::to_string(static_cast<float>(obs_data_get_double(settings, row.uniformName))));
      break;
    case ParamKind::Bool:
      shown.push_back(std::string(row.uniformName) + "=" +
                      (obs_data_get_bool(settings, row.uniformName) ? "on" : "off"));
      break;
    case ParamKind::ColorRed:
      shown.push_back(std::string(row.uniformName) + "=" +
                      std::to_string(obs_data_get_int(settings, row.uniformName)));
      break;
    default:
      break;
    }
  }
  obs_data_release(settings);
  return shown;
}

TEST(ObsSettings, SavedValuesAreReadAsThePluginDoesAndShownAsDrawn) {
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
    const std::vector<std::string> savedShown = shownValues(saved);
    removeFilter(source, saved);
    obs_source_t* meant = addFilter(source, c.meant);
    const host::Rgba8Image b = renderFrame(source, 320, 180, Draw::Straight);
    const std::vector<std::string> meantShown = shownValues(meant);
    removeFilter(source, meant);
    EXPECT_TRUE(a.rgba == b.rgba);
    // The dialog shows what is drawn: a repaired value is written back.
    EXPECT_EQ(savedShown, meantShown);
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

// A value of the row's own type within its range is kept as it was written:
// the filter writes back only what it had to repair, and leaves a missing
// value missing (so it follows the default).
TEST(ObsSettings, OnlyRepairedValuesAreWrittenBack) {
  struct Case {
    const char* saved;
    const char* key;
    obs_data_type type; // OBS_DATA_NULL: still missing
    obs_data_number_type numberType;
  };
  const Case cases[] = {
      {R"({"echoX": 0.3})", "echoX", OBS_DATA_NUMBER, OBS_DATA_NUM_DOUBLE},
      {R"({"echoAmount": 2})", "echoAmount", OBS_DATA_NUMBER, OBS_DATA_NUM_INT},
      {R"({"showFrame": 1})", "showFrame", OBS_DATA_BOOLEAN, OBS_DATA_NUM_INVALID},
      {R"({"echoX": "left"})", "echoX", OBS_DATA_NUMBER, OBS_DATA_NUM_DOUBLE},
      {R"({"frameColor": 255.5})", "frameColor", OBS_DATA_NUMBER, OBS_DATA_NUM_INT},
      {R"({})", "echoX", OBS_DATA_NULL, OBS_DATA_NUM_INVALID},
  };
  obs_source_t* source = createPictureSource("picture", solidPicture(16, 16, 90, 90, 90, 255));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    obs_source_t* filter = addFilter(source, c.saved);
    obs_data_t* settings = obs_source_get_settings(filter);
    obs_data_item_t* item = obs_data_item_byname(settings, c.key);
    const bool userValue = item != nullptr && obs_data_item_has_user_value(item);
    EXPECT_EQ(userValue, c.type != OBS_DATA_NULL);
    if (userValue) {
      EXPECT_EQ(obs_data_item_gettype(item), c.type);
      if (c.type == OBS_DATA_NUMBER) {
        EXPECT_EQ(obs_data_item_numtype(item), c.numberType);
      }
    }
    obs_data_item_release(&item);
    obs_data_release(settings);
    removeFilter(source, filter);
  }
  // 0.3 stays 0.3 exactly, not the float nearest it.
  obs_source_t* filter = addFilter(source, R"({"echoX": 0.3})");
  obs_data_t* settings = obs_source_get_settings(filter);
  EXPECT_EQ(obs_data_get_double(settings, "echoX"), 0.3);
  obs_data_release(settings);
  removeFilter(source, filter);
  obs_source_release(source);
  EXPECT_EQ(takeLoggedProblems(), "");
}

// ---------------------------------------------------------------- pictures against the plugin's

// One setting of a look: its key, its value in the filter's JSON settings and
// the same value for morvanta-render's --set.
struct Setting {
  std::string key;
  std::string json;
  std::string set;
};

Setting number(const char* key, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  return {key, text, text};
}
Setting flag(const char* key, bool on) {
  return {key, on ? "true" : "false", on ? "on" : "off"};
}
// A colour as OBS stores it, and its components exactly as the filter reads
// them, so both sides draw the same colour.
Setting colour(const char* key, std::uint32_t packed) {
  char text[128];
  std::snprintf(text, sizeof text, "%.9g,%.9g,%.9g,%.9g", obs::colorComponent(packed, 0),
                obs::colorComponent(packed, 1), obs::colorComponent(packed, 2),
                obs::colorComponent(packed, 3));
  return {key, std::to_string(packed), text};
}

std::string settingsJson(const std::vector<Setting>& look) {
  std::string json = "{";
  for (const Setting& s : look) {
    json += (json.size() > 1 ? ", \"" : "\"") + s.key + "\": " + s.json;
  }
  return json + "}";
}

host::Rgba8Image portrait(int width, int height) {
  std::string error;
  const host::Rgba8Image image = host::loadImageRgba8(MORVANTA_OBS_PORTRAIT, error);
  EXPECT_EQ(error, "");
  return scaledPicture(image, width, height);
}

// morvanta-render on the same picture with the same values: the plugin's
// picture as it draws it, premultiplied (--premultiplied).
host::Rgba8Image pluginRender(const host::Rgba8Image& picture, const std::vector<Setting>& look,
                              const std::string& name) {
  const fs::path dir = workDir();
  const fs::path in = dir / (name + "-in.png");
  const fs::path out = dir / (name + "-plugin.png");
  std::string error;
  EXPECT_TRUE(host::savePngRgba8(picture, in.string(), error)) << error;
  std::string command = std::string("'") + MORVANTA_RENDER_TOOL + "' '" + in.string() + "' -o '" +
                        out.string() + "' --size " + std::to_string(picture.width) + "x" +
                        std::to_string(picture.height) + " --premultiplied";
  for (const Setting& s : look) {
    command += " --set " + s.key + "=" + s.set;
  }
  command += " 2>'" + (dir / (name + "-plugin.log")).string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  host::Rgba8Image image = host::loadImageRgba8(out.string(), error);
  EXPECT_EQ(error, "") << command;
  return image;
}

// The filter hands on straight colour (see the alpha test); premultiplied
// here, rounded as an 8-bit target would hold it, to hold it against the
// plugin's own bytes. Comparing the other way round would divide the
// plugin's 8-bit colour by a small alpha and magnify its rounding.
host::Rgba8Image premultiplied(host::Rgba8Image image) {
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const int alpha = image.rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      image.rgba[i + c] = static_cast<std::uint8_t>((image.rgba[i + c] * alpha + 127) / 255);
    }
  }
  return image;
}

struct Difference {
  std::size_t beyondNear = 0; // samples more than NEAR apart
  int largest = 0;
  std::size_t samples = 0;
};

Difference compare(const host::Rgba8Image& a, const host::Rgba8Image& b, int near) {
  Difference d;
  d.samples = a.rgba.size();
  for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
    const int diff = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    d.largest = std::max(d.largest, diff);
    d.beyondNear += diff > near ? 1 : 0;
  }
  return d;
}

struct PixelCase {
  const char* name;
  int width;
  int height;
  std::vector<Setting> look;
};

// Looks that place the face and the window off the middle (Face Y, Window Y
// and the echo's side show the picture's orientation), colours of the
// user's own, a soft edge, the outline on a black background, and at 4K the
// whole frame through the reduced-resolution trail.
const std::vector<PixelCase>& pixelCases() {
  static const std::vector<PixelCase> cases{
      {"640x360-flip-soft-edge",
       640,
       360,
       {number("faceY", 0.62), number("faceSize", 0.35), flag("flipFace", true),
        number("edgeSoftness", 0.1), number("windowY", 0.42), number("originalColor", 0.25),
        colour("echoColor", 0xFF3080F0u), number("echoX", -0.7)}},
      {"1920x1080-framed-black",
       1920,
       1080,
       {flag("blackBackground", true), number("frameThickness", 0.012), number("windowWidth", 0.5),
        number("windowHeight", 0.7), number("windowY", 0.56), number("faceAnchor", 0.6),
        number("faceY", 0.66), number("echoX", -0.5), colour("frameColor", 0xC0FFD020u),
        colour("shadowColor", 0xFF401008u)}},
      {"3840x2160-full-frame-trail",
       3840,
       2160,
       {flag("fullFrame", true), number("echoSmear", 0.8), number("echoDither", 0.5),
        number("faceY", 0.6), number("echoY", 0.1)}},
  };
  return cases;
}

// At most this share of the samples may differ by more than 2/255 ...
constexpr double SHARE_LIMIT = 0.001;
constexpr int NEAR = 2;
// ... and none by more than LARGEST. Both sides run the same arithmetic on
// the same Mesa with the same 8-bit picture and a 16-bit float trail. The
// filter's straight 8-bit output, multiplied back by its alpha, carries two
// roundings (half a step each) beside the plugin's one: up to 2/255 where
// alpha is below 1. The filter shades only the window and its outline, a
// sprite whose texture coordinates are interpolated from its own corners
// rather than the whole output's; the positions they give differ in the last
// bits, which the grade's and the key's steep ramps (contrast, black cut, the
// key's smoothstep) carry up to 4/255 at a handful of pixels (3 samples of
// 8294400 at 1920 x 1080, measured). Every other sample is within 2/255.
constexpr int LARGEST = 4;

TEST(ObsPixels, FilterDrawsWhatThePluginDraws) {
  for (const PixelCase& c : pixelCases()) {
    SCOPED_TRACE(c.name);
    const host::Rgba8Image picture = portrait(c.width, c.height);
    const host::Rgba8Image expected = pluginRender(picture, c.look, c.name);
    obs_source_t* source = createPictureSource("camera", picture);
    obs_source_t* filter = addFilter(source, settingsJson(c.look));
    const host::Rgba8Image actual =
        renderFrame(source, static_cast<std::uint32_t>(c.width),
                    static_cast<std::uint32_t>(c.height), Draw::Straight);
    removeFilter(source, filter);
    obs_source_release(source);
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    const Difference d = compare(premultiplied(actual), expected, NEAR);
    const auto beyond = static_cast<double>(d.beyondNear);
    const auto samples = static_cast<double>(d.samples);
    std::printf("%s: %zu of %zu samples more than %d/255 apart (%.4f %%), largest %d/255\n", c.name,
                d.beyondNear, d.samples, NEAR, 100.0 * beyond / samples, d.largest);
    if (beyond > SHARE_LIMIT * samples || d.largest > LARGEST) {
      std::string error;
      host::savePngRgba8(actual, (workDir() / (std::string(c.name) + "-obs.png")).string(), error);
    }
    EXPECT_LE(beyond, SHARE_LIMIT * samples);
    EXPECT_LE(d.largest, LARGEST);
  }
  EXPECT_EQ(takeLoggedProblems(), "");
}

// ---------------------------------------------------------------- alpha in a scene

// OBS 29 composes a scene item with straight alpha (source colour times its
// alpha, plus what lies beneath times one minus it). The filter hands on
// straight colour, so its soft edge over any source beneath composes as the
// plugin's premultiplied picture does over it in a host: beneath * (1 - a) +
// premultiplied colour, with no dark or light fringe.
TEST(ObsAlpha, SoftEdgeComposesOverAColouredSourceWithoutAHalo) {
  const int W = 640;
  const int H = 360;
  const std::vector<Setting> look{number("edgeSoftness", 0.2), number("windowWidth", 0.7),
                                  number("windowHeight", 0.7), number("faceY", 0.6),
                                  number("frameThickness", 0.01)};
  const host::Rgba8Image picture = portrait(W, H);
  const host::Rgba8Image plugin = pluginRender(picture, look, "soft-edge");
  struct Beneath {
    const char* name;
    std::uint8_t r, g, b;
  };
  for (const Beneath& beneath : {Beneath{"light", 235, 240, 250}, Beneath{"dark", 10, 20, 40}}) {
    SCOPED_TRACE(beneath.name);
    obs_scene_t* scene = obs_scene_create_private("scene");
    obs_source_t* colour =
        createPictureSource("beneath", solidPicture(W, H, beneath.r, beneath.g, beneath.b, 255));
    obs_source_t* camera = createPictureSource("camera", picture);
    obs_source_t* filter = addFilter(camera, settingsJson(look));
    obs_scene_add(scene, colour);
    obs_scene_add(scene, camera);
    const host::Rgba8Image shown =
        renderFrame(obs_scene_get_source(scene), static_cast<std::uint32_t>(W),
                    static_cast<std::uint32_t>(H), Draw::Composed);
    obs_source_filter_remove(camera, filter);
    obs_source_release(filter);
    obs_scene_release(scene);
    obs_source_release(camera);
    obs_source_release(colour);

    const std::uint8_t under[3] = {beneath.r, beneath.g, beneath.b};
    int largest = 0;
    std::size_t softPixels = 0;
    for (std::size_t i = 0; i < plugin.rgba.size(); i += 4) {
      const int alpha = plugin.rgba[i + 3];
      softPixels += alpha > 0 && alpha < 255 ? 1 : 0;
      for (std::size_t c = 0; c < 3; ++c) {
        const double expected = plugin.rgba[i + c] + under[c] * (255.0 - alpha) / 255.0;
        largest = std::max(largest,
                           static_cast<int>(std::lround(std::abs(shown.rgba[i + c] - expected))));
      }
      EXPECT_EQ(shown.rgba[i + 3], 255) << "the scene is opaque where the colour lies";
      if (shown.rgba[i + 3] != 255) {
        break;
      }
    }
    std::printf("soft edge over %s: %zu partly transparent pixels, largest difference %d/255\n",
                beneath.name, softPixels, largest);
    EXPECT_GT(softPixels, 10000u) << "the look has a soft edge";
    // Two 8-bit roundings of the filter's straight colour and the blend's own.
    EXPECT_LE(largest, 3);
  }
  EXPECT_EQ(takeLoggedProblems(), "");
}

// ---------------------------------------------------------------- sources without a size, and
// changing sizes

// The alpha of the output at a point given as fractions of its width and
// height from the lower-left corner.
int alphaAt(const host::Rgba8Image& image, double x, double y) {
  const int px = std::min(image.width - 1, static_cast<int>(x * image.width));
  const int py = std::min(image.height - 1, static_cast<int>(y * image.height));
  return image.row(py)[px * 4 + 3];
}

// A camera that has not started has no size: the filter draws nothing and
// says nothing, frame after frame. Once it has a size the filter follows it,
// from a small picture to one large enough for the trail and back.
TEST(ObsSizes, NoSizeDrawsNothingSilentlyAndSizeChangesAreFollowed) {
  obs_source_t* camera = createPictureSource("camera", host::Rgba8Image(0, 0));
  obs_source_t* filter = addFilter(camera, R"({"windowY": 0.6, "showFrame": false})");
  takeLog();
  for (int frame = 0; frame < 10; ++frame) {
    const host::Rgba8Image out = renderFrame(camera, 64, 64, Draw::Straight);
    EXPECT_EQ(alphaAt(out, 0.5, 0.5), 0);
  }
  EXPECT_EQ(takeLog(), "") << "nothing logged for a source of no size";

  struct Step {
    int width, height;
  };
  for (const Step step : {Step{1280, 720}, Step{2600, 1500}, Step{320, 180}, Step{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height));
    setPicture(camera, portrait(step.width, step.height));
    const host::Rgba8Image out =
        renderFrame(camera, static_cast<std::uint32_t>(step.width),
                    static_cast<std::uint32_t>(step.height), Draw::Straight);
    // The window (0.6 x 0.45 of the output, centred at 0.5, 0.6) and outside it.
    EXPECT_EQ(alphaAt(out, 0.5, 0.6), 255);
    EXPECT_EQ(alphaAt(out, 0.79, 0.81), 255);
    EXPECT_EQ(alphaAt(out, 0.5, 0.35), 0);
    EXPECT_EQ(alphaAt(out, 0.81, 0.6), 0);
  }
  removeFilter(camera, filter);
  obs_source_release(camera);
  EXPECT_EQ(takeLoggedProblems(), "");
}

// Fifty filters made and destroyed on sources whose size changes under them:
// no size, small, large enough for the trail (whose target grows), small
// again. Under AddressSanitizer (tests/sanitizers/run.sh asan) nothing may
// leak or be touched after it is freed; everywhere, libobs's own count of
// its allocations must come back to zero (checked when libobs shuts down).
TEST(ObsChurn, FiftyFiltersOnSourcesOfChangingSizes) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{0, 0}, {320, 180}, {2600, 1500}, {640, 360}, {96, 54}};
  std::map<int, host::Rgba8Image> pictures;
  obs_source_t* camera = createPictureSource("camera", host::Rgba8Image(0, 0));
  for (int n = 0; n < 50; ++n) {
    // The trail needs a whole-frame window larger than 2560 x 1440: every
    // tenth filter sees one.
    const bool trail = n % 10 == 2;
    obs_source_t* filter =
        addFilter(camera, trail ? R"({"fullFrame": true})" : R"({"edgeSoftness": 0.1})");
    for (int k = 0; k < 2; ++k) {
      const Size size = trail ? sizes[2] : sizes[(n + k * 3) % 5 == 2 ? 1 : (n + k * 3) % 5];
      const int key = size.width * 100000 + size.height;
      if (pictures.find(key) == pictures.end()) {
        pictures[key] = size.width > 0 ? portrait(size.width, size.height) : host::Rgba8Image(0, 0);
      }
      setPicture(camera, pictures[key]);
      const host::Rgba8Image out =
          renderFrame(camera, static_cast<std::uint32_t>(std::max(size.width, 16)),
                      static_cast<std::uint32_t>(std::max(size.height, 16)), Draw::Straight);
      if (size.width > 0) {
        EXPECT_EQ(alphaAt(out, 0.5, 0.5), 255) << "filter " << n;
      }
    }
    removeFilter(camera, filter);
  }
  obs_source_release(camera);
  EXPECT_EQ(takeLoggedProblems(), "");
}

} // namespace
} // namespace morvanta::obstest
