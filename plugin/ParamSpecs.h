// The effect's 49 parameters. A row's position is its FFGL parameter index;
// the table drives host registration, clamping, uniform lookup and upload,
// so nothing else in the plugin repeats a name, a default or a range.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace morvanta {

// Describes each scalar the host can set as one constant table row, and turns uniform names into
// row numbers while compiling. A colour takes four consecutive rows, red to alpha, that share one
// uniform name, so the 49 rows make 34 distinct inputs. The effect's constructor walks the table
// to register each row and seed its value, and later sets and gets use the same index into the
// value array. Code that needs one particular row goes through a named index, which a compile-time
// check ties to an existing row of the expected kind.
enum class ParamKind : std::uint32_t {
  Float = 0,
  // Held as a float like the other kinds. The constructor registers the default as on when it is
  // above 0.5, so defaults here are 0 or 1.
  Bool = 1,
  // The four colour kinds are numbered in the order their rows stand in the table, so a
  // component's distance from red is the same in both: alpha is 5 - 2 = 3 rows after red.
  ColorRed = 2,
  ColorGreen = 3,
  ColorBlue = 4,
  ColorAlpha = 5,
};

struct ParamSpec {
  const char* displayName;
  // Lookup key of the row. The four rows of a colour repeat it, so by itself it identifies the
  // colour and not the component.
  const char* uniformName;
  ParamKind kind;
  // Copied into a new instance's values as it stands, with no clamping, so it must already lie
  // between the two bounds below.
  float defaultValue;
  // Both bounds apply to a value the host sets, whatever the row's kind, but only Float rows also
  // register them with the host.
  float minValue;
  float maxValue;
  const char* group;
};

// Must change together with the table. A surplus row fails to compile, but a missing one leaves a
// zero-filled row at the end, with null names and kind Float.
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

// Index of the first row carrying `name` as its uniform name (exact, case-
// sensitive); PARAM_COUNT when none does. A colour's name gives its red row.
constexpr std::uint32_t findParamIndex(std::string_view name) {
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    // Compares characters, not pointers, because the row's name converts to a string_view. That
    // conversion needs a non-null name.
    if (name == PARAM_SPECS[i].uniformName) {
      return i;
    }
  }
  // Usable as "not found" because the last valid index is one less, 48.
  return PARAM_COUNT;
}

// Rows the frame code addresses by name. Resolved at compile time: a renamed
// row fails the build here instead of indexing past the table at run time.
inline constexpr std::uint32_t IDX_FULL_FRAME = findParamIndex("fullFrame");
// Window centre as a fraction of the viewport width. With the defaults, centre 0.5 and width 0.6,
// the window spans 0.2 to 0.8, about pixels 384 to 1536 of 1920.
inline constexpr std::uint32_t IDX_WINDOW_X = findParamIndex("windowX");
inline constexpr std::uint32_t IDX_WINDOW_Y = findParamIndex("windowY");
// Full width, not half. The table's minimum of 0.02 keeps the window from collapsing to nothing,
// even when its centre sits on the viewport's edge and half of it is clipped.
inline constexpr std::uint32_t IDX_WINDOW_WIDTH = findParamIndex("windowWidth");
inline constexpr std::uint32_t IDX_WINDOW_HEIGHT = findParamIndex("windowHeight");
inline constexpr std::uint32_t IDX_ECHO_AMOUNT = findParamIndex("echoAmount");
// Resolves to 5, the red row, so green, blue and alpha are 6, 7 and 8.
inline constexpr std::uint32_t IDX_ECHO_COLOR = findParamIndex("echoColor");
inline constexpr std::uint32_t IDX_ECHO_SMEAR = findParamIndex("echoSmear");
inline constexpr std::uint32_t IDX_BLACK_BACKGROUND = findParamIndex("blackBackground");

// The range test must come first: for a missing name the index is 49, and && then stops before the
// table is read out of bounds. The kind test catches a row that kept its name but changed its
// meaning.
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
// Readers compare this value with 0.5, which suits a switch but not a continuous setting, hence
// the demand for Bool.
static_assert(IDX_BLACK_BACKGROUND < PARAM_COUNT &&
              PARAM_SPECS[IDX_BLACK_BACKGROUND].kind == ParamKind::Bool);

} // namespace morvanta
