/*
 * Splits a numbered file name around its conversion, then maps between indexes and names in both
 * directions. The name-to-index direction leans on the other: it rebuilds the name from the parsed
 * index and compares. A folder listing filtered that way and sorted gives the indexes present, and
 * the frame search accepts them only as one unbroken run. No state is kept between calls; the
 * parsed pattern carries everything.
 */
#include "morvanta-render/ImageSequence.h"

#include "morvanta-render/os/Platform.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace render {

namespace fs = std::filesystem;

namespace {

// Largest index a name may carry: 18 digits fit a long long.
constexpr std::size_t MAX_INDEX_DIGITS = 18;

} // namespace

std::optional<SequencePattern> parseSequencePattern(const std::string& path) {
  const std::size_t nameStart = fileNameStart(path);
  SequencePattern pattern;
  pattern.text = path;
  pattern.folder = path.substr(0, nameStart);
  bool found = false;
  // Literal characters go to the prefix until the conversion is met, then to the suffix. The scan
  // starts at the file name, so a '%' in the folder is kept untouched.
  std::string* part = &pattern.prefix;
  for (std::size_t i = nameStart; i < path.size(); ++i) {
    if (path[i] != '%') {
      *part += path[i];
      continue;
    }
    if (i + 1 < path.size() && path[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    // "%d" or "%0Nd" (N one or two digits, the first not 0); anything else
    // is no pattern.
    std::size_t j = i + 1;
    int digits = 0;
    if (j < path.size() && path[j] == '0') {
      ++j;
      const std::size_t from = j;
      while (j < path.size() && j - from < 2 && path[j] >= '0' && path[j] <= '9') {
        digits = digits * 10 + (path[j] - '0');
        ++j;
      }
      // Refuses "%0d" and "%00d"; "%012d" gives 12, while "%0123d" stops after two digits and
      // fails the 'd' test below.
      if (j == from || path[from] == '0') {
        return std::nullopt;
      }
    }
    if (j >= path.size() || path[j] != 'd' || found) {
      return std::nullopt;
    }
    found = true;
    pattern.digits = digits;
    part = &pattern.suffix;
    i = j;
  }
  if (!found) {
    return std::nullopt;
  }
  return pattern;
}

std::string sequencePath(const SequencePattern& pattern, long long index) {
  char number[32];
  std::snprintf(number, sizeof number, "%0*lld", pattern.digits, index);
  return pattern.folder + pattern.prefix + number + pattern.suffix;
}

std::optional<long long> sequenceIndexOf(const SequencePattern& pattern, const std::string& name) {
  const std::size_t fixed = pattern.prefix.size() + pattern.suffix.size();
  // The length test comes first: it leaves at least one character for the number and keeps the
  // subtraction below from wrapping. With prefix "a1" and suffix "1.png", "a1.png" would otherwise
  // match both ends with a shared '1'.
  if (name.size() <= fixed || name.compare(0, pattern.prefix.size(), pattern.prefix) != 0 ||
      name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) !=
          0) {
    return std::nullopt;
  }
  const std::string digits = name.substr(pattern.prefix.size(), name.size() - fixed);
  if (digits.size() > MAX_INDEX_DIGITS ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long long index = std::stoll(digits);
  // Only the name the pattern gives that index: its zeros exactly.
  if (sequencePath(pattern, index) != pattern.folder + name) {
    // Under %d, "shot_007.png" parses to 7 but rebuilds as "shot_7.png", so it is refused; two
    // names cannot both claim one index.
    return std::nullopt;
  }
  return index;
}

std::vector<long long> sequenceIndexesPresent(const SequencePattern& pattern) {
  std::vector<long long> indexes;
  std::error_code failed;
  const fs::path folder = pattern.folder.empty() ? fs::path(".") : fs::path(pattern.folder);
  for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    // An error of its own, so that an entry whose type cannot be read is skipped without ending
    // the listing.
    std::error_code notFile;
    if (!it->is_regular_file(notFile)) {
      continue;
    }
    if (const std::optional<long long> index =
            sequenceIndexOf(pattern, it->path().filename().string())) {
      indexes.push_back(*index);
    }
  }
  // Directory order is unspecified, and findSequenceFrames compares neighbours.
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

bool findSequenceFrames(const SequencePattern& pattern, SequenceFrames& frames,
                        std::string& error) {
  const std::vector<long long> present = sequenceIndexesPresent(pattern);
  if (present.empty()) {
    const std::string name = pattern.text.substr(pattern.folder.size());
    error = "no file matches " + name + " in " +
            (pattern.folder.empty() ? std::string("the current folder") : pattern.folder);
    return false;
  }
  // Only the first gap is reported, and `frames` stays unset: 6 then 10 reads as 7 to 9 missing.
  for (std::size_t i = 1; i < present.size(); ++i) {
    if (present[i] != present[i - 1] + 1) {
      const auto name = [&](long long index) {
        return sequencePath(pattern, index).substr(pattern.folder.size());
      };
      const long long missing = present[i - 1] + 1;
      const long long lastMissing = present[i] - 1;
      error =
          name(missing) +
          (lastMissing == missing ? " is missing" : " to " + name(lastMissing) + " are missing") +
          " between " + name(present[i - 1]) + " and " + name(present[i]);
      return false;
    }
  }
  frames.first = present.front();
  // With gaps ruled out, the size is also last - first + 1: 1001 to 1003 gives 3.
  frames.count = static_cast<long long>(present.size());
  return true;
}

bool namesExistingFile(const std::string& path) {
  return pathFacts(path).kind == PathKind::File;
}

} // namespace render
