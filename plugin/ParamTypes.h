// The parameter table as an FFGL host sees it: the FFGL parameter type of
// each kind of row. Everything else about a row is the table's own.
#pragma once

#include "ffgl/FFGL.h"
#include "params/ParamTable.h"

namespace morvanta {

// The FFGL parameter type a host sees for a row of this kind.
constexpr FFUInt32 ffglType(ParamKind kind) {
  switch (kind) {
  case ParamKind::Float:
    return FF_TYPE_STANDARD;
  case ParamKind::Bool:
    return FF_TYPE_BOOLEAN;
  case ParamKind::ColorRed:
    return FF_TYPE_RED;
  case ParamKind::ColorGreen:
    return FF_TYPE_GREEN;
  case ParamKind::ColorBlue:
    return FF_TYPE_BLUE;
  case ParamKind::ColorAlpha:
    return FF_TYPE_ALPHA;
  }
  return FF_TYPE_STANDARD;
}

} // namespace morvanta
