// Generated from params/ParamTable.h by tools/gen_plugin_sources; do not edit.
// The parameter table's rows as the generator reads them, in table order and
// a colour's four rows as one input: what it writes into the ISF file and the
// shaders' uniforms, for comparison with the table as the compiler reads it.
#pragma once

#include <array>
#include <cstddef>

// clang-format off
namespace morvanta::isf {

enum class IsfType { Float, Bool, Color };

struct IsfInput {
  const char* name;           // NAME: the uniform
  IsfType type;               // TYPE
  std::array<float, 4> value; // DEFAULT: [0] for float and bool (1 true), r, g, b, a
  bool hasRange;              // MIN and MAX given (float inputs only)
  float minValue;             // MIN, 0 when absent
  float maxValue;             // MAX, 0 when absent
  const char* label;          // LABEL
};

inline constexpr std::size_t ISF_INPUT_COUNT = 34;

inline constexpr std::array<IsfInput, ISF_INPUT_COUNT> ISF_INPUTS{{
    {"echoX", IsfType::Float, {0.6f, 0.0f, 0.0f, 0.0f}, true, -1.0f, 1.0f, "Echo Position X"},
    {"echoY", IsfType::Float, {0.0f, 0.0f, 0.0f, 0.0f}, true, -0.5f, 0.5f, "Echo Position Y"},
    {"echoScale", IsfType::Float, {1.15f, 0.0f, 0.0f, 0.0f}, true, 0.3f, 3.0f, "Echo Scale"},
    {"echoStretch", IsfType::Float, {0.5f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 3.0f, "Echo Stretch"},
    {"echoSmear", IsfType::Float, {0.45f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 1.0f, "Echo Smear"},
    {"echoColor", IsfType::Color, {0.16f, 0.82f, 1.0f, 1.0f}, false, 0.0f, 0.0f, "Echo Color"},
    {"echoAmount", IsfType::Float, {1.0f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 2.0f, "Echo Amount"},
    {"echoThreshold", IsfType::Float, {0.3f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 1.0f, "Echo Threshold"},
    {"echoBehind", IsfType::Float, {0.75f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 1.0f, "Echo Behind Face"},
    {"echoDither", IsfType::Float, {0.35f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 1.0f, "Echo Dither"},
    {"faceX", IsfType::Float, {0.5f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 1.0f, "Face X"},
    {"faceY", IsfType::Float, {0.55f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 1.0f, "Face Y"},
    {"faceSize", IsfType::Float, {0.45f, 0.0f, 0.0f, 0.0f}, true, 0.05f, 1.5f, "Face Size"},
    {"faceAnchor", IsfType::Float, {0.3f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 1.0f, "Face In Window"},
    {"flipFace", IsfType::Bool, {0.0f, 0.0f, 0.0f, 0.0f}, false, 0.0f, 0.0f, "Flip Face"},
    {"faceColor", IsfType::Color, {0.86f, 0.12f, 0.08f, 1.0f}, false, 0.0f, 0.0f, "Face Color"},
    {"highlightColor", IsfType::Color, {1.0f, 0.74f, 0.7f, 1.0f}, false, 0.0f, 0.0f, "Highlight Color"},
    {"shadowColor", IsfType::Color, {0.1f, 0.0f, 0.02f, 1.0f}, false, 0.0f, 0.0f, "Shadow Color"},
    {"contrast", IsfType::Float, {1.35f, 0.0f, 0.0f, 0.0f}, true, 0.25f, 3.0f, "Contrast"},
    {"brightness", IsfType::Float, {0.0f, 0.0f, 0.0f, 0.0f}, true, -0.5f, 0.5f, "Brightness"},
    {"blackCut", IsfType::Float, {0.06f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 0.7f, "Black Cut"},
    {"originalColor", IsfType::Float, {0.0f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 1.0f, "Original Color"},
    {"fullFrame", IsfType::Bool, {0.0f, 0.0f, 0.0f, 0.0f}, false, 0.0f, 0.0f, "Full Frame"},
    {"windowX", IsfType::Float, {0.5f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 1.0f, "Window X"},
    {"windowY", IsfType::Float, {0.5f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 1.0f, "Window Y"},
    {"windowWidth", IsfType::Float, {0.6f, 0.0f, 0.0f, 0.0f}, true, 0.02f, 1.0f, "Window Width"},
    {"windowHeight", IsfType::Float, {0.45f, 0.0f, 0.0f, 0.0f}, true, 0.02f, 1.0f, "Window Height"},
    {"edgeSoftness", IsfType::Float, {0.0f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 0.25f, "Edge Softness"},
    {"showFrame", IsfType::Bool, {1.0f, 0.0f, 0.0f, 0.0f}, false, 0.0f, 0.0f, "Frame"},
    {"frameColor", IsfType::Color, {0.93f, 0.18f, 0.06f, 1.0f}, false, 0.0f, 0.0f, "Frame Color"},
    {"frameThickness", IsfType::Float, {0.006f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 0.04f, "Frame Thickness"},
    {"framePadX", IsfType::Float, {0.04f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 0.5f, "Frame Pad X"},
    {"framePadY", IsfType::Float, {0.06f, 0.0f, 0.0f, 0.0f}, true, 0.0f, 0.5f, "Frame Pad Y"},
    {"blackBackground", IsfType::Bool, {0.0f, 0.0f, 0.0f, 0.0f}, false, 0.0f, 0.0f, "Black Background"},
}};

} // namespace morvanta::isf
// clang-format on
