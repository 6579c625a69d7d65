// Child-process handling that is the same on every system; the processes
// themselves are started in SubprocessPosix.cpp or SubprocessWin32.cpp.
#include "morvanta-render/os/Subprocess.h"

namespace render {

namespace {

// `line` trimmed, without the "[libx264 @ 0x55d6...] " tag ffmpeg puts
// before a component's message.
std::string cleanedLine(std::string line) {
  if (line.size() > 1 && line[0] == '[') {
    const std::size_t close = line.find("] ");
    if (close != std::string::npos && line.find(" @ ") < close) {
      line.erase(0, close + 2);
    }
  }
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string errorSummary(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = cleanedLine(text.substr(start, end - start));
    if (!line.empty()) {
      lines.push_back(std::move(line));
    }
    start = end + 1;
  }
  if (lines.empty()) {
    return {};
  }
  return lines.size() == 1 || lines.front() == lines.back() ? lines.front()
                                                            : lines.front() + "; " + lines.back();
}

bool readAll(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const long long n = readFull(fd, buffer, sizeof buffer);
    if (n < 0) {
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (n < static_cast<long long>(sizeof buffer)) {
      return true;
    }
  }
}

} // namespace render
