#include "morvanta-render/outputs/SequenceWriter.h"

#include "morvanta-render/media/FfmpegCommon.h"
#include "morvanta-render/media/MediaPath.h"
#include "morvanta-render/media/OutputFormat.h"
#include "morvanta-render/os/Platform.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace render {

namespace {

// The first line of a take's record, which tells it from any other file.
constexpr const char* TAKE_RECORD_HEADER = "morvanta-render take";

// The pattern's file name, as a record names it: the folder may be spelled
// another way by the next take.
std::string patternName(const SequencePattern& pattern) {
  return pattern.text.substr(pattern.folder.size());
}

// The range [first, first + count) that the record beside `pattern` holds,
// or false without one of this pattern.
bool readTakeRecord(const SequencePattern& pattern, long long& first, long long& count) {
  std::ifstream in(takeRecordPath(pattern), std::ios::binary);
  std::string header;
  std::string patternLine;
  std::string picturesLine;
  if (!std::getline(in, header) || header != TAKE_RECORD_HEADER || !std::getline(in, patternLine) ||
      patternLine != "pattern " + patternName(pattern) || !std::getline(in, picturesLine)) {
    return false;
  }
  std::istringstream numbers(picturesLine);
  std::string word;
  std::string rest;
  return numbers >> word >> first >> count && word == "pictures" && !(numbers >> rest) &&
         first >= 0 && count >= 0;
}

} // namespace

std::string takeRecordPath(const SequencePattern& pattern) {
  // Cut at the end like a temporary name, should the pattern's name leave no
  // room for the dots and ".take": the record names its pattern inside.
  // Built piece by piece: GCC 12 at -O3 misreads "." + a temporary as an
  // overlapping copy (-Wrestrict).
  std::string name = ".";
  name += patternName(pattern);
  const std::string tail = ".take";
  if (name.size() + tail.size() > NAME_MAX_BYTES) {
    std::size_t keep = NAME_MAX_BYTES - tail.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
      --keep;
    }
    name.resize(keep);
  }
  return pattern.folder + name + tail;
}

std::vector<long long> earlierTakePictures(const SequencePattern& pattern) {
  long long first = 0;
  long long count = 0;
  std::vector<long long> pictures;
  if (!readTakeRecord(pattern, first, count)) {
    return pictures;
  }
  // What is there, not the whole range: a record is only read, and a range
  // of any size is looked up in one listing of the folder.
  for (const long long index : sequenceIndexesPresent(pattern)) {
    if (index >= first && index - first < count) {
      pictures.push_back(index);
    }
  }
  return pictures;
}

bool checkSequenceOutput(const SequencePattern& pattern, long long first, long long count,
                         std::string& error) {
  const std::string folder = pattern.folder.empty() ? std::string(".") : pattern.folder;
  std::string reason;
  if (!directoryWritable(folder, reason)) {
    error = "cannot write " + pattern.text + ": directory " + folder + ": " + reason;
    return false;
  }
  if (!temporaryPattern(pattern, "partial", processId())) {
    error = "OUTPUT " + pattern.text +
            " is too long a name: its pictures' temporary names would not fit in " +
            std::to_string(NAME_MAX_BYTES) + " bytes; choose a shorter OUTPUT";
    return false;
  }
  // The pictures' own names, the last the longest: one past a file name's
  // bytes would fail only once every frame is rendered, when it is moved
  // into place.
  const long long last = count > 0 && count - 1 <= LLONG_MAX - first ? first + count - 1 : first;
  const std::string lastName =
      std::filesystem::path(sequencePath(pattern, last)).filename().string();
  if (lastName.size() > NAME_MAX_BYTES) {
    error = "OUTPUT " + pattern.text + " is too long a name: its picture " + lastName + " has ";
    error += std::to_string(lastName.size());
    error += " bytes, more than the ";
    error += std::to_string(NAME_MAX_BYTES);
    error += " a file name may have; choose a shorter OUTPUT";
    return false;
  }
  const std::vector<long long> earlier = earlierTakePictures(pattern);
  std::error_code failed;
  for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end;
       it.increment(failed)) {
    const std::optional<long long> index = sequenceIndexOf(pattern, it->path().filename().string());
    if (!index) {
      continue;
    }
    const bool written = *index >= first && *index - first < count;
    if (!written && !std::binary_search(earlier.begin(), earlier.end(), *index)) {
      continue; // neither replaced nor removed
    }
    const std::string path = sequencePath(pattern, *index);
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

class SequenceWriter : public OutputWriter {
public:
  SequenceWriter(SequencePattern pattern, long long firstIndex, EncoderSettings settings,
                 bool straightAlpha, long id)
      : pattern_(std::move(pattern)), temporaryPattern_(temporaryPattern(pattern_, "partial", id)),
        firstIndex_(firstIndex), settings_(std::move(settings)), straightAlpha_(straightAlpha),
        png_(settings_.kind == MediaKind::Png),
        recordTemporary_(temporaryPathBeside(takeRecordPath(pattern_), "partial", id)) {}
  ~SequenceWriter() override { removeTemporaries(); }
  SequenceWriter(const SequenceWriter&) = delete;
  SequenceWriter& operator=(const SequenceWriter&) = delete;

  bool open(std::string& error) override {
    if (!temporaryPattern_) {
      error = "the temporary names of " + pattern_.text + "'s pictures would be too long";
      return false;
    }
    return true;
  }

  bool writeFrame(host::Rgba8Image& frame, std::string& error) override {
    const long long index = firstIndex_ + static_cast<long long>(temporaries_.size());
    // Listed before it is written, so that a picture left half written by
    // a failure is removed with the others.
    temporaries_.push_back(sequencePath(*temporaryPattern_, index));
    if (!writeStill(frame, temporaries_.back(), settings_, straightAlpha_, png_, error)) {
      // The picture's temporary name says nothing to the user.
      error = replaceAll(error, temporaries_.back(), sequencePath(pattern_, index));
      return false;
    }
    return true;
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
    // The new take's record is written before any picture moves, so that a
    // failure to write it leaves the folder as it was.
    {
      std::ofstream record(recordTemporary_, std::ios::binary | std::ios::trunc);
      record << TAKE_RECORD_HEADER << "\npattern " << patternName(pattern_) << "\npictures "
             << first << " " << (end - first) << "\n";
      record.close();
      if (!record) {
        error = "cannot write the take's record " + recordTemporary_;
        removeTemporaries();
        return false;
      }
    }
    return true;
  }

  bool commit(std::string& error) override {
    // Said as a failure to write the pattern: its pictures were complete.
    if (!moveIntoPlace(error)) {
      error = "cannot write " + pattern_.text + ": " + error;
      return false;
    }
    return true;
  }

private:
  bool moveIntoPlace(std::string& error) {
    const long long first = firstIndex_;
    const long long end = first + static_cast<long long>(temporaries_.size());
    const std::vector<long long> earlier = earlierTakePictures(pattern_);
    for (std::size_t i = 0; i < temporaries_.size(); ++i) {
      const std::string target = sequencePath(pattern_, first + static_cast<long long>(i));
      std::string reason;
      if (!replaceFile(temporaries_[i], target, reason)) {
        error = "cannot move the finished picture onto " + target + ": " + reason;
        removeTemporaries();
        return false;
      }
      temporaries_[i].clear();
    }
    temporaries_.clear();
    // The earlier take's pictures outside the new range.
    for (const long long index : earlier) {
      if (index < first || index >= end) {
        std::remove(sequencePath(pattern_, index).c_str());
      }
    }
    std::string reason;
    if (!replaceFile(recordTemporary_, takeRecordPath(pattern_), reason)) {
      error = "cannot record the take in " + takeRecordPath(pattern_) + ": " + reason +
              "; a later take will not replace these pictures";
      std::remove(recordTemporary_.c_str());
      return false;
    }
    return true;
  }

  void removeTemporaries() {
    for (const std::string& path : temporaries_) {
      if (!path.empty()) {
        std::remove(path.c_str());
      }
    }
    temporaries_.clear();
    std::remove(recordTemporary_.c_str());
  }

  SequencePattern pattern_;
  std::optional<SequencePattern> temporaryPattern_;
  long long firstIndex_;
  EncoderSettings settings_; // a still's, of the plan's kind (a JPEG keeps its quality)
  bool straightAlpha_;
  bool png_;
  std::string recordTemporary_;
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
