// Numbered pictures, one per frame: "shot_%04d.png" names shot_0001.png,
// shot_0002.png, ... Only a %d or %0Nd conversion (exactly one, in the file's
// name) makes a pattern, and only where no file of that very name exists: a
// name keeps its plain meaning first. "%%" stands for one '%'.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace render {

struct SequencePattern {
  std::string text;   // as given; ffmpeg's image2 reads it the same way
  std::string folder; // up to and with the last separator; empty for none
  std::string prefix; // the file name before the number, "%%" made '%'
  std::string suffix; // the file name after it, likewise
  int digits = 0;     // %0Nd: at least N digits, zeros in front; %d: 0
};

// The most digits a picture's number may have: 18 fit a long long.
inline constexpr std::size_t MAX_INDEX_DIGITS = 18;

// The pattern `path` holds, or nullopt for a plain name (no conversion, two
// of them, or any other use of '%': "%s", "%5d", "100%.png"). A width of more
// than MAX_INDEX_DIGITS ("%0100d") is no pattern either, and is said in
// `error` when given: no name could carry such a number.
std::optional<SequencePattern> parseSequencePattern(const std::string& path,
                                                    std::string* error = nullptr);

// The path of picture `index`: shot_%04d.png, 7 -> shot_0007.png.
std::string sequencePath(const SequencePattern& pattern, long long index);

// The pattern of the hidden names that a run (of process `id`) writes
// `pattern`'s pictures under until its take is complete, beside them with
// their extension: out_%04d.png -> .out_%04d.partial-42.png. Every name
// keeps its picture's number, however long the name, so that no two
// pictures share one: a name that would not fit in NAME_MAX_BYTES (with
// room for a number of MAX_INDEX_DIGITS and an id of TEMPORARY_ID_DIGITS)
// has the part before the number cut at its end. Nullopt when the part
// after the number leaves no room.
std::optional<SequencePattern> temporaryPattern(const SequencePattern& pattern,
                                                const std::string& tag, long id);

// The index whose picture the file name `name` (without its folder) is;
// nullopt when it is not one of the pattern's names ("shot_7.png" is not one
// of shot_%04d.png's; "shot_12345.png" is).
std::optional<long long> sequenceIndexOf(const SequencePattern& pattern, const std::string& name);

// The indexes of the pattern's pictures present in its folder, in order.
std::vector<long long> sequenceIndexesPresent(const SequencePattern& pattern);

// An input's pictures: from the lowest index present (an export numbered from
// 1001 is read as it is), every index after it up to the last present.
struct SequenceFrames {
  long long first = 0;
  long long count = 0;
};

// The frames an INPUT pattern names, or false with one line: no picture at
// all ("no file matches shot_%04d.png in renders/"), or a gap
// ("shot_0007.png is missing between shot_0006.png and shot_0008.png").
bool findSequenceFrames(const SequencePattern& pattern, SequenceFrames& frames, std::string& error);

// Whether `path` names an existing file, which it then means whatever '%'
// it holds: the check before parseSequencePattern for an INPUT.
bool namesExistingFile(const std::string& path);

} // namespace render
