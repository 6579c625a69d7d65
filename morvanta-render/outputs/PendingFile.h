// The output under a hidden temporary name until it is complete, moved onto
// its name only then.
#pragma once

#include <string>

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

} // namespace render
