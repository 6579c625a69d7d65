/*
 * Checks the parameters a plugin reports against the table built into this tool, and lays such a
 * report out as aligned text. The check answers its reason as a string, empty for agreement. The
 * layout turns all values into cells first, because the column widths are known only once every
 * row exists.
 */
#include "morvanta-render/ParamListing.h"

#include "params/ParamTable.h"

#include <algorithm>
#include <charconv>

namespace render {

using morvanta::PARAM_COUNT;
using morvanta::PARAM_SPECS;

std::string compareWithOwnTable(const std::vector<host::ParameterInfo>& parameters) {
  // Comparing the counts first keeps the indexing below in range. Only names are compared, and the
  // first difference is the one told.
  if (parameters.size() != PARAM_COUNT) {
    return "it lists " + std::to_string(parameters.size()) + " parameters, this tool knows " +
           std::to_string(PARAM_COUNT);
  }
  for (std::uint32_t row = 0; row < PARAM_COUNT; ++row) {
    const morvanta::HostName known = morvanta::hostName(PARAM_SPECS[row]);
    if (parameters[row].name != known.view()) {
      return "its parameter " + std::to_string(row) + " is \"" + parameters[row].name +
             "\" where this tool knows \"" + known.c_str() + "\"";
    }
  }
  return {};
}

namespace {

std::string knownTypeName(FFUInt32 type) {
  switch (type) {
  case FF_TYPE_BOOLEAN:
    return "boolean";
  case FF_TYPE_EVENT:
    return "event";
  case FF_TYPE_RED:
    return "red";
  case FF_TYPE_GREEN:
    return "green";
  case FF_TYPE_BLUE:
    return "blue";
  case FF_TYPE_XPOS:
    return "xpos";
  case FF_TYPE_YPOS:
    return "ypos";
  case FF_TYPE_STANDARD:
    return "standard";
  case FF_TYPE_OPTION:
    return "option";
  case FF_TYPE_TEXT:
    return "text";
  case FF_TYPE_HUE:
    return "hue";
  case FF_TYPE_SATURATION:
    return "saturation";
  case FF_TYPE_BRIGHTNESS:
    return "brightness";
  case FF_TYPE_ALPHA:
    return "alpha";
  default:
    // Empty makes parameterTypeName show the bare number.
    return {};
  }
}
} // namespace

std::string parameterTypeName(FFUInt32 type) {
  const std::string name = knownTypeName(type);
  return name.empty() ? std::to_string(type) : name + " (" + std::to_string(type) + ")";
}

std::string shortFloat(float value) {
  char text[32];
  // Without a precision to_chars writes the shortest text that reads back as the same float, so
  // 0.1f gives 0.1. It adds no terminating zero, hence the end taken from result.ptr.
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string formatParamList(const std::vector<host::ParameterInfo>& parameters) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"index", "host name", "uniform name", "type", "default", "range", "group"});
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const host::ParameterInfo& p = parameters[i];
    rows.push_back({
        std::to_string(i),
        p.name,
        i < PARAM_COUNT ? PARAM_SPECS[i].uniformName : "?",
        parameterTypeName(p.type),
        // Code 6 answers the float bits themselves; only FF_FAIL means no default.
        p.defaultResult != FF_FAIL ? shortFloat(p.defaultValue) : "?",
        p.rangeResult == FF_SUCCESS ? shortFloat(p.range.min) + ".." + shortFloat(p.range.max)
                                    : "?",
        p.groupResult == FF_SUCCESS ? p.group : "?",
    });
  }
  // The heading row exists even with no parameters, and every row has its seven cells, so
  // widths[c] stays in range.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  std::string text;
  for (const std::vector<std::string>& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) {
        // Pads to the widest cell plus two: in a column five wide, a one-character cell gets 5 - 1
        // + 2 = 6 spaces.
        line.append(widths[c] - row[c].size() + 2, ' ');
      }
    }
    text += line + "\n";
  }
  return text;
}

} // namespace render
