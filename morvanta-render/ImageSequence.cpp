/*
 * Turns a numbered-picture pattern such as "shot_%04d.png" into its parts, builds and recognises
 * the file names it stands for, and finds which of them a folder holds. Parsing splits the path
 * into folder, prefix, digit width and suffix, and the other functions work from those parts.
 * Building a name and reading a number back mirror each other: a name counts only if building from
 * its number gives that same name. The folder scan rests on this, and the gap check rests on the
 * scan's sorted list without duplicates.
 */
#include "morvanta-render/ImageSequence.h"

#include "morvanta-render/MediaPath.h"
#include "morvanta-render/os/Platform.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace render {

namespace fs = std::filesystem;

// Gives nothing for a path without exactly one number field; `error` is written only when the
// field is well formed but too wide, so a caller can tell a plain path from a bad pattern.
std::optional<SequencePattern> parseSequencePattern(const std::string& path, std::string* error) {
  const std::size_t nameStart = fileNameStart(path);
  SequencePattern pattern;
  pattern.text = path;
  pattern.folder = path.substr(0, nameStart);
  bool found = false;
  // Literal characters go to the prefix until the number field is met, then to the suffix.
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
    // "%d" or "%0Nd" (N a number, its first digit not 0); anything else is
    // no pattern.
    std::size_t j = i + 1;
    std::size_t widthDigits = 0;
    if (j < path.size() && path[j] == '0') {
      ++j;
      const std::size_t from = j;
      while (j < path.size() && path[j] >= '0' && path[j] <= '9') {
        ++j;
      }
      widthDigits = j - from;
      if (widthDigits == 0 || path[from] == '0') {
        return std::nullopt;
      }
    }
    if (j >= path.size() || path[j] != 'd' || found) {
      return std::nullopt;
    }
    // A width is at most what a picture's number can have: zeros beyond it
    // would make names whose number no one could read back.
    if (widthDigits > 2 || (widthDigits > 0 && std::stoi(path.substr(i + 2, widthDigits)) >
                                                   static_cast<int>(MAX_INDEX_DIGITS))) {
      if (error != nullptr) {
        *error = path.substr(i, j + 1 - i) + " in " + path + " asks for " +
                 path.substr(i + 2, widthDigits) + " digits; a picture's number has at most " +
                 std::to_string(MAX_INDEX_DIGITS);
      }
      return std::nullopt;
    }
    found = true;
    pattern.digits = widthDigits == 0 ? 0 : std::stoi(path.substr(i + 2, widthDigits));
    part = &pattern.suffix;
    i = j;
  }
  if (!found) {
    return std::nullopt;
  }
  return pattern;
}

// A width of 0 pads nothing, and a longer number is never cut: with width 4, 7 gives "0007" and
// 12345 stays "12345".
std::string sequencePath(const SequencePattern& pattern, long long index) {
  char number[32];
  std::snprintf(number, sizeof number, "%0*lld", pattern.digits, index);
  return pattern.folder + pattern.prefix + number + pattern.suffix;
}

namespace {

// A pattern's text, '%' in its fixed parts written "%%".
std::string patternText(const SequencePattern& pattern) {
  const auto escaped = [](const std::string& part) {
    std::string text;
    for (const char c : part) {
      text += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return text;
  };
  // The folder is left unescaped because parsing copies it as it stands; only the name is read for
  // '%'.
  return pattern.folder + escaped(pattern.prefix) +
         (pattern.digits > 0 ? "%0" + std::to_string(pattern.digits) + "d" : std::string("%d")) +
         escaped(pattern.suffix);
}

} // namespace

std::optional<SequencePattern> temporaryPattern(const SequencePattern& pattern,
                                                const std::string& tag, long id) {
  const std::size_t dot = pattern.suffix.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : pattern.suffix.substr(dot);
  const std::string afterNumber = pattern.suffix.substr(0, pattern.suffix.size() - ext.size());
  // The bytes the name needs besides prefix and number: the leading dot, the text before the
  // extension, ".", tag, "-", id and extension. The check below keeps the subtraction for `keep`
  // from wrapping.
  const std::size_t fixed =
      1 + afterNumber.size() + 1 + tag.size() + 1 + TEMPORARY_ID_DIGITS + ext.size();
  if (fixed + MAX_INDEX_DIGITS > NAME_MAX_BYTES) {
    return std::nullopt;
  }
  std::size_t keep = std::min(pattern.prefix.size(), NAME_MAX_BYTES - fixed - MAX_INDEX_DIGITS);
  while (keep > 0 && keep < pattern.prefix.size() &&
         (static_cast<unsigned char>(pattern.prefix[keep]) & 0xC0) == 0x80) {
    --keep; // not inside a UTF-8 sequence
  }
  // Built in a string of its own: GCC 12 at -O3 misreads "." + substr, or
  // "." assigned over the copied prefix, as an overlapping copy (-Wrestrict).
  std::string prefix(1, '.');
  prefix.append(pattern.prefix, 0, keep);
  // With tag "part" and id 12, "shot_%04d.png" becomes ".shot_%04d.part-12.png": the width and
  // extension stay, and the text is rebuilt to agree with the new parts.
  SequencePattern temporary = pattern;
  temporary.prefix = std::move(prefix);
  temporary.suffix = afterNumber + "." + tag + "-" + std::to_string(id) + ext;
  temporary.text = patternText(temporary);
  return temporary;
}

std::optional<long long> sequenceIndexOf(const SequencePattern& pattern, const std::string& name) {
  const std::size_t fixed = pattern.prefix.size() + pattern.suffix.size();
  // A name no longer than prefix and suffix together has no digit, and the two could overlap in
  // it.
  if (name.size() <= fixed || name.compare(0, pattern.prefix.size(), pattern.prefix) != 0 ||
      name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) !=
          0) {
    return std::nullopt;
  }
  const std::string digits = name.substr(pattern.prefix.size(), name.size() - fixed);
  // Checked before stoll, which would accept a sign or leading spaces and throws on a number out
  // of range.
  if (digits.size() > MAX_INDEX_DIGITS ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long long index = std::stoll(digits);
  // Only the name the pattern gives that index: its zeros exactly.
  if (sequencePath(pattern, index) != pattern.folder + name) {
    return std::nullopt;
  }
  return index;
}

std::vector<long long> sequenceIndexesPresent(const SequencePattern& pattern) {
  std::vector<long long> indexes;
  std::error_code failed;
  const fs::path folder = pattern.folder.empty() ? fs::path(".") : fs::path(pattern.folder);
  // The error-code forms do not throw on a failed read: a folder that cannot be opened gives an
  // empty list.
  for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    std::error_code notFile;
    if (!it->is_regular_file(notFile)) {
      continue;
    }
    if (const std::optional<long long> index =
            sequenceIndexOf(pattern, it->path().filename().string())) {
      indexes.push_back(*index);
    }
  }
  // A directory is listed in no set order, and the gap check compares neighbours.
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
  // Only the first gap is reported: 1, 2, 5 names 3 to 4 as missing between 2 and 5.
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
  frames.count = static_cast<long long>(present.size());
  return true;
}

bool namesExistingFile(const std::string& path) {
  return pathFacts(path).kind == PathKind::File;
}

} // namespace render
