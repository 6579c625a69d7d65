// Parameter bookkeeping and input counts: what a host reads from the
// prototype before any instance exists. Needs no OpenGL context.
#pragma once

#include "ffgl/FFGL.h"

#include <string>
#include <vector>

namespace ffgl {

// One registered parameter, as the host sees it.
struct ParamRecord {
  FFUInt32 index = 0;
  std::string name;
  FFUInt32 type = FF_TYPE_STANDARD;
  float defaultValue = 0.0f; // may be overwritten after registration
  RangeStruct range{0.0f, 1.0f};
  std::string group;
};

class CFFGLPluginManager {
public:
  CFFGLPluginManager() = default;
  virtual ~CFFGLPluginManager() = default;
  CFFGLPluginManager(const CFFGLPluginManager&) = delete;
  CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

  FFUInt32 paramCount() const { return static_cast<FFUInt32>(params_.size()); }
  // Lookup by FFGL parameter index; null for an index never registered.
  const ParamRecord* findParam(FFUInt32 index) const;
  const std::vector<ParamRecord>& params() const { return params_; }

  FFUInt32 minInputs() const { return minInputs_; }
  FFUInt32 maxInputs() const { return maxInputs_; }

protected:
  void setMinInputs(FFUInt32 count) { minInputs_ = count; }
  void setMaxInputs(FFUInt32 count) { maxInputs_ = count; }

  // Registers (or re-registers) parameter `index`. A standard (type 10)
  // parameter's default is stored clamped to its range, [0, 1] unless given,
  // as hosts expect of a normalised slider; every other type keeps the
  // default as given. The range is 0..1 until given here or by setParamRange.
  void setParamInfo(FFUInt32 index, const char* name, FFUInt32 type, float defaultValue,
                    RangeStruct range = {0.0f, 1.0f});
  // On/off registration: the default is stored as 1.0 or 0.0.
  void setParamInfo(FFUInt32 index, const char* name, FFUInt32 type, bool defaultValue);
  void setParamRange(FFUInt32 index, float min, float max);
  void setParamGroup(FFUInt32 index, const char* group);
  ParamRecord* findParamRecord(FFUInt32 index);

private:
  std::vector<ParamRecord> params_;
  FFUInt32 minInputs_ = 0;
  FFUInt32 maxInputs_ = 0;
};

} // namespace ffgl
