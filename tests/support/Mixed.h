// FFMixed answers of plugMain, read as a host reads them, and the records
// tests send. The builders and the float-bit conversions live beside the types
// in ffgl/FFGL.h. Header-only, so that test plugins and the fuzzer, which link
// no test library, use the same helpers.
#pragma once

#include "ffgl/FFGL.h"

#include <cstdint>

namespace support {

// The whole union as a host that reads it all sees it.
inline std::uintptr_t wordOf(FFMixed result) {
  return reinterpret_cast<std::uintptr_t>(result.PointerValue);
}
// A float answer (a default, a value).
inline float floatOf(FFMixed result) {
  return floatFromBits(result.UIntValue);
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
  change.NewParameterValue = mixedFromFloat(value);
  return change;
}
inline SetParameterStruct setParameterBits(FFUInt32 index, std::uint32_t bits) {
  SetParameterStruct change{};
  change.ParameterNumber = index;
  change.NewParameterValue = mixedFromUInt(bits);
  return change;
}

} // namespace support
