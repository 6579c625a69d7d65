// A stand-in plugin for morvanta-render's tests: it lists Morvanta's
// parameter table through plugMain exactly, so the tool accepts it, and then
// refuses every instance with one log line, as Morvanta does when it cannot
// build its shaders.
#include "ffgl/FFGL.h"
#include "plugin/ParamTypes.h"
#include "tests/support/Mixed.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using morvanta::PARAM_COUNT;
using morvanta::PARAM_SPECS;
using morvanta::ParamKind;

FFLogFunction hostLog = nullptr;

// The names this plugin lists, built once from the table's own rule, as
// Morvanta builds them.
constexpr std::array<morvanta::HostName, PARAM_COUNT> HOST_NAMES = [] {
  std::array<morvanta::HostName, PARAM_COUNT> names{};
  for (FFUInt32 i = 0; i < PARAM_COUNT; ++i) {
    names[i] = morvanta::hostName(PARAM_SPECS[i]);
  }
  return names;
}();

} // namespace

extern "C" FFGL_EXPORT void SetLogCallback(FFLogFunction log) {
  hostLog = log;
}

extern "C" FFGL_EXPORT FFMixed plugMain(FFUInt32 code, FFMixed input, FFInstanceID) {
  static const PluginInfoStruct info = {2, 1, {'T', 'R', 'E', 'F'}, "Refusing", FF_EFFECT};
  const FFUInt32 index = input.UIntValue;
  switch (code) {
  case FF_GET_INFO:
    return mixedFromPointer(&info);
  case FF_GET_EXTENDED_INFO:
    // Some plugins refuse the extended block with FF_FAIL instead of null;
    // a host must not take that for an address.
    return mixedFromUInt(FF_FAIL);
  case FF_INITIALISE_V2:
  case FF_DEINITIALISE:
    return mixedFromUInt(FF_SUCCESS);
  case FF_GET_PLUGIN_CAPS:
    return mixedFromUInt(
        index == FF_CAP_MINIMUM_INPUT_FRAMES || index == FF_CAP_MAXIMUM_INPUT_FRAMES ? 1 : 0);
  case FF_GET_NUM_PARAMETERS:
    return mixedFromUInt(PARAM_COUNT);
  case FF_GET_PARAMETER_NAME:
    return index < PARAM_COUNT ? mixedFromPointer(HOST_NAMES[index].c_str())
                               : mixedFromPointer(nullptr);
  case FF_GET_PARAMETER_TYPE:
    return mixedFromUInt(index < PARAM_COUNT ? morvanta::ffglType(PARAM_SPECS[index].kind)
                                             : FF_FAIL);
  case FF_GET_PARAMETER_DEFAULT:
    return mixedFromUInt(index < PARAM_COUNT ? bitsFromFloat(PARAM_SPECS[index].defaultValue)
                                             : FF_FAIL);
  case FF_GET_RANGE: {
    auto* range = static_cast<GetRangeStruct*>(input.PointerValue);
    if (range == nullptr || range->parameterNumber >= PARAM_COUNT) {
      return mixedFromUInt(FF_FAIL);
    }
    const bool isFloat = PARAM_SPECS[range->parameterNumber].kind == ParamKind::Float;
    range->range = {isFloat ? PARAM_SPECS[range->parameterNumber].minValue : 0.0f,
                    isFloat ? PARAM_SPECS[range->parameterNumber].maxValue : 1.0f};
    return mixedFromUInt(FF_SUCCESS);
  }
  case FF_GET_PARAMETER_GROUP: {
    auto* request = static_cast<GetStringStruct*>(input.PointerValue);
    if (request == nullptr || request->parameterNumber >= PARAM_COUNT ||
        request->stringBuffer.address == nullptr || request->stringBuffer.maxToWrite == 0) {
      return mixedFromUInt(FF_FAIL);
    }
    const char* group = PARAM_SPECS[request->parameterNumber].group;
    std::memcpy(request->stringBuffer.address, group,
                std::min<std::size_t>(std::strlen(group), request->stringBuffer.maxToWrite));
    return mixedFromUInt(FF_SUCCESS);
  }
  case FF_INSTANTIATE_GL:
    if (hostLog) {
      hostLog("Kiv Morvanta: shader compile failed");
    }
    return mixedFromPointer(reinterpret_cast<void*>(FF_FAIL_INSTANCE));
  default:
    return mixedFromUInt(FF_FAIL);
  }
}
