/*
 * Turns ffmpeg's printed text into separate lines and strips the input's name from its messages,
 * and on Linux enlarges a pipe.
 */
#include "morvanta-render/media/FfmpegCommon.h"

#include <utility>

#ifdef __linux__
#include <fcntl.h>
#endif

namespace render {

// The result of fcntl is ignored, so a refused size leaves the pipe as it was.
void widenPipe(int fd) {
#ifdef __linux__
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    // After an unterminated last line this passes the size, ending the loop; "a\n" gives one line,
    // not an extra empty one.
    start = end + 1;
  }
  return lines;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty `from` would match everywhere; resuming past the inserted text keeps a `to`
  // containing `from` from looping forever.
  for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string withoutPathPrefix(const std::string& message, const std::string& path) {
  std::string text = message;
  for (const std::string& prefix : {ffmpegFileName(path) + ": ", path + ": "}) {
    // "file:a.mp4: bad; file:a.mp4: worse" becomes "bad; worse".
    text = replaceAll(text, "; " + prefix, "; ");
    if (text.rfind(prefix, 0) == 0) {
      text = text.substr(prefix.size());
    }
  }
  return text;
}

std::string ffmpegFileName(const std::string& path) {
  return "file:" + path;
}

} // namespace render
