// Parameters as the command line names them: by uniform name (`echoX`) or by
// the name a host shows ("Echo Position X"), case-insensitive. A colour named
// by its uniform name takes three or four comma-separated components and sets
// that many of its rows; every other name sets exactly one row.
#pragma once

#include "params/ParamTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace render {

// The rows one command-line name refers to.
struct ParamTarget {
  std::uint32_t firstRow = 0;
  bool wholeColor = false; // a colour by its uniform name: rows firstRow.. firstRow+3
};

// Resolves a name; nothing when no row answers to it.
std::optional<ParamTarget> findParamTarget(std::string_view name);

// Up to `count` known names close to an unknown one (a small edit distance,
// case ignored, or one name starting the other), best first, at most one name
// per target; none when no name is close.
std::vector<std::string> closestParamNames(std::string_view name, std::size_t count = 3);

// Case-insensitive optimal-string-alignment distance (insert, delete,
// substitute, swap two neighbours).
std::size_t editDistance(std::string_view a, std::string_view b);

// One --set or --animate, resolved: the rows it sets and, per row, the value
// at the first and at the last frame (equal for --set).
struct ParamSetting {
  std::string name; // as the user wrote it, for messages
  ParamTarget target;
  std::vector<double> from;
  std::vector<double> to;
  bool animated = false; // from --animate

  std::uint32_t rowCount() const { return static_cast<std::uint32_t>(from.size()); }
  // The value of the setting's k-th row at frame `frame` of `frameCount`:
  // linear from `from` at the first frame to `to` at the last, and `to` after.
  float valueAt(std::size_t k, long long frame, long long frameCount) const;
};

// Parses "NAME=VALUE" (animate = false) or "NAME=FROM:TO" (animate = true).
// On failure answers nothing and a one-line reason in `error`.
std::optional<ParamSetting> parseParamSetting(std::string_view text, bool animate,
                                              std::string& error);

enum class NumberStatus { Ok, NotANumber, NotFinite };

// Parses one number; nan and inf are refused. Any finite number is taken,
// however large: the plugin clamps it into its parameter's range (see
// ParamSetting::valueAt). Digits beyond the double range give the largest
// double of their sign. With `allowWords`, on/true give 1 and off/false give
// 0, case ignored.
NumberStatus parseParamNumber(std::string_view text, bool allowWords, double& value);

// A value as a warning shows it: the shortest text that reads back as the
// float the plugin gets ("0.1"), or as the double when beyond floats ("1e+40").
std::string numberText(double value);

// Text for a component of a colour, e.g. "echoColor (green)", or the name.
std::string describeRow(const ParamSetting& setting, std::size_t k);

} // namespace render
