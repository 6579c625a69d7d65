/*
 * Converts between OBS's stored numbers and the table's floats, bringing loaded numbers into range
 * before they are narrowed.
 */
#include "obs/ObsSettings.h"

#include <algorithm>
#include <cmath>

namespace morvanta::obs {

namespace {

std::uint32_t colorByte(float component) {
  const float clamped = std::clamp(component, 0.0f, 1.0f);
  // 0.5 gives 127.5, which lround takes away from zero to 128; colorComponent reads that back as
  // about 0.502.
  return static_cast<std::uint32_t>(std::lround(clamped * 255.0f));
}

} // namespace

std::uint32_t packColor(float red, float green, float blue, float alpha) {
  return colorByte(red) | (colorByte(green) << 8) | (colorByte(blue) << 16) |
         (colorByte(alpha) << 24);
}

float colorComponent(std::uint32_t packed, std::uint32_t component) {
  return static_cast<float>((packed >> (8 * component)) & 0xFFu) / 255.0f;
}

// Reads four consecutive rows, so redRow must leave three more after it.
std::uint32_t defaultColor(std::uint32_t redRow) {
  return packColor(PARAM_SPECS[redRow].defaultValue, PARAM_SPECS[redRow + 1].defaultValue,
                   PARAM_SPECS[redRow + 2].defaultValue, PARAM_SPECS[redRow + 3].defaultValue);
}

std::uint32_t colorFromNumber(double number) {
  // Negated because NaN fails every comparison: number <= 0.0 would let it reach the cast.
  if (!(number > 0.0)) {
    return 0; // negative, zero or NaN
  }
  if (number >= 4294967295.0) {
    return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(number);
}

float valueFromNumber(std::uint32_t row, double number) {
  // Brought within float's range first: a double beyond it has no float.
  constexpr double LIMIT = 3.0e38;
  // Tested before the clamp, which would pass NaN through.
  if (std::isnan(number)) {
    return PARAM_SPECS[row].defaultValue;
  }
  const double bounded = std::clamp(number, -LIMIT, LIMIT);
  return clampToRow(PARAM_SPECS[row], static_cast<float>(bounded));
}

} // namespace morvanta::obs
