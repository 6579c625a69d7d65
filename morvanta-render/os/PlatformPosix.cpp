#include "morvanta-render/os/Platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace render {

long processId() {
  return static_cast<long>(::getpid());
}

bool processRunning(long id) {
  if (id <= 0) {
    return false;
  }
  // EPERM: it exists, run by another user.
  if (::kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM) {
    return false;
  }
#ifdef __linux__
  // A killed process nobody has reaped yet writes nothing more.
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(id) + "/stat").c_str(), "r");
  if (stat != nullptr) {
    char state = 0;
    const int read = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
    std::fclose(stat);
    return read != 1 || (state != 'Z' && state != 'X');
  }
#endif
  return true;
}

bool stderrIsTerminal() {
  return ::isatty(2) != 0;
}

std::string executablePath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

std::size_t fileNameStart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string parentDirectory(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

bool directoryWritable(const std::string& dir, std::string& reason) {
  if (::access(dir.c_str(), W_OK) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool replaceFile(const std::string& from, const std::string& to, std::string& reason) {
  // The render takes the place of the file it replaces with that file's
  // permissions, as an overwrite in place would keep them.
  struct stat existing {};
  if (::stat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::chmod(from.c_str(), existing.st_mode & 07777);
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

PathFacts pathFacts(const std::string& path) {
  PathFacts facts;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    facts.reason = std::strerror(errno);
    return facts;
  }
  facts.kind = S_ISREG(info.st_mode)   ? PathKind::File
               : S_ISDIR(info.st_mode) ? PathKind::Directory
                                       : PathKind::Device;
  // Root may write anything, but a file whose mode forbids everyone to
  // write it was made read-only on purpose.
  facts.readOnly = ::access(path.c_str(), W_OK) != 0 || (info.st_mode & 0222) == 0;
  return facts;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string fileIdentityKey(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return {};
  }
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

std::string linkTarget(const std::string& path) {
  std::string current = path;
  // As many links as the kernel follows before it gives up (ELOOP).
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return current;
    }
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
      return current;
    }
    target.resize(static_cast<std::size_t>(length));
    // A relative link is relative to the directory holding it.
    const std::size_t start = fileNameStart(current);
    current = target.front() == '/' || start == 0 ? target : current.substr(0, start) + target;
  }
  return current;
}

} // namespace render
