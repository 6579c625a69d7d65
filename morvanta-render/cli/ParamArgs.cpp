#include "morvanta-render/cli/ParamArgs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace render {

using morvanta::PARAM_COUNT;
using morvanta::PARAM_SPECS;
using morvanta::ParamKind;

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowered(a) == lowered(b);
}

// Every name the command line accepts, with the target it stands for, in
// table order (a row's uniform name before its host name).
struct KnownName {
  std::string name;
  ParamTarget target;
};

std::vector<KnownName> knownNames() {
  std::vector<KnownName> names;
  for (std::uint32_t row = 0; row < PARAM_COUNT; ++row) {
    const ParamKind kind = PARAM_SPECS[row].kind;
    if (kind == ParamKind::Float || kind == ParamKind::Bool) {
      names.push_back({PARAM_SPECS[row].uniformName, {row, false}});
    } else if (kind == ParamKind::ColorRed) {
      names.push_back({PARAM_SPECS[row].uniformName, {row, true}});
    }
    names.push_back({std::string(morvanta::hostName(PARAM_SPECS[row]).view()), {row, false}});
  }
  return names;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) {
      return parts;
    }
    start = at + 1;
  }
}

// Parses the value side of one setting for `target` into one number per row.
bool parseValues(const ParamTarget& target, std::string_view name, std::string_view text,
                 std::vector<double>& values, std::string& error) {
  const ParamKind kind = PARAM_SPECS[target.firstRow].kind;
  const std::vector<std::string_view> parts = split(text, ',');
  if (target.wholeColor) {
    if (parts.size() != 3 && parts.size() != 4) {
      error = std::string(name) + " is a colour: give 3 or 4 comma-separated components, e.g. " +
              std::string(name) + "=0.2,0.8,1";
      return false;
    }
  } else if (parts.size() != 1) {
    if (kind == ParamKind::ColorRed) {
      // Not "\"" + std::string(name): GCC 12 at -O3 warns falsely (-Wrestrict)
      // about the insert at the front that operator+ makes of it.
      error = std::string("\"").append(name) +
              "\" is one component of a colour; name the colour as " +
              PARAM_SPECS[target.firstRow].uniformName + " to give all its components";
    } else {
      error = std::string(name) + " takes one number, not a list";
    }
    return false;
  }
  const bool words = kind == ParamKind::Bool;
  for (std::string_view part : parts) {
    double value = 0.0;
    switch (parseParamNumber(trimmed(part), words, value)) {
    case NumberStatus::Ok:
      values.push_back(value);
      break;
    case NumberStatus::NotFinite:
      error = std::string(name) + ": \"" + std::string(trimmed(part)) + "\" is not a finite number";
      return false;
    case NumberStatus::NotANumber:
      error = std::string(name) + ": \"" + std::string(trimmed(part)) + "\" is not a number" +
              (words ? " or on/off/true/false" : "");
      return false;
    }
  }
  return true;
}

} // namespace

std::optional<ParamTarget> findParamTarget(std::string_view name) {
  // Uniform names first: "contrast" is both a uniform and a host name, of the
  // same row, and a colour's uniform name must reach the whole colour.
  const std::vector<KnownName> names = knownNames();
  for (const KnownName& known : names) {
    if (known.name == PARAM_SPECS[known.target.firstRow].uniformName &&
        equalsIgnoringCase(known.name, name)) {
      return known.target;
    }
  }
  for (const KnownName& known : names) {
    if (equalsIgnoringCase(known.name, name)) {
      return known.target;
    }
  }
  return std::nullopt;
}

std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::string x = lowered(a);
  const std::string y = lowered(b);
  const std::size_t n = x.size();
  const std::size_t m = y.size();
  // Three rows of the distance matrix: the swap of neighbours looks two back.
  std::vector<std::size_t> before(m + 1), previous(m + 1), current(m + 1);
  for (std::size_t j = 0; j <= m; ++j) {
    previous[j] = j;
  }
  for (std::size_t i = 1; i <= n; ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    before.swap(previous);
    previous.swap(current);
  }
  return previous[m];
}

namespace {

// Whether a known name is close enough to an unknown one to be worth naming:
// a slip of a key or two (more for longer names), or one name starting the
// other ("echo" for "echoX", "faceSizes" for "faceSize"). Anything further
// would only send the user to a wrong parameter.
bool closeEnough(std::string_view typed, std::string_view known, std::size_t distance) {
  const std::size_t allowed = typed.size() <= 3 ? 1 : typed.size() <= 8 ? 2 : 3;
  if (distance <= allowed) {
    return true;
  }
  const std::string a = lowered(typed);
  const std::string b = lowered(known);
  const std::size_t shorter = std::min(a.size(), b.size());
  return shorter >= 4 && a.compare(0, shorter, b, 0, shorter) == 0;
}

} // namespace

std::vector<std::string> closestParamNames(std::string_view name, std::size_t count) {
  struct Scored {
    std::size_t distance;
    std::size_t order;
    const KnownName* known;
  };
  const std::vector<KnownName> names = knownNames();
  std::vector<Scored> scored;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t distance = editDistance(name, names[i].name);
    if (closeEnough(name, names[i].name, distance)) {
      scored.push_back({distance, i, &names[i]});
    }
  }
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.order < b.order;
  });
  std::vector<std::string> result;
  std::vector<ParamTarget> taken;
  for (const Scored& s : scored) {
    if (result.size() == count) {
      break;
    }
    const ParamTarget& t = s.known->target;
    const bool seen = std::any_of(taken.begin(), taken.end(), [&](const ParamTarget& other) {
      return other.firstRow == t.firstRow && other.wholeColor == t.wholeColor;
    });
    if (!seen) {
      taken.push_back(t);
      result.push_back(s.known->name);
    }
  }
  return result;
}

NumberStatus parseParamNumber(std::string_view text, bool allowWords, double& value) {
  if (allowWords) {
    const std::string word = lowered(text);
    if (word == "on" || word == "true") {
      value = 1.0;
      return NumberStatus::Ok;
    }
    if (word == "off" || word == "false") {
      value = 0.0;
      return NumberStatus::Ok;
    }
  }
  // strtod in the "C" locale (the tool never changes it): one decimal point
  // whatever the user's locale, underflow as zero.
  const std::string digits(text);
  if (digits.empty() || std::isspace(static_cast<unsigned char>(digits.front()))) {
    return NumberStatus::NotANumber;
  }
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size()) {
    return NumberStatus::NotANumber;
  }
  if (std::isnan(parsed)) {
    return NumberStatus::NotFinite;
  }
  if (std::isinf(parsed)) {
    // "inf" and "infinity" are refused; digits too large for a double
    // (1e400) are a huge finite number, which the plugin clamps like 1e40.
    if (errno != ERANGE) {
      return NumberStatus::NotFinite;
    }
    value = std::copysign(std::numeric_limits<double>::max(), parsed);
    return NumberStatus::Ok;
  }
  value = parsed;
  return NumberStatus::Ok;
}

std::optional<ParamSetting> parseParamSetting(std::string_view text, bool animate,
                                              std::string& error) {
  const char* option = animate ? "--animate" : "--set";
  const char* shape = animate ? "NAME=FROM:TO" : "NAME=VALUE";
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    error = std::string(option) + " needs " + shape + ", got \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  ParamSetting setting;
  setting.name = std::string(text.substr(0, equals));
  const std::optional<ParamTarget> target = findParamTarget(setting.name);
  if (!target) {
    error = "unknown parameter \"" + setting.name + "\"";
    const std::vector<std::string> closest = closestParamNames(setting.name);
    for (std::size_t i = 0; i < closest.size(); ++i) {
      error += (i ? ", " : "; closest: ") + closest[i];
    }
    error += closest.empty() ? "; morvanta-render --list-params shows them all"
                             : " (morvanta-render --list-params shows all)";
    return std::nullopt;
  }
  setting.target = *target;
  const std::string_view value = text.substr(equals + 1);
  if (!animate) {
    if (!parseValues(*target, setting.name, value, setting.from, error)) {
      return std::nullopt;
    }
    setting.to = setting.from;
    return setting;
  }
  const std::vector<std::string_view> ends = split(value, ':');
  if (ends.size() != 2) {
    error = "--animate needs NAME=FROM:TO, got \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  if (!parseValues(*target, setting.name, ends[0], setting.from, error) ||
      !parseValues(*target, setting.name, ends[1], setting.to, error)) {
    return std::nullopt;
  }
  setting.animated = true;
  if (setting.from.size() != setting.to.size()) {
    error = setting.name + ": FROM and TO need the same number of components";
    return std::nullopt;
  }
  return setting;
}

float ParamSetting::valueAt(std::size_t k, long long frame, long long frameCount) const {
  // Past the planned last frame (a video longer than its header said) the
  // value stays at TO.
  const double t =
      frameCount > 1
          ? std::min(1.0, static_cast<double>(frame) / static_cast<double>(frameCount - 1))
          : 0.0;
  // (1 - t) a + t b lands exactly on both ends, unlike a + (b - a) t.
  const double value = (1.0 - t) * from[k] + t * to[k];
  // A value beyond the float range (1e40) reaches the plugin as the largest
  // float of its sign, which the plugin clamps into the parameter's range as
  // it would 1e40; a plain conversion would be undefined.
  const double largest = static_cast<double>(std::numeric_limits<float>::max());
  return static_cast<float>(std::clamp(value, -largest, largest));
}

std::string shortFloat(float value) {
  char text[32];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string numberText(double value) {
  char text[32];
  // The float's shortest form ("0.1", not "0.10000000149011612") for a value
  // the plugin receives as it is; the double's beyond the float range.
  const std::to_chars_result result =
      std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max())
          ? std::to_chars(text, text + sizeof text, static_cast<float>(value))
          : std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string describeRow(const ParamSetting& setting, std::size_t k) {
  if (!setting.target.wholeColor) {
    return setting.name;
  }
  static constexpr const char* COMPONENTS[] = {"red", "green", "blue", "alpha"};
  return setting.name + " (" + COMPONENTS[k] + ")";
}

} // namespace render
