// FFMixed in and out of plugMain, typed. A host passes a parameter's float as
// its bits in the low 32 bits of the union and reads answers the same way, so
// every conversion between a float and its bits goes through std::bit_cast
// here. Header-only, so that test plugins and the fuzzer, which link no test
// library, use the same helpers.
#pragma once

#include "ffgl/FFGL.h"

#include <bit>
#include <cstdint>

namespace support {

constexpr std::uint32_t bitsOf(float value) {
  return std::bit_cast<std::uint32_t>(value);
}
constexpr float floatOf(std::uint32_t bits) {
  return std::bit_cast<float>(bits);
}

// An argument carrying a number: the upper half of a 64-bit union stays zero,
// as hosts that fill the whole union send it.
inline FFMixed mixedValue(FFUInt32 value) {
  FFMixed mixed{};
  mixed.PointerValue = nullptr;
  mixed.UIntValue = value;
  return mixed;
}
inline FFMixed mixedFloat(float value) {
  return mixedValue(bitsOf(value));
}
inline FFMixed mixedPointer(const void* pointer) {
  FFMixed mixed{};
  mixed.PointerValue = const_cast<void*>(pointer);
  return mixed;
}

// The whole union as a host that reads it all sees it.
inline std::uintptr_t wordOf(FFMixed result) {
  return reinterpret_cast<std::uintptr_t>(result.PointerValue);
}
// A float answer (a default, a value).
inline float floatOf(FFMixed result) {
  return floatOf(result.UIntValue);
}
// FF_FAIL in the low half, or the failed-instance pointer.
inline bool isFailure(FFMixed result) {
  return wordOf(result) == FF_FAIL_INSTANCE || result.UIntValue == FF_FAIL;
}
// The instance an instantiate answered; null for a failed one.
inline FFInstanceID instanceOf(FFMixed result) {
  const std::uintptr_t word = wordOf(result);
  return word == 0 || word == FF_FAIL_INSTANCE ? nullptr : result.PointerValue;
}

// The record of a set (code 8) of `value` on row `index`.
inline SetParameterStruct setParameter(FFUInt32 index, float value) {
  SetParameterStruct change{};
  change.ParameterNumber = index;
  change.NewParameterValue = mixedFloat(value);
  return change;
}
inline SetParameterStruct setParameterBits(FFUInt32 index, std::uint32_t bits) {
  SetParameterStruct change{};
  change.ParameterNumber = index;
  change.NewParameterValue = mixedValue(bits);
  return change;
}

} // namespace support
