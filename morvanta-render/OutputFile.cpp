#include "morvanta-render/OutputFile.h"

#include "morvanta-render/MediaPath.h"
#include "morvanta-render/os/Platform.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

namespace render {

namespace {

// Removes the temporary files beside `target` left by runs that were killed
// (their process is gone), never another's still being written.
void removeStaleTemporaryFiles(const std::string& target) {
  namespace fs = std::filesystem;
  const std::string dir = parentDirectory(target);
  std::error_code ec;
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

bool samePlace(const std::string& a, const std::string& b) {
  if (sameFile(a, b)) {
    return true;
  }
  std::error_code ec;
  const std::filesystem::path first = std::filesystem::weakly_canonical(linkTarget(a), ec);
  if (ec) {
    return false;
  }
  const std::filesystem::path second = std::filesystem::weakly_canonical(linkTarget(b), ec);
  return !ec && first == second;
}

bool checkDistinctPaths(const std::string& input, const std::string& output,
                        const std::string& faceLog, const std::string& faceTrack,
                        std::string& error) {
  if (sameFile(input, output)) {
    error = "OUTPUT " + output + " is the same file as INPUT " + input + "; choose another OUTPUT";
    return false;
  }
  // A face log written over the footage or the render (the render would be
  // renamed over the log), or a face track read from either.
  for (const auto& [option, path] :
       {std::pair<const char*, const std::string&>{"--face-log", faceLog},
        {"--face-track", faceTrack}}) {
    for (const auto& [role, other] :
         {std::pair<const char*, const std::string&>{"INPUT", input}, {"OUTPUT", output}}) {
      if (!path.empty() && samePlace(path, other)) {
        error = std::string(option) + " " + path + " is the same file as " + role + " " + other +
                "; choose another file";
        return false;
      }
    }
  }
  return true;
}

namespace {

// How the messages about one file to be written name it.
struct WrittenFile {
  std::string given;  // "OUTPUT out.mp4", "--face-log faces.csv"
  std::string writes; // "cannot write out.mp4", "cannot write the face log faces.csv"
  std::string other;  // "OUTPUT", "file": what to choose instead
};

// What is at `path` now, through any symbolic link: the render will replace
// a file (keeping its permissions), write into a device, and refuse
// anything else.
bool checkWritable(const std::string& path, const WrittenFile& names, std::string& error) {
  const PathFacts facts = pathFacts(linkTarget(path));
  if (facts.kind == PathKind::Directory) {
    error = names.given + " is a directory; give a file name to write";
    return false;
  }
  if (facts.kind == PathKind::File && facts.readOnly) {
    error =
        names.writes + ": the file is read-only; make it writable or choose another " + names.other;
    return false;
  }
  const std::string dir = parentDirectory(linkTarget(path));
  std::string reason;
  if (facts.kind != PathKind::Device && !directoryWritable(dir, reason)) {
    error = names.writes + ": directory " + dir + ": " + reason;
    return false;
  }
  return true;
}

} // namespace

bool checkOutputWritable(const std::string& output, std::string& error) {
  return checkWritable(output, {"OUTPUT " + output, "cannot write " + output, "OUTPUT"}, error);
}

bool checkFaceLogWritable(const std::string& log, std::string& error) {
  return checkWritable(log, {"--face-log " + log, "cannot write the face log " + log, "file"},
                       error);
}

bool writeFaceLog(const std::string& path, const std::vector<face::FaceTrackRow>& rows,
                  std::string& error) {
  std::string text = std::string(face::FACE_TRACK_HEADER) + "\n";
  for (const face::FaceTrackRow& row : rows) {
    text += face::faceTrackLine(row.frame, row.rows);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    error = "cannot write the face log " + path;
    return false;
  }
  return true;
}

} // namespace render
