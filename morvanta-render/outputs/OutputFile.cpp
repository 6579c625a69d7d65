#include "morvanta-render/outputs/OutputFile.h"

#include "morvanta-render/media/MediaPath.h"
#include "morvanta-render/os/Platform.h"
#include "morvanta-render/outputs/PendingFile.h"
#include "morvanta-render/outputs/SequenceWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

namespace render {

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

namespace {

// One side of the check: what a render reads, or what it writes or removes.
struct Side {
  std::string role; // "INPUT", "OUTPUT", "--face-log", "--face-track"
  std::string path; // as given
  const SequencePattern* pattern = nullptr;
  std::vector<std::string> files; // what it reads: the file, or a pattern's pictures
  long long first = 0;            // a pattern OUTPUT's take
  long long count = 0;
};

std::string nameOf(const std::string& path) {
  return path.substr(fileNameStart(path));
}

// The folder of `path`, spelled as a path to it ("." for a bare name).
std::string folderOf(const std::string& path) {
  const std::size_t start = fileNameStart(path);
  return start == 0 ? std::string(".") : path.substr(0, start);
}

bool sameFolder(const std::string& a, const std::string& b) {
  return a == b || samePlace(a, b);
}

// The folder a writer's files land in.
std::string writtenFolder(const Side& writer) {
  return writer.pattern ? folderOf(writer.pattern->folder + "x")
                        : folderOf(linkTarget(writer.path));
}

// What `writer` does to the file called `name` in its folder, as the
// message says it ("names", ...), or empty when it leaves it alone.
std::string howWritten(const Side& writer, const std::string& name) {
  if (!writer.pattern) {
    const std::string target = linkTarget(writer.path);
    if (name == nameOf(target)) {
      return "is";
    }
    // Its temporary files, and those of killed runs it removes.
    return temporaryFileOwner(name, target) != 0 ? "takes for its temporary files the name of"
                                                 : std::string();
  }
  const SequencePattern& pattern = *writer.pattern;
  if (sequenceIndexOf(pattern, name)) {
    return "names";
  }
  const std::optional<SequencePattern> temporary =
      temporaryPattern(pattern, "partial", processId());
  const std::string record = takeRecordPath(pattern);
  if ((temporary && sequenceIndexOf(*temporary, name)) ||
      temporaryFileOwner(name, sequencePath(pattern, writer.first)) != 0 ||
      temporaryFileOwner(name, record) != 0) {
    return "takes for its temporary files the name of";
  }
  return name == nameOf(record) ? "records its takes in" : std::string();
}

// The files `writer` writes or removes that are there now: what a hard or
// symbolic link elsewhere may be.
std::vector<std::string> existingWritten(const Side& writer) {
  if (!writer.pattern) {
    return {writer.path};
  }
  std::vector<std::string> files;
  for (const long long index : sequenceIndexesPresent(*writer.pattern)) {
    files.push_back(sequencePath(*writer.pattern, index));
  }
  files.push_back(takeRecordPath(*writer.pattern));
  return files;
}

// How the message names file `file` of `reader`.
std::string readName(const Side& reader, const std::string& file) {
  return reader.pattern ? file + ", a picture of " + reader.role + " " + reader.path
                        : reader.role + " " + reader.path;
}

// Whether `writer` touches anything `reader` reads; false with the message,
// which ends by asking for another `choose` (the reader's path when
// `changeReader`, which that message then names first).
bool apart(const Side& reader, const Side& writer, const std::string& choose, bool changeReader,
           std::string& error) {
  const std::string writerName = writer.role + " " + writer.path;
  const std::string readerName = reader.role + " " + reader.path;
  const std::string ask = "; choose another " + choose;
  if (!reader.pattern && !writer.pattern && samePlace(reader.path, writer.path)) {
    error = changeReader ? readerName + " is the same file as " + writerName + ask
                         : writerName + " is the same file as " + readerName + ask;
    return false;
  }
  // By name: a file of the writer's folder that it writes, names or removes.
  const std::string folder = writtenFolder(writer);
  std::map<std::string, bool> inFolder; // a pattern's pictures share one folder
  for (const std::string& file : reader.files) {
    for (const std::string& spelled : {file, linkTarget(file)}) {
      const std::string from = folderOf(spelled);
      auto known = inFolder.find(from);
      if (known == inFolder.end()) {
        known = inFolder.emplace(from, sameFolder(from, folder)).first;
      }
      if (!known->second) {
        continue;
      }
      const std::string how = howWritten(writer, nameOf(spelled));
      if (!how.empty()) {
        error = writerName + " " + (how == "is" ? "is the same file as" : how) + " " +
                readName(reader, file) + ask;
        return false;
      }
    }
  }
  // By identity: one file under two names, a hard link or a symbolic one.
  std::map<std::string, std::string> written;
  for (const std::string& file : existingWritten(writer)) {
    if (std::string key = fileIdentityKey(file); !key.empty()) {
      written.emplace(std::move(key), file);
    }
  }
  for (const std::string& file : reader.files) {
    const auto found = written.find(fileIdentityKey(file));
    if (found != written.end()) {
      error = writerName + (writer.pattern ? " names " + found->second + ", which" : "") +
              " is the same file as " + readName(reader, file) + ask;
      return false;
    }
  }
  // A reader's pattern that names what the writer writes: the render would
  // add to the pictures it reads.
  if (reader.pattern && sameFolder(folderOf(reader.pattern->folder + "x"), folder)) {
    const SequencePattern& read = *reader.pattern;
    if (!writer.pattern) {
      if (sequenceIndexOf(read, nameOf(linkTarget(writer.path)))) {
        error = reader.role + " " + reader.path + " names " + writerName + ask;
        return false;
      }
    } else {
      // Only a pattern whose fixed parts agree with the writer's can name one
      // of its pictures; only then are they looked at one by one.
      const SequencePattern& wrote = *writer.pattern;
      const auto agrees = [](const std::string& a, const std::string& b, bool atStart) {
        const std::size_t n = std::min(a.size(), b.size());
        return atStart ? a.compare(0, n, b, 0, n) == 0
                       : a.compare(a.size() - n, n, b, b.size() - n, n) == 0;
      };
      if (agrees(read.prefix, wrote.prefix, true) && agrees(read.suffix, wrote.suffix, false)) {
        for (long long index = writer.first; index - writer.first < writer.count; ++index) {
          const std::string picture = sequencePath(wrote, index);
          if (sequenceIndexOf(read, nameOf(picture))) {
            error = writerName + " names " + nameOf(picture) + ", which " + reader.role + " " +
                    reader.path + " names too" + ask;
            return false;
          }
        }
      }
    }
  }
  return true;
}

Side fileSide(const std::string& role, const std::string& path) {
  Side side;
  side.role = role;
  side.path = path;
  side.files = {path};
  return side;
}

} // namespace

bool checkRenderFiles(const RenderFiles& files, std::string& error) {
  Side input = fileSide("INPUT", files.input);
  if (files.inputPattern) {
    input.pattern = files.inputPattern;
    input.files = files.inputPictures;
  }
  Side output = fileSide("OUTPUT", files.output);
  output.pattern = files.outputPattern;
  output.first = files.outputFirst;
  output.count = files.outputCount;
  const Side faceLog = fileSide("--face-log", files.faceLog);
  const Side faceTrack = fileSide("--face-track", files.faceTrack);
  if (!apart(input, output, "OUTPUT", false, error)) {
    return false;
  }
  if (!files.faceLog.empty() && (!apart(input, faceLog, "file", false, error) ||
                                 !apart(faceLog, output, "file", true, error))) {
    return false;
  }
  if (!files.faceTrack.empty()) {
    // Read as a track, the footage or the render is no track at all.
    if (!files.inputPattern && samePlace(files.faceTrack, files.input)) {
      error = "--face-track " + files.faceTrack + " is the same file as INPUT " + files.input +
              "; choose another file";
      return false;
    }
    if (!apart(faceTrack, output, "file", true, error) ||
        (!files.faceLog.empty() && !apart(faceTrack, faceLog, "file", false, error))) {
      return false;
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
  // Under a temporary name until complete, as OUTPUT is: a write that fails
  // (a full disk) leaves an earlier log of that name as it was.
  PendingFile pending(path);
  std::ofstream out(pending.path(), std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    error = "cannot write the face log " + path;
    return false;
  }
  return pending.commit(error);
}

} // namespace render
