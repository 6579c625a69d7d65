#include "morvanta-render/MediaPath.h"

#include "morvanta-render/os/Platform.h"

#include <cctype>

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
  const std::string stem =
      target.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
  const std::string ext = dot == std::string::npos ? std::string() : target.substr(dot);
  return dir + "." + stem + "." + tag + "-" + std::to_string(id) + ext;
}

} // namespace render
