// The files a render writes, made safe to write: the output under a hidden
// temporary name until it is complete, and the checks, made before anything
// is rendered, that the output and the face log can be written and touch
// neither the input nor each other.
#pragma once

#include "face/FaceTrackFile.h"

#include <string>
#include <vector>

namespace render {

// A file written under a hidden temporary name beside its target and renamed
// onto the target once complete; removed on every other way out, so a failed
// or interrupted render never leaves a partial file under the target's name.
// An output that is a symbolic link writes the file it points to: the
// temporary file goes beside that file, and replaces it, not the link. An
// output that is a device or a FIFO (/dev/null) is written directly, under
// the name given, whose extension names the format: there is nothing to
// rename onto it, and nothing partial to leave behind. Temporary files of
// killed runs beside the target are removed when one is made.
class PendingFile {
public:
  explicit PendingFile(const std::string& target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Where the file is written until it is committed.
  const std::string& path() const { return path_; }
  // Moves the finished file onto its target.
  bool commit(std::string& error);

private:
  std::string target_;
  bool direct_;
  std::string path_;
  bool committed_ = false;
};

// Whether writing `a` and `b` would touch the same file, however each is
// spelled, also when neither exists yet: the same file now, or the same
// canonical path once symbolic links (dangling ones too) are followed.
bool samePlace(const std::string& a, const std::string& b);

// The paths of one render, checked against each other before anything is
// read or written: false with one line in `error` (a usage error, exit 2)
// when rendering onto the input would destroy it, or the face log or the
// face track (each may be empty) is the input or the output.
bool checkDistinctPaths(const std::string& input, const std::string& output,
                        const std::string& faceLog, const std::string& faceTrack,
                        std::string& error);

// Whether the output can be written where it is named: a file to replace
// (not read-only), a device, or a new file in a writable folder. False with
// one line in `error` when not.
bool checkOutputWritable(const std::string& output, std::string& error);

// Likewise for the face log, written after the last frame.
bool checkFaceLogWritable(const std::string& log, std::string& error);

// Writes the face log: the header, then the rows given, one line a frame.
bool writeFaceLog(const std::string& path, const std::vector<face::FaceTrackRow>& rows,
                  std::string& error);

} // namespace render
