/*
 * Chooses where the output is written, then either moves it onto its target or deletes it on
 * destruction. The caller writes to path() and completes the file before commit, and committed_
 * tells the destructor which way it ended.
 */
#include "morvanta-render/outputs/PendingFile.h"

#include "morvanta-render/media/MediaPath.h"
#include "morvanta-render/os/Platform.h"

#include <cstdio>
#include <filesystem>

namespace render {

namespace {

// Removes the temporary files beside `target` left by runs that were killed
// (their process is gone), never another's still being written.
void removeStaleTemporaryFiles(const std::string& target) {
  namespace fs = std::filesystem;
  const std::string dir = parentDirectory(target);
  std::error_code ec;
  // With the error code, a folder that cannot be listed ends the sweep instead of throwing.
  for (fs::directory_iterator it(fs::path(dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const long owner = temporaryFileOwner(name, target);
    if (owner != 0 && owner != processId() && !processRunning(owner)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

} // namespace

// The initialisers rely on the declaration order target_, direct_, path_, since each uses the ones
// before it.
PendingFile::PendingFile(const std::string& target)
    : target_(linkTarget(target)), direct_(pathFacts(target_).kind == PathKind::Device),
      path_(direct_ ? target : temporaryPathBeside(target_, "partial", processId())) {
  if (!direct_) {
    removeStaleTemporaryFiles(target_);
  }
}

PendingFile::~PendingFile() {
  if (!committed_ && !direct_) {
    std::remove(path_.c_str());
  }
}

bool PendingFile::commit(std::string& error) {
  std::string reason;
  if (!direct_ && !replaceFile(path_, target_, reason)) {
    error = "cannot move the finished file onto " + target_ + ": " + reason;
    return false;
  }
  committed_ = true;
  return true;
}

} // namespace render
