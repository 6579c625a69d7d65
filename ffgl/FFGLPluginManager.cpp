// Parameter records of an instance, kept sorted by index so that the host's
// per-call lookups are a binary search and the defaults can be walked in
// index order.
#include "ffgl/FFGLPluginManager.h"

#include <algorithm>

namespace ffgl {

namespace {

template <typename Vector> auto lowerBound(Vector& params, FFUInt32 index) {
  return std::lower_bound(params.begin(), params.end(), index,
                          [](const ParamRecord& r, FFUInt32 i) { return r.index < i; });
}

} // namespace

const ParamRecord* CFFGLPluginManager::findParam(FFUInt32 index) const {
  auto it = lowerBound(params_, index);
  return (it != params_.end() && it->index == index) ? &*it : nullptr;
}

ParamRecord* CFFGLPluginManager::findParamRecord(FFUInt32 index) {
  return const_cast<ParamRecord*>(findParam(index));
}

void CFFGLPluginManager::setParamInfo(FFUInt32 index, const char* name, FFUInt32 type,
                                      float defaultValue, RangeStruct range) {
  ParamRecord record;
  record.index = index;
  record.name = name != nullptr ? name : "";
  record.type = type;
  if (type == FF_TYPE_STANDARD) {
    // A standard slider's default lies on the slider.
    defaultValue = defaultValue < range.min ? range.min
                                            : (defaultValue > range.max ? range.max : defaultValue);
  }
  record.defaultValue = defaultValue;
  record.range = range;

  auto it = lowerBound(params_, index);
  if (it != params_.end() && it->index == index) {
    *it = std::move(record);
  } else {
    params_.insert(it, std::move(record));
  }
}

void CFFGLPluginManager::setParamInfo(FFUInt32 index, const char* name, FFUInt32 type,
                                      bool defaultValue) {
  setParamInfo(index, name, type, defaultValue ? 1.0f : 0.0f);
}

void CFFGLPluginManager::setParamRange(FFUInt32 index, float min, float max) {
  if (ParamRecord* record = findParamRecord(index)) {
    record->range = RangeStruct{min, max};
  }
}

void CFFGLPluginManager::setParamGroup(FFUInt32 index, const char* group) {
  if (ParamRecord* record = findParamRecord(index)) {
    record->group = group != nullptr ? group : "";
  }
}

} // namespace ffgl
