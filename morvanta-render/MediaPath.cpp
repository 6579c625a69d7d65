#include "morvanta-render/MediaPath.h"

#include "morvanta-render/os/Platform.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace render {

namespace {

// Position of the extension's dot, or npos. A leading dot (".profile") marks
// a hidden file, not an extension.
std::size_t extensionDot(const std::string& path) {
  const std::size_t start = fileNameStart(path);
  const std::size_t dot = path.find_last_of('.');
  return dot == std::string::npos || dot <= start ? std::string::npos : dot;
}

} // namespace

std::string extensionOf(const std::string& path) {
  const std::size_t dot = extensionDot(path);
  std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
  for (char& c : ext) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return ext;
}

MediaKind mediaKindOf(const std::string& path) {
  const std::string ext = extensionOf(path);
  if (ext == ".png") {
    return MediaKind::Png;
  }
  if (ext == ".jpg" || ext == ".jpeg") {
    return MediaKind::Jpeg;
  }
  if (ext == ".tif" || ext == ".tiff" || ext == ".bmp" || ext == ".webp") {
    return MediaKind::Still;
  }
  return MediaKind::Video;
}

bool isStill(MediaKind kind) {
  return kind != MediaKind::Video;
}

std::string temporaryPathBeside(const std::string& target, const std::string& tag, long id) {
  const std::size_t start = fileNameStart(target);
  const std::size_t dot = extensionDot(target);
  const std::string dir = target.substr(0, start);
  std::string stem =
      target.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
  const std::string ext = dot == std::string::npos ? std::string() : target.substr(dot);
  // A file name holds at most 255 bytes on the systems the tool runs on: a
  // target's name that fits, with the dots, tag and id added, may not. Its
  // stem is cut (at a character's start) to leave room for the longest id,
  // so that the name depends on the target alone, not on the id's length.
  const std::size_t added = 2 + tag.size() + 1 + TEMPORARY_ID_DIGITS + ext.size();
  if (added + stem.size() > NAME_MAX_BYTES) {
    std::size_t keep = added < NAME_MAX_BYTES ? NAME_MAX_BYTES - added : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) {
      --keep; // not inside a UTF-8 sequence
    }
    stem.resize(keep);
  }
  return dir + "." + stem + "." + tag + "-" + std::to_string(id) + ext;
}

long temporaryFileOwner(const std::string& fileName, const std::string& target) {
  const std::size_t dirEnd = fileNameStart(target);
  for (const std::string tag : {"partial", "check"}) {
    // Around the id (where the names for ids 0 and 1 differ): ".stem.tag-"
    // and the extension.
    const std::string pattern = temporaryPathBeside(target, tag, 0).substr(dirEnd);
    const std::string other = temporaryPathBeside(target, tag, 1).substr(dirEnd);
    const std::size_t idAt = static_cast<std::size_t>(
        std::mismatch(pattern.begin(), pattern.end(), other.begin()).first - pattern.begin());
    const std::string head = pattern.substr(0, idAt);
    const std::string tail = pattern.substr(idAt + 1);
    if (fileName.size() <= head.size() + tail.size() ||
        fileName.compare(0, head.size(), head) != 0 ||
        fileName.compare(fileName.size() - tail.size(), tail.size(), tail) != 0) {
      continue;
    }
    const std::string digits =
        fileName.substr(head.size(), fileName.size() - head.size() - tail.size());
    // As many digits as the name keeps room for, and no more than a long
    // holds (32 bits on Windows).
    if (digits.size() > TEMPORARY_ID_DIGITS || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const long long id = std::stoll(digits);
    if (id > std::numeric_limits<long>::max()) {
      continue;
    }
    return static_cast<long>(id);
  }
  return 0;
}

} // namespace render
