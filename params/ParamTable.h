// The effect's parameters, written once. A row's position is its index in
// every host (the FFGL parameter index, the render tool's row); the table
// drives host registration, clamping, uniform lookup and upload, the OBS
// filter's settings, and tools/gen_plugin_sources writes the ISF inputs, the
// shaders' uniform declarations and the README's parameter table from the
// rows below, so nothing else repeats a name, a default or a range.
// The generator reads the rows as text: keep one row per line, in the form
// the rows below have.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvanta {

enum class ParamKind : std::uint32_t {
  Float = 0,
  Bool = 1,
  ColorRed = 2,
  ColorGreen = 3,
  ColorBlue = 4,
  ColorAlpha = 5,
};

struct ParamSpec {
  const char* displayName;
  const char* uniformName;
  ParamKind kind;
  float defaultValue;
  float minValue;
  float maxValue;
  const char* group;
};

inline constexpr std::uint32_t PARAM_COUNT = 49;

// clang-format off
inline constexpr std::array<ParamSpec, PARAM_COUNT> PARAM_SPECS{{
    {"Echo Position X",  "echoX",          ParamKind::Float,      0.6f,   -1.0f,  1.0f,  "Echo"},
    {"Echo Position Y",  "echoY",          ParamKind::Float,      0.0f,   -0.5f,  0.5f,  "Echo"},
    {"Echo Scale",       "echoScale",      ParamKind::Float,      1.15f,  0.3f,   3.0f,  "Echo"},
    {"Echo Stretch",     "echoStretch",    ParamKind::Float,      0.5f,   0.0f,   3.0f,  "Echo"},
    {"Echo Smear",       "echoSmear",      ParamKind::Float,      0.45f,  0.0f,   1.0f,  "Echo"},
    {"Echo Color",       "echoColor",      ParamKind::ColorRed,   0.16f,  0.0f,   1.0f,  "Echo"},
    {"Echo Color",       "echoColor",      ParamKind::ColorGreen, 0.82f,  0.0f,   1.0f,  "Echo"},
    {"Echo Color",       "echoColor",      ParamKind::ColorBlue,  1.0f,   0.0f,   1.0f,  "Echo"},
    {"Echo Color",       "echoColor",      ParamKind::ColorAlpha, 1.0f,   0.0f,   1.0f,  "Echo"},
    {"Echo Amount",      "echoAmount",     ParamKind::Float,      1.0f,   0.0f,   2.0f,  "Echo"},
    {"Echo Threshold",   "echoThreshold",  ParamKind::Float,      0.3f,   0.0f,   1.0f,  "Echo"},
    {"Echo Behind Face", "echoBehind",     ParamKind::Float,      0.75f,  0.0f,   1.0f,  "Echo"},
    {"Echo Dither",      "echoDither",     ParamKind::Float,      0.35f,  0.0f,   1.0f,  "Echo"},
    {"Face X",           "faceX",          ParamKind::Float,      0.5f,   0.0f,   1.0f,  "Face"},
    {"Face Y",           "faceY",          ParamKind::Float,      0.55f,  0.0f,   1.0f,  "Face"},
    {"Face Size",        "faceSize",       ParamKind::Float,      0.45f,  0.05f,  1.5f,  "Face"},
    {"Face In Window",   "faceAnchor",     ParamKind::Float,      0.3f,   0.0f,   1.0f,  "Face"},
    {"Flip Face",        "flipFace",       ParamKind::Bool,       0.0f,   0.0f,   1.0f,  "Face"},
    {"Face Color",       "faceColor",      ParamKind::ColorRed,   0.86f,  0.0f,   1.0f,  "Tone"},
    {"Face Color",       "faceColor",      ParamKind::ColorGreen, 0.12f,  0.0f,   1.0f,  "Tone"},
    {"Face Color",       "faceColor",      ParamKind::ColorBlue,  0.08f,  0.0f,   1.0f,  "Tone"},
    {"Face Color",       "faceColor",      ParamKind::ColorAlpha, 1.0f,   0.0f,   1.0f,  "Tone"},
    {"Highlight Color",  "highlightColor", ParamKind::ColorRed,   1.0f,   0.0f,   1.0f,  "Tone"},
    {"Highlight Color",  "highlightColor", ParamKind::ColorGreen, 0.74f,  0.0f,   1.0f,  "Tone"},
    {"Highlight Color",  "highlightColor", ParamKind::ColorBlue,  0.7f,   0.0f,   1.0f,  "Tone"},
    {"Highlight Color",  "highlightColor", ParamKind::ColorAlpha, 1.0f,   0.0f,   1.0f,  "Tone"},
    {"Shadow Color",     "shadowColor",    ParamKind::ColorRed,   0.1f,   0.0f,   1.0f,  "Tone"},
    {"Shadow Color",     "shadowColor",    ParamKind::ColorGreen, 0.0f,   0.0f,   1.0f,  "Tone"},
    {"Shadow Color",     "shadowColor",    ParamKind::ColorBlue,  0.02f,  0.0f,   1.0f,  "Tone"},
    {"Shadow Color",     "shadowColor",    ParamKind::ColorAlpha, 1.0f,   0.0f,   1.0f,  "Tone"},
    {"Contrast",         "contrast",       ParamKind::Float,      1.35f,  0.25f,  3.0f,  "Tone"},
    {"Brightness",       "brightness",     ParamKind::Float,      0.0f,   -0.5f,  0.5f,  "Tone"},
    {"Black Cut",        "blackCut",       ParamKind::Float,      0.06f,  0.0f,   0.7f,  "Tone"},
    {"Original Color",   "originalColor",  ParamKind::Float,      0.0f,   0.0f,   1.0f,  "Tone"},
    {"Full Frame",       "fullFrame",      ParamKind::Bool,       0.0f,   0.0f,   1.0f,  "Window"},
    {"Window X",         "windowX",        ParamKind::Float,      0.5f,   0.0f,   1.0f,  "Window"},
    {"Window Y",         "windowY",        ParamKind::Float,      0.5f,   0.0f,   1.0f,  "Window"},
    {"Window Width",     "windowWidth",    ParamKind::Float,      0.6f,   0.02f,  1.0f,  "Window"},
    {"Window Height",    "windowHeight",   ParamKind::Float,      0.45f,  0.02f,  1.0f,  "Window"},
    {"Edge Softness",    "edgeSoftness",   ParamKind::Float,      0.0f,   0.0f,   0.25f, "Window"},
    {"Frame",            "showFrame",      ParamKind::Bool,       1.0f,   0.0f,   1.0f,  "Frame"},
    {"Frame Color",      "frameColor",     ParamKind::ColorRed,   0.93f,  0.0f,   1.0f,  "Frame"},
    {"Frame Color",      "frameColor",     ParamKind::ColorGreen, 0.18f,  0.0f,   1.0f,  "Frame"},
    {"Frame Color",      "frameColor",     ParamKind::ColorBlue,  0.06f,  0.0f,   1.0f,  "Frame"},
    {"Frame Color",      "frameColor",     ParamKind::ColorAlpha, 1.0f,   0.0f,   1.0f,  "Frame"},
    {"Frame Thickness",  "frameThickness", ParamKind::Float,      0.006f, 0.0f,   0.04f, "Frame"},
    {"Frame Pad X",      "framePadX",      ParamKind::Float,      0.04f,  0.0f,   0.5f,  "Frame"},
    {"Frame Pad Y",      "framePadY",      ParamKind::Float,      0.06f,  0.0f,   0.5f,  "Frame"},
    {"Black Background", "blackBackground",ParamKind::Bool,       0.0f,   0.0f,   1.0f,  "Frame"},
}};
// clang-format on

// An instance's current value of every row, clamped on entry.
using ParamValues = std::array<float, PARAM_COUNT>;

// Index of the first row carrying `name` as its uniform name (exact, case-
// sensitive); PARAM_COUNT when none does. A colour's name gives its red row.
constexpr std::uint32_t findParamIndex(std::string_view name) {
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    if (name == PARAM_SPECS[i].uniformName) {
      return i;
    }
  }
  return PARAM_COUNT;
}

// The rules every user of the table shares: registration, the uniform
// lookup, the render tool, the OBS filter and the test plugins all ask here.

// The green, blue and alpha rows of a colour: their values travel with the
// colour's red row as one vec4, so they have no uniform location of their own.
constexpr bool isColorTail(ParamKind kind) {
  return kind == ParamKind::ColorGreen || kind == ParamKind::ColorBlue ||
         kind == ParamKind::ColorAlpha;
}

// What a colour's green, blue and alpha rows append to the colour's name so
// that a host lists four distinct names; every other row adds nothing.
constexpr std::string_view hostNameSuffix(ParamKind kind) {
  switch (kind) {
  case ParamKind::ColorGreen:
    return "_green";
  case ParamKind::ColorBlue:
    return "_blue";
  case ParamKind::ColorAlpha:
    return "_alpha";
  default:
    return "";
  }
}

// A row's host-visible name, NUL-terminated in a fixed buffer: the FFGL name
// block is 16 bytes, but hosts of FFGL 2 read the full string.
inline constexpr std::size_t HOST_NAME_CAPACITY = 32;
struct HostName {
  std::array<char, HOST_NAME_CAPACITY> text{};
  std::size_t length = 0;
  constexpr const char* c_str() const { return text.data(); }
  constexpr std::string_view view() const { return {text.data(), length}; }
};

constexpr HostName hostName(const ParamSpec& row) {
  HostName name;
  const std::string_view parts[2] = {row.displayName, hostNameSuffix(row.kind)};
  for (const std::string_view part : parts) {
    for (const char c : part) {
      name.text[name.length++] = c;
    }
  }
  name.text[name.length] = '\0';
  return name;
}

// A finite value brought into its row's range, as every front end stores it:
// a Float row into [minValue, maxValue], any other row into [0, 1]. A boolean
// is not rounded: the frame reads it as on above 0.5.
constexpr float clampToRow(const ParamSpec& row, float value) {
  const float low = row.kind == ParamKind::Float ? row.minValue : 0.0f;
  const float high = row.kind == ParamKind::Float ? row.maxValue : 1.0f;
  return value < low ? low : (value > high ? high : value);
}

// Rows the frame code addresses by name. Resolved at compile time: a renamed
// row fails the build here instead of indexing past the table at run time.
inline constexpr std::uint32_t IDX_FULL_FRAME = findParamIndex("fullFrame");
inline constexpr std::uint32_t IDX_WINDOW_X = findParamIndex("windowX");
inline constexpr std::uint32_t IDX_WINDOW_Y = findParamIndex("windowY");
inline constexpr std::uint32_t IDX_WINDOW_WIDTH = findParamIndex("windowWidth");
inline constexpr std::uint32_t IDX_WINDOW_HEIGHT = findParamIndex("windowHeight");
inline constexpr std::uint32_t IDX_ECHO_AMOUNT = findParamIndex("echoAmount");
inline constexpr std::uint32_t IDX_ECHO_COLOR = findParamIndex("echoColor");
inline constexpr std::uint32_t IDX_ECHO_SMEAR = findParamIndex("echoSmear");
inline constexpr std::uint32_t IDX_BLACK_BACKGROUND = findParamIndex("blackBackground");
inline constexpr std::uint32_t IDX_SHOW_FRAME = findParamIndex("showFrame");
inline constexpr std::uint32_t IDX_FRAME_THICKNESS = findParamIndex("frameThickness");
inline constexpr std::uint32_t IDX_FRAME_PAD_X = findParamIndex("framePadX");
inline constexpr std::uint32_t IDX_FRAME_PAD_Y = findParamIndex("framePadY");

static_assert(IDX_FULL_FRAME < PARAM_COUNT && PARAM_SPECS[IDX_FULL_FRAME].kind == ParamKind::Bool);
static_assert(IDX_WINDOW_X < PARAM_COUNT && PARAM_SPECS[IDX_WINDOW_X].kind == ParamKind::Float);
static_assert(IDX_WINDOW_Y < PARAM_COUNT && PARAM_SPECS[IDX_WINDOW_Y].kind == ParamKind::Float);
static_assert(IDX_WINDOW_WIDTH < PARAM_COUNT &&
              PARAM_SPECS[IDX_WINDOW_WIDTH].kind == ParamKind::Float);
static_assert(IDX_WINDOW_HEIGHT < PARAM_COUNT &&
              PARAM_SPECS[IDX_WINDOW_HEIGHT].kind == ParamKind::Float);
static_assert(IDX_ECHO_AMOUNT < PARAM_COUNT &&
              PARAM_SPECS[IDX_ECHO_AMOUNT].kind == ParamKind::Float);
// The frame reads the echo colour's alpha three rows after its red row.
static_assert(IDX_ECHO_COLOR + 3 < PARAM_COUNT &&
              PARAM_SPECS[IDX_ECHO_COLOR].kind == ParamKind::ColorRed &&
              PARAM_SPECS[IDX_ECHO_COLOR + 3].kind == ParamKind::ColorAlpha);
static_assert(IDX_ECHO_SMEAR < PARAM_COUNT && PARAM_SPECS[IDX_ECHO_SMEAR].kind == ParamKind::Float);
static_assert(IDX_BLACK_BACKGROUND < PARAM_COUNT &&
              PARAM_SPECS[IDX_BLACK_BACKGROUND].kind == ParamKind::Bool);
static_assert(IDX_SHOW_FRAME < PARAM_COUNT && PARAM_SPECS[IDX_SHOW_FRAME].kind == ParamKind::Bool);
static_assert(IDX_FRAME_THICKNESS < PARAM_COUNT &&
              PARAM_SPECS[IDX_FRAME_THICKNESS].kind == ParamKind::Float);
static_assert(IDX_FRAME_PAD_X < PARAM_COUNT &&
              PARAM_SPECS[IDX_FRAME_PAD_X].kind == ParamKind::Float);
static_assert(IDX_FRAME_PAD_Y < PARAM_COUNT &&
              PARAM_SPECS[IDX_FRAME_PAD_Y].kind == ParamKind::Float);

// Invariants of the table, held by the compiler rather than by tests.
namespace param_table_checks {
constexpr bool colorsAreWhole() {
  // A colour is four consecutive rows, red, green, blue, alpha, of one name.
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    if (PARAM_SPECS[i].kind != ParamKind::ColorRed) {
      continue;
    }
    if (i + 3 >= PARAM_COUNT) {
      return false;
    }
    for (std::uint32_t k = 1; k <= 3; ++k) {
      const ParamSpec& tail = PARAM_SPECS[i + k];
      if (static_cast<std::uint32_t>(tail.kind) !=
              static_cast<std::uint32_t>(ParamKind::ColorRed) + k ||
          std::string_view(tail.uniformName) != PARAM_SPECS[i].uniformName ||
          std::string_view(tail.displayName) != PARAM_SPECS[i].displayName) {
        return false;
      }
    }
  }
  // ... and no tail row stands alone.
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    if (isColorTail(PARAM_SPECS[i].kind) &&
        (i == 0 || static_cast<std::uint32_t>(PARAM_SPECS[i - 1].kind) + 1 !=
                       static_cast<std::uint32_t>(PARAM_SPECS[i].kind))) {
      return false;
    }
  }
  return true;
}

constexpr bool groupsAreContiguous() {
  // Hosts show groups in the order of their first row; a group that comes
  // back later would be split in two.
  for (std::uint32_t i = 1; i < PARAM_COUNT; ++i) {
    const std::string_view group = PARAM_SPECS[i].group;
    if (group == PARAM_SPECS[i - 1].group) {
      continue;
    }
    for (std::uint32_t j = 0; j + 1 < i; ++j) {
      if (group == PARAM_SPECS[j].group) {
        return false;
      }
    }
  }
  return true;
}

constexpr bool rangesHoldDefaults() {
  for (const ParamSpec& row : PARAM_SPECS) {
    if (!(row.minValue <= row.defaultValue && row.defaultValue <= row.maxValue)) {
      return false;
    }
    if (row.kind != ParamKind::Float && !(row.minValue == 0.0f && row.maxValue == 1.0f)) {
      return false;
    }
  }
  return true;
}

constexpr bool uniformNamesAreUnique() {
  // Every row but a colour's tail owns its uniform: two rows of one name
  // would upload twice to one location.
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    if (isColorTail(PARAM_SPECS[i].kind)) {
      continue;
    }
    if (findParamIndex(PARAM_SPECS[i].uniformName) != i) {
      return false;
    }
  }
  return true;
}

constexpr bool hostNamesFit() {
  for (const ParamSpec& row : PARAM_SPECS) {
    if (std::string_view(row.displayName).size() + hostNameSuffix(row.kind).size() >=
        HOST_NAME_CAPACITY) {
      return false;
    }
  }
  return true;
}
} // namespace param_table_checks

static_assert(PARAM_SPECS.size() == PARAM_COUNT);
static_assert(param_table_checks::colorsAreWhole(), "a colour is four consecutive rows");
static_assert(param_table_checks::groupsAreContiguous(), "a group's rows are consecutive");
static_assert(param_table_checks::rangesHoldDefaults(), "every default lies in its range");
static_assert(param_table_checks::uniformNamesAreUnique(), "one row per uniform name");
static_assert(param_table_checks::hostNamesFit(), "host names fit their buffer");
static_assert(hostName(PARAM_SPECS[IDX_ECHO_COLOR + 1]).view() == "Echo Color_green");

// The groups, in the order a host lists them (that of their first rows), so
// that a front end which makes a control per group reads them from here.
namespace param_table_detail {
// Whether row `i` is the first of its group's run.
constexpr bool startsGroup(std::uint32_t i) {
  return i == 0 || std::string_view(PARAM_SPECS[i].group) != PARAM_SPECS[i - 1].group;
}

constexpr std::size_t countGroups() {
  std::size_t count = 0;
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    count += startsGroup(i);
  }
  return count;
}
} // namespace param_table_detail

inline constexpr std::size_t PARAM_GROUP_COUNT = param_table_detail::countGroups();

inline constexpr std::array<const char*, PARAM_GROUP_COUNT> PARAM_GROUPS = [] {
  std::array<const char*, PARAM_GROUP_COUNT> groups{};
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    if (param_table_detail::startsGroup(i)) {
      groups[next++] = PARAM_SPECS[i].group;
    }
  }
  return groups;
}();

// The position of `group` in PARAM_GROUPS; PARAM_GROUP_COUNT when no row has it.
constexpr std::size_t findParamGroup(std::string_view group) {
  for (std::size_t i = 0; i < PARAM_GROUP_COUNT; ++i) {
    if (group == PARAM_GROUPS[i]) {
      return i;
    }
  }
  return PARAM_GROUP_COUNT;
}

namespace param_table_checks {
constexpr bool colorRowsShareTheirGroup() {
  // A host shows a colour as one control: its four rows sit in one group.
  for (std::uint32_t i = 1; i < PARAM_COUNT; ++i) {
    if (isColorTail(PARAM_SPECS[i].kind) &&
        std::string_view(PARAM_SPECS[i].group) != PARAM_SPECS[i - 1].group) {
      return false;
    }
  }
  return true;
}

constexpr bool switchesDefaultOnOrOff() {
  for (const ParamSpec& row : PARAM_SPECS) {
    if (row.kind == ParamKind::Bool && row.defaultValue != 0.0f && row.defaultValue != 1.0f) {
      return false;
    }
  }
  return true;
}

constexpr bool groupsInPanelOrder() {
  // Hosts list groups in the order of their first rows; the panel reads from
  // the echo down to the frame.
  constexpr std::string_view ORDER[] = {"Echo", "Face", "Tone", "Window", "Frame"};
  if (PARAM_GROUP_COUNT != std::size(ORDER)) {
    return false;
  }
  for (std::size_t g = 0; g < PARAM_GROUP_COUNT; ++g) {
    if (PARAM_GROUPS[g] != ORDER[g]) {
      return false;
    }
  }
  return true;
}
} // namespace param_table_checks

static_assert(param_table_checks::colorRowsShareTheirGroup(), "a colour's rows share a group");
static_assert(param_table_checks::switchesDefaultOnOrOff(), "a Bool row defaults to 0 or 1");
static_assert(param_table_checks::groupsInPanelOrder(),
              "groups run Echo, Face, Tone, Window, Frame");

static_assert(findParamGroup(PARAM_SPECS[0].group) == 0 &&
              findParamGroup(PARAM_SPECS[PARAM_COUNT - 1].group) == PARAM_GROUP_COUNT - 1);

} // namespace morvanta
