/*
 * Writes and reads a face track as comma-separated text and looks up the rows that apply to a
 * frame. parseFaceTrack() splits each line with fields(), checks it with the two number parsers
 * and stops at the first bad line. It keeps frames strictly rising, the order FaceTrack::at()
 * needs for its binary search.
 */
#include "face/FaceTrackFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace face {

namespace {

// Dropping '\r' lets files with Windows line endings parse, since getline can leave it on the
// line.
std::string trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.back())) {
    text.pop_back();
  }
  const auto start = std::find_if_not(text.begin(), text.end(), blank);
  return std::string(start, text.end());
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    // Without another comma the count is huge and substr stops at the end of the text; a trailing
    // comma yields an empty last field.
    parts.push_back(trimmed(line.substr(start, comma - start)));
    if (comma == std::string::npos) {
      return parts;
    }
    start = comma + 1;
  }
}

bool parseNumber(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be used, so 0.5x fails; from_chars also accepts inf and nan, which
  // isfinite refuses.
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool parseFrame(const std::string& text, long long& frame) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, frame);
  return ec == std::errc() && ptr == end && frame >= 0;
}

} // namespace

FaceRows rowsFramingFace(const Face& face) {
  return FaceRows{static_cast<float>(face.x), static_cast<float>(face.y),
                  static_cast<float>(FACE_FRAMING * face.height)};
}

std::string faceTrackLine(long long frame, const FaceRows& rows) {
  // Nine significant digits read back as the same float.
  char line[96];
  std::snprintf(line, sizeof line, "%lld,%.9g,%.9g,%.9g\n", frame, static_cast<double>(rows.x),
                static_cast<double>(rows.y), static_cast<double>(rows.size));
  return line;
}

// On failure `rows` may still hold the rows read before the bad line.
bool parseFaceTrack(const std::string& text, std::vector<FaceTrackRow>& rows, std::string& error) {
  rows.clear();
  std::istringstream lines(text);
  bool header = false;
  long long number = 0;
  for (std::string line; std::getline(lines, line);) {
    // Blank lines count too, so the number in an error matches the file.
    ++number;
    line = trimmed(line);
    if (line.empty()) {
      continue;
    }
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!header) {
      if (fields(line) != std::vector<std::string>{"frame", "faceX", "faceY", "faceSize"}) {
        error = where + "the first line must be the header " + FACE_TRACK_HEADER;
        return false;
      }
      header = true;
      continue;
    }
    const std::vector<std::string> parts = fields(line);
    FaceTrackRow row;
    double values[3] = {};
    // The count is tested first, so parts[0] to parts[3] exist when they are read.
    if (parts.size() != 4 || !parseFrame(parts[0], row.frame) ||
        !parseNumber(parts[1], values[0]) || !parseNumber(parts[2], values[1]) ||
        !parseNumber(parts[3], values[2])) {
      error = where + "needs a frame number from 0 and three numbers, like 12,0.5,0.55,0.45";
      return false;
    }
    if (!rows.empty() && row.frame <= rows.back().frame) {
      error = where + "frame " + std::to_string(row.frame) + " comes after frame " +
              std::to_string(rows.back().frame) + "; frames must rise";
      return false;
    }
    row.rows = {static_cast<float>(values[0]), static_cast<float>(values[1]),
                static_cast<float>(values[2])};
    rows.push_back(row);
  }
  if (!header) {
    error = std::string("the file is empty; it needs the header ") + FACE_TRACK_HEADER;
    return false;
  }
  if (rows.empty()) {
    error = "the file has a header but no rows";
    return false;
  }
  return true;
}

// Takes the last row at or before `frame`: with rows at 0 and 10, frame 9 gets the row of 0 and
// frame 10 its own. A frame before the first row gets the first; there must be at least one row.
FaceRows FaceTrack::at(long long frame) const {
  const auto after =
      std::upper_bound(rows_.begin(), rows_.end(), frame,
                       [](long long f, const FaceTrackRow& row) { return f < row.frame; });
  return after == rows_.begin() ? rows_.front().rows : std::prev(after)->rows;
}

} // namespace face
