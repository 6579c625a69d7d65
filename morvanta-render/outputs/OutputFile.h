// The files a render writes, made safe to write: the checks, made before
// anything is rendered, that the output and the face log can be written and
// touch neither the input nor each other, and the face log itself. (The
// output goes under a hidden temporary name until it is complete:
// PendingFile.h.)
#pragma once

#include "face/FaceTrackFile.h"
#include "morvanta-render/media/ImageSequence.h"

#include <string>
#include <vector>

namespace render {

// Whether writing `a` and `b` would touch the same file, however each is
// spelled, also when neither exists yet: the same file now, or the same
// canonical path once symbolic links (dangling ones too) are followed.
bool samePlace(const std::string& a, const std::string& b);

// What one render reads and what it writes or removes, as the check below
// takes them: INPUT (a file, or a pattern and the pictures it names) and the
// face track are read; OUTPUT (a file, or a pattern and the pictures of the
// take) and the face log are written. The face paths may be empty.
struct RenderFiles {
  std::string input;
  const SequencePattern* inputPattern = nullptr;
  std::vector<std::string> inputPictures; // when INPUT is a pattern
  std::string faceTrack;
  std::string output;
  const SequencePattern* outputPattern = nullptr;
  long long outputFirst = 1; // a pattern OUTPUT's take: at most `outputCount`
  long long outputCount = 0; // pictures from `outputFirst`
  std::string faceLog;
};

// The one check, made before anything is written or removed, that the render
// leaves what it reads as it is, and writes no file twice: false with one
// line in `error` (a usage error, exit 2) when anything OUTPUT or the face log
// writes or removes (the file, the pattern's pictures, the earlier take's,
// the take's record, their temporary files) is a file INPUT or the face
// track reads (its file, any picture its pattern names), however each path
// is spelled (relative, "..", symbolic or hard links), or when the face log
// is OUTPUT, or the face track is INPUT or OUTPUT.
bool checkRenderFiles(const RenderFiles& files, std::string& error);

// Whether the output can be written where it is named: a file to replace
// (not read-only), a device, or a new file in a writable folder. False with
// one line in `error` when not.
bool checkOutputWritable(const std::string& output, std::string& error);

// Likewise for the face log, written after the last frame.
bool checkFaceLogWritable(const std::string& log, std::string& error);

// Writes the face log: the header, then the rows given, one line a frame;
// under a temporary name until it is complete, like OUTPUT.
bool writeFaceLog(const std::string& path, const std::vector<face::FaceTrackRow>& rows,
                  std::string& error);

} // namespace render
