/*
 * Turns a run of frames into numbered pictures that replace an earlier take in one go at the end.
 * checkSequenceOutput() looks for obstacles in the folder up front; the writer then renders each
 * frame to a temporary file and keeps its path in a list. finish() moves the listed files to their
 * final names and clears out what the old take left over. The list is the only record of what is
 * still to be moved or cleaned up.
 */
#include "morvanta-render/SequenceWriter.h"

#include "morvanta-render/MediaPath.h"
#include "morvanta-render/OutputFormat.h"
#include "morvanta-render/os/Platform.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace render {

bool writesSequence(const std::string& path) {
  OutputFormat format;
  std::string ignored;
  // `format` is read only once the call has succeeded; the message is dropped because a failure
  // simply means "no".
  return resolveOutputFormat(path, "", format, ignored) && format.sequence;
}

bool checkSequenceOutput(const SequencePattern& pattern, std::string& error) {
  const std::string folder = pattern.folder.empty() ? std::string(".") : pattern.folder;
  std::string reason;
  if (!directoryWritable(folder, reason)) {
    error = "cannot write " + pattern.text + ": directory " + folder + ": " + reason;
    return false;
  }
  std::error_code failed;
  for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end;
       it.increment(failed)) {
    const std::string name = it->path().filename().string();
    // Each index of the pattern counts, not just those this run will write, since finish() also
    // removes pictures outside its range. Other names cannot block the run.
    if (!sequenceIndexOf(pattern, name)) {
      continue;
    }
    // Joined without a separator, so a folder that is not empty has to end in its own.
    const std::string path = pattern.folder + name;
    const PathFacts facts = pathFacts(path);
    if (facts.kind == PathKind::Directory) {
      error = "OUTPUT " + pattern.text + " names " + path +
              ", which is a directory; move it or choose another OUTPUT";
      return false;
    }
    if (facts.kind == PathKind::File && facts.readOnly) {
      error = "cannot replace " + path +
              " of the earlier take: the file is read-only; make it writable or choose another "
              "OUTPUT";
      return false;
    }
  }
  return true;
}

namespace {

// Entry i of temporaries_ belongs to picture firstIndex_ + i, so frames must arrive in order. One
// instance serves one run: writeFrame() for each frame, then finish().
class SequenceWriter : public OutputWriter {
public:
  SequenceWriter(SequencePattern pattern, long long firstIndex, EncoderSettings settings,
                 bool straightAlpha, long id)
      : pattern_(std::move(pattern)), firstIndex_(firstIndex), settings_(std::move(settings)),
        straightAlpha_(straightAlpha), id_(id) {
    // Reads the member, because the parameter `pattern` has already been moved from.
    const std::string ext = extensionOf(pattern_.text);
    png_ = ext == ".png";
    // ffmpeg's image writer for the rest, one picture a file.
    settings_.kind = png_ ? MediaKind::Png : MediaKind::Still;
  }
  // Covers a run that stops before finish(); after a successful one the list is empty and nothing
  // is removed.
  ~SequenceWriter() override { removeTemporaries(); }
  // A copy would hold the same paths and delete the other's pictures when destroyed.
  SequenceWriter(const SequenceWriter&) = delete;
  SequenceWriter& operator=(const SequenceWriter&) = delete;

  bool open(std::string&) override { return true; }

  bool writeFrame(host::Rgba8Image& frame, std::string& error) override {
    // The list's size before the push is the frame number: with firstIndex_ 10, the third frame
    // finds two entries and becomes picture 12.
    const long long index = firstIndex_ + static_cast<long long>(temporaries_.size());
    const std::string target = sequencePath(pattern_, index);
    // Listed before it is written, so that a picture left half written by
    // a failure is removed with the others.
    temporaries_.push_back(temporaryPathBeside(target, "partial", id_));
    return writeStill(frame, temporaries_.back(), settings_, straightAlpha_, png_, error);
  }

  bool finish(std::string& error) override {
    const long long first = firstIndex_;
    const long long end = first + static_cast<long long>(temporaries_.size());
    // Every place must take a file before any is moved: a folder of a
    // picture's name would otherwise stop the move halfway, with part of the
    // new sequence in place beside the old one's rest.
    for (long long index = first; index < end; ++index) {
      const std::string target = sequencePath(pattern_, index);
      const PathKind kind = pathFacts(target).kind;
      if (kind != PathKind::Missing && kind != PathKind::File) {
        error = "cannot write " + target + ": something other than a file is there";
        removeTemporaries();
        return false;
      }
    }
    for (std::size_t i = 0; i < temporaries_.size(); ++i) {
      const std::string target = sequencePath(pattern_, first + static_cast<long long>(i));
      std::string reason;
      if (!replaceFile(temporaries_[i], target, reason)) {
        error = "cannot move the finished picture onto " + target + ": " + reason;
        removeTemporaries();
        return false;
      }
      // An emptied entry keeps its place, so indexes still match, and removeTemporaries() passes
      // over it if a later move fails.
      temporaries_[i].clear();
    }
    temporaries_.clear();
    // The earlier take's pictures outside the new range.
    for (const long long index : sequenceIndexesPresent(pattern_)) {
      if (index < first || index >= end) {
        std::remove(sequencePath(pattern_, index).c_str());
      }
    }
    return true;
  }

private:
  void removeTemporaries() {
    for (const std::string& path : temporaries_) {
      if (!path.empty()) {
        std::remove(path.c_str());
      }
    }
    temporaries_.clear();
  }

  SequencePattern pattern_;
  long long firstIndex_;
  EncoderSettings settings_;
  bool straightAlpha_;
  long id_;
  bool png_ = false;
  std::vector<std::string> temporaries_; // this run's, in frame order; moved ones empty
};

} // namespace

std::unique_ptr<OutputWriter> makeSequenceWriter(const SequencePattern& pattern,
                                                 long long firstIndex,
                                                 const EncoderSettings& settings,
                                                 bool straightAlpha, long id) {
  return std::make_unique<SequenceWriter>(pattern, firstIndex, settings, straightAlpha, id);
}

} // namespace render
