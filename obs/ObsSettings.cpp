#include "obs/ObsSettings.h"

#include <algorithm>
#include <cmath>

namespace morvanta::obs {

namespace {

// Numbers are brought within float's range before they become floats: a
// double beyond it has no float.
constexpr double FLOAT_LIMIT = 3.0e38;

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
  if (std::isnan(number)) {
    return PARAM_SPECS[row].defaultValue;
  }
  const double bounded = std::clamp(number, -FLOAT_LIMIT, FLOAT_LIMIT);
  return clampToRow(PARAM_SPECS[row], static_cast<float>(bounded));
}

Reading readSetting(std::uint32_t row, Stored stored, double number, bool flag) {
  const ParamSpec& param = PARAM_SPECS[row];
  const bool isNumber = stored == Stored::Integer || stored == Stored::Double;
  Reading reading;
  reading.value = param.defaultValue;
  if (param.kind == ParamKind::ColorRed) {
    reading.color = defaultColor(row);
    if (isNumber) {
      reading.color = colorFromNumber(number);
      // A fraction or a value beyond the colour integer's range.
      reading.repair = static_cast<double>(reading.color) != number;
    } else {
      reading.repair = stored != Stored::Missing;
    }
    return reading;
  }
  if (param.kind == ParamKind::Bool) {
    if (stored == Stored::Boolean) {
      reading.value = flag ? 1.0f : 0.0f;
    } else if (isNumber) {
      reading.value = number != 0.0 ? 1.0f : 0.0f;
      reading.repair = true;
    } else {
      reading.repair = stored != Stored::Missing;
    }
    return reading;
  }
  if (isNumber) {
    // An integer reads as the float it names; only a value the clamp moved
    // (or a NaN, which takes the default) is written back.
    reading.value = valueFromNumber(row, number);
    const double bounded = std::clamp(number, -FLOAT_LIMIT, FLOAT_LIMIT);
    reading.repair =
        std::isnan(number) || bounded != number || reading.value != static_cast<float>(bounded);
  } else {
    reading.repair = stored != Stored::Missing;
  }
  return reading;
}

} // namespace morvanta::obs
