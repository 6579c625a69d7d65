#include "morvanta-render/os/Platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

namespace render {

std::wstring toWide(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string fromWide(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string windowsErrorText(unsigned long code) {
  char buffer[512];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  // The system's texts end in ".\r\n"; ours go inside a sentence.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  for (char& c : text) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

long processId() {
  return static_cast<long>(GetCurrentProcessId());
}

bool processRunning(long id) {
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) {
    // Access denied: it exists, run by another user.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

bool stderrIsTerminal() {
  // Not _isatty: it answers yes for NUL and other character devices too.
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return false;
  }
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::string executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) {
      return {};
    }
    if (length < size) {
      return fromWide(std::wstring(buffer.data(), length));
    }
    buffer.resize(buffer.size() * 2); // truncated: try a larger buffer
  }
}

std::size_t fileNameStart(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? 0 : separator + 1;
}

// Not std::filesystem: libstdc++ reads a narrow path in the C locale's
// encoding, not the ANSI code page the tool's paths are in.
std::string parentDirectory(const std::string& path) {
  const std::size_t start = fileNameStart(path);
  if (start == 0) {
    return ".";
  }
  std::string dir = path.substr(0, start);
  // "out\" is "out"; a root ("\", "C:\") and a drive ("C:") stay as they are.
  while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/') &&
         dir[dir.size() - 2] != ':') {
    dir.pop_back();
  }
  return dir;
}

bool directoryWritable(const std::string& dir, std::string& reason) {
  const std::wstring wide = toWide(dir);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    reason = windowsErrorText(GetLastError());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    reason = "Not a directory";
    return false;
  }
  // A read-only attribute on a directory says nothing on Windows; only making
  // a file there tells whether its permissions allow one. The file goes
  // away when its handle closes.
  const wchar_t last = wide.back();
  const std::wstring probe = wide + (last == L'\\' || last == L'/' || last == L':' ? L"" : L"\\") +
                             L".morvanta-render-" + std::to_wstring(processId()) + L".probe";
  const HANDLE file = CreateFileW(
      probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = windowsErrorText(GetLastError());
    return false;
  }
  CloseHandle(file);
  return true;
}

bool replaceFile(const std::string& from, const std::string& to, std::string& reason) {
  // A read-only target makes MoveFileEx fail, which is the answer wanted.
  if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    reason = windowsErrorText(GetLastError());
    return false;
  }
  return true;
}

PathFacts pathFacts(const std::string& path) {
  PathFacts facts;
  const std::wstring wide = toWide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    facts.reason = windowsErrorText(GetLastError());
    return facts;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    facts.kind = PathKind::Directory;
  } else {
    // NUL, CON and other devices answer attributes too; only a disk file is
    // a file the render can be moved onto.
    const HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    const DWORD type = handle == INVALID_HANDLE_VALUE ? FILE_TYPE_DISK : GetFileType(handle);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
    facts.kind = type == FILE_TYPE_DISK ? PathKind::File : PathKind::Device;
  }
  facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0 && facts.kind == PathKind::File;
  return facts;
}

namespace {

// The volume and file index of an existing file or folder, which identify it
// however its path is spelled.
bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE handle =
      CreateFileW(toWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  return ok;
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return fileIdentity(a, first) && fileIdentity(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::string fileIdentityKey(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!fileIdentity(path, info)) {
    return {};
  }
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow);
}

// Symbolic links to files are rare on Windows and need privileges to make;
// the render replaces such a link, as Explorer's copy would.
std::string linkTarget(const std::string& path) {
  return path;
}

} // namespace render
