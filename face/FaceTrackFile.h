// The face rows per frame as a CSV file: what --face-log writes and
// --face-track reads, so that a log edited by hand (or another tracker's
// output in the same columns) drives a render again.
//
//   frame,faceX,faceY,faceSize
//   0,0.441,0.75,0.37
//
// Frames are the input's own, counted from its first frame (0) at its rate,
// whatever part of it a render covers or the rate it runs at; the values
// are in the picture's units, as --set takes them, written with enough
// digits to read back as the same floats.
#pragma once

#include "face/FaceFollower.h"

#include <optional>
#include <string>
#include <vector>

namespace face {

struct FaceRows {
  float x = 0;
  float y = 0;
  float size = 0;
};

// The rows that frame `face`: centred on it, the window showing twice the
// face's height (the face with some hair, neck and air around it). Offline
// and live following both frame a face this way, so they look alike.
inline constexpr double FACE_FRAMING = 2.0;
FaceRows rowsFramingFace(const Face& face);

struct FaceTrackRow {
  long long frame = 0;
  FaceRows rows;
};

inline constexpr const char* FACE_TRACK_HEADER = "frame,faceX,faceY,faceSize";

// One line of the file, with its newline.
std::string faceTrackLine(long long frame, const FaceRows& rows);

// The rows of a file's text: the header, then one row per line with frames
// rising. Blank lines and a CR before each newline are allowed. On failure
// answers false and a one-line reason naming the line.
bool parseFaceTrack(const std::string& text, std::vector<FaceTrackRow>& rows, std::string& error);

// A parsed file, read by frame: a frame between two rows takes the earlier
// row (a row holds until the next), a frame before the first row the first.
class FaceTrack {
public:
  explicit FaceTrack(std::vector<FaceTrackRow> rows) : rows_(std::move(rows)) {}
  FaceRows at(long long frame) const;
  long long firstFrame() const { return rows_.empty() ? -1 : rows_.front().frame; }
  long long lastFrame() const { return rows_.empty() ? -1 : rows_.back().frame; }
  bool empty() const { return rows_.empty(); }

private:
  std::vector<FaceTrackRow> rows_;
};

} // namespace face
