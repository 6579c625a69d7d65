/*
 * Small helpers for running ffmpeg: pipe size, file naming and tidying its messages.
 */
#include "morvanta-render/FfmpegCommon.h"

#ifdef __linux__
#include <fcntl.h>
#endif

namespace render {

// Asks for 1 MiB; the result is ignored, so a refusal leaves the pipe as it was.
void widenPipe(int fd) {
#ifdef __linux__
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // Resuming past the inserted text keeps a `to` that contains `from` from looping.
  for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string withoutPathPrefix(const std::string& message, const std::string& path) {
  std::string text = message;
  // For a.mp4, "file:a.mp4: bad; a.mp4: worse" becomes "bad; worse".
  for (const std::string& prefix : {ffmpegFileName(path) + ": ", path + ": "}) {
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
