// Child processes on Windows: CreateProcessW with the argument vector quoted
// into one command line (WindowsCommandLine.h), anonymous pipes for stdin and
// stdout, stderr in a temporary file that deletes itself. The pipe ends the
// parent keeps are never inheritable, and each child is given exactly its own
// three handles, so with a decoder and an encoder running at once neither
// holds the other's pipes open.
#include "morvanta-render/os/Platform.h"
#include "morvanta-render/os/Subprocess.h"
#include "morvanta-render/os/WindowsCommandLine.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <utility>

namespace render {

namespace {

std::atomic<bool> interruptFlag{false};
// Set with the flag, so that a wait for a child wakes up.
HANDLE interruptEvent = nullptr;
// The thread that installed the handler: the one doing the pipe I/O.
HANDLE mainThread = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type) {
  interruptFlag = true;
  SetEvent(interruptEvent);
  // The handler runs in a thread of its own; a ReadFile or WriteFile on a
  // pipe blocked in the main thread now fails with ERROR_OPERATION_ABORTED.
  // (A child in the same console got the event as well and is ending,
  // which also ends any pipe I/O begun after this point.)
  CancelSynchronousIo(mainThread);
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    return TRUE;
  }
  // Closing the console, logging off, shutting down: the process ends as soon
  // as this returns. Hold it until the main thread has removed its files and
  // exited; Windows still ends it after its own timeout.
  Sleep(INFINITE);
  return TRUE;
}

// A handle closed when it goes out of scope, unless released.
class Handle {
public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (handle_ != nullptr) {
      CloseHandle(handle_);
      handle_ = nullptr;
    }
  }
  explicit operator bool() const { return handle_ != nullptr; }

private:
  HANDLE handle_ = nullptr;
};

std::string lastError() {
  return windowsErrorText(GetLastError());
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring joinPath(std::wstring dir, const std::wstring& name) {
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') {
    dir += L'\\';
  }
  return dir + name;
}

// The program a bare name ("ffmpeg") stands for: NAME.exe in the folder of the
// running program, then in each folder on PATH. Not Windows' own search, which
// also tries the current folder: a render started in a folder of downloads
// must not run an ffmpeg.exe lying there.
bool findProgram(const std::string& name, std::wstring& program, std::string& error) {
  const std::size_t start = fileNameStart(name);
  const bool hasExtension = name.find('.', start) != std::string::npos;
  const std::wstring file = toWide(name) + (hasExtension ? L"" : L".exe");
  if (start > 0) { // a path of its own
    if (!isFile(file)) {
      error = fromWide(file) + " not found";
      return false;
    }
    program = file;
    return true;
  }
  std::vector<std::wstring> dirs;
  const std::wstring self = toWide(executablePath());
  if (const std::size_t cut = self.find_last_of(L"\\/"); cut != std::wstring::npos) {
    dirs.push_back(self.substr(0, cut));
  }
  std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t to = path.find(L';', from);
    if (to == std::wstring::npos) {
      to = path.size();
    }
    std::wstring dir = path.substr(from, to - from);
    // PATH entries may be quoted ("C:\Program Files\ffmpeg\bin").
    dir.erase(std::remove(dir.begin(), dir.end(), L'"'), dir.end());
    if (!dir.empty()) {
      dirs.push_back(dir);
    }
    from = to + 1;
  }
  for (const std::wstring& dir : dirs) {
    const std::wstring candidate = joinPath(dir, file);
    if (isFile(candidate)) {
      program = candidate;
      return true;
    }
  }
  std::string tool = executablePath();
  tool = tool.substr(fileNameStart(tool));
  error = fromWide(file) + " not found on PATH or beside " +
          (tool.empty() ? std::string("this program") : tool) +
          " (install ffmpeg for Windows and add the folder holding ffmpeg.exe to PATH)";
  return false;
}

// An inheritable duplicate of `handle` for a child, or of NUL when this
// process has no such standard handle (a program without a console).
bool inheritableCopy(HANDLE handle, DWORD access, Handle& copy) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    *copy.out() = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr);
    if (copy.get() == INVALID_HANDLE_VALUE) {
      *copy.out() = nullptr;
    }
    return static_cast<bool>(copy);
  }
  return DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), copy.out(), 0, TRUE,
                         DUPLICATE_SAME_ACCESS) != 0;
}

// The child's end of one standard stream, and for a pipe the parent's end as
// a C runtime descriptor.
bool makeStream(Subprocess::Stream stream, bool childReads, Handle& childEnd, int& parentFd,
                std::string& error) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD access = childReads ? GENERIC_READ : GENERIC_WRITE;
  switch (stream) {
  case Subprocess::Stream::Inherit:
    if (!inheritableCopy(GetStdHandle(childReads ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE), access,
                         childEnd)) {
      error = "cannot pass a standard stream on: " + lastError();
      return false;
    }
    return true;
  case Subprocess::Stream::Null:
    if (!inheritableCopy(nullptr, access, childEnd)) {
      error = "cannot open NUL: " + lastError();
      return false;
    }
    return true;
  case Subprocess::Stream::Pipe:
    break;
  }
  Handle readEnd;
  Handle writeEnd;
  // A buffer of a megabyte (the default is a few kilobytes): a frame is
  // megabytes of raw RGBA, passed in fewer turns between the processes.
  if (!CreatePipe(readEnd.out(), writeEnd.out(), &inheritable, 1 << 20)) {
    error = "cannot make a pipe: " + lastError();
    return false;
  }
  Handle& parentEnd = childReads ? writeEnd : readEnd;
  if (!SetHandleInformation(parentEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
    error = "cannot make a pipe: " + lastError();
    return false;
  }
  parentFd = _open_osfhandle(reinterpret_cast<intptr_t>(parentEnd.get()),
                             (childReads ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
  if (parentFd < 0) {
    error = "cannot make a pipe: out of file descriptors";
    return false;
  }
  parentEnd.release(); // the descriptor owns it now
  childEnd.reset();
  *childEnd.out() = (childReads ? readEnd : writeEnd).release();
  return true;
}

// The child's stderr: a temporary file deleted when the last handle on it
// closes. The child writes through an inheritable handle; we read through a
// handle of our own, with its own file position.
bool makeErrorFile(Handle& childEnd, Handle& reader, std::string& error) {
  wchar_t dir[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD dirLength = GetTempPathW(MAX_PATH + 1, dir);
  if (dirLength == 0 || dirLength > MAX_PATH || GetTempFileNameW(dir, L"mvr", 0, name) == 0) {
    error = "cannot make a temporary file: " + lastError();
    return false;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  *childEnd.out() = CreateFileW(name, GENERIC_WRITE, share, &inheritable, OPEN_EXISTING,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (childEnd.get() == INVALID_HANDLE_VALUE) {
    *childEnd.out() = nullptr;
    error = "cannot make a temporary file: " + lastError();
    DeleteFileW(name);
    return false;
  }
  *reader.out() = CreateFileW(name, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (reader.get() == INVALID_HANDLE_VALUE) {
    *reader.out() = nullptr;
    error = "cannot make a temporary file: " + lastError();
    return false;
  }
  return true;
}

void closeFd(int& fd) {
  if (fd >= 0) {
    _close(fd);
    fd = -1;
  }
}

HANDLE osHandle(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

void installInterruptHandlers() {
  interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool interrupted() {
  return interruptFlag;
}

std::unique_ptr<Subprocess> Subprocess::start(const std::vector<std::string>& argv, Stream in,
                                              Stream out, std::string& error) {
  std::unique_ptr<Subprocess> child(new Subprocess());
  child->name_ = argv.at(0);

  std::wstring program;
  if (!findProgram(argv[0], program, error)) {
    return nullptr;
  }
  std::vector<std::wstring> args;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    args.push_back(toWide(argv[i]));
  }
  std::wstring commandLine = windowsCommandLine(program, args);
  if (commandLine.size() >= 32767) {
    error = "cannot start " + child->name_ + ": its command line is too long for Windows";
    return nullptr;
  }

  Handle childIn;
  Handle childOut;
  Handle childErr;
  Handle errorReader;
  if (!makeStream(in, true, childIn, child->stdin_, error) ||
      !makeStream(out, false, childOut, child->stdout_, error) ||
      !makeErrorFile(childErr, errorReader, error)) {
    return nullptr;
  }

  // Exactly these three handles are inherited, whatever else in this process
  // happens to be inheritable.
  HANDLE inherited[3] = {childIn.get(), childOut.get(), childErr.get()};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listStorage(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
    error = "cannot start " + child->name_ + ": " + lastError();
    return nullptr;
  }
  const bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited, sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childIn.get();
  startup.StartupInfo.hStdOutput = childOut.get();
  startup.StartupInfo.hStdError = childErr.get();
  startup.lpAttributeList = listed ? list : nullptr;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      listed ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                                      &startup.StartupInfo, &info);
  const DWORD startError = GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!started) {
    error = "cannot start " + fromWide(program) + ": " + windowsErrorText(startError);
    return nullptr;
  }
  CloseHandle(info.hThread);
  child->process_ = info.hProcess;
  child->stderrReader_ = errorReader.release();
  // The child's ends close here with our copies of them, so that the child's
  // exit ends our reads and its end of stdin sees our close.
  return child;
}

Subprocess::~Subprocess() {
  closeStdin();
  closeStdout();
  if (process_ != nullptr) {
    terminate();
  }
  if (stderrReader_ != nullptr) {
    CloseHandle(stderrReader_);
  }
}

void Subprocess::closeStdin() {
  closeFd(stdin_);
}
void Subprocess::closeStdout() {
  closeFd(stdout_);
}

void Subprocess::kill() {
  if (process_ != nullptr) {
    TerminateProcess(process_, 1);
  }
}

void Subprocess::terminate() {
  closeStdin();
  closeStdout();
  if (process_ == nullptr) {
    return;
  }
  TerminateProcess(process_, 1);
  // Signalled once the process is gone and its handles closed: its files
  // can then be removed.
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
  process_ = nullptr;
}

bool Subprocess::wait(std::string& error) {
  if (process_ == nullptr) {
    error = name_ + " is not running";
    return false;
  }
  const HANDLE events[2] = {process_, interruptEvent};
  const DWORD woke = WaitForMultipleObjects(interruptEvent ? 2 : 1, events, FALSE, INFINITE);
  if (woke == WAIT_OBJECT_0 + 1) {
    terminate();
    error = "interrupted";
    return false;
  }
  DWORD code = 0;
  if (woke != WAIT_OBJECT_0 || !GetExitCodeProcess(process_, &code)) {
    error = "cannot wait for " + name_ + ": " + lastError();
    terminate();
    return false;
  }
  CloseHandle(process_);
  process_ = nullptr;
  exitCode_ = static_cast<int>(code);
  if (code == 0) {
    return true;
  }
  const std::string said = errorSummary(errorOutput());
  if (!said.empty()) {
    error = said;
  } else if (code >= 0xC0000000u) {
    // An unhandled exception's code, such as 0xC0000005 for an access violation.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    error = name_ + " crashed (exception " + hex + ")";
  } else {
    error = name_ + " failed with exit status " + std::to_string(code);
  }
  return false;
}

std::string Subprocess::errorOutput() const {
  std::string text;
  if (stderrReader_ == nullptr) {
    return text;
  }
  char buffer[4096];
  unsigned long long offset = 0;
  for (;;) {
    // Read at an offset, as pread does.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(stderrReader_, buffer, sizeof buffer, &n, &at) || n == 0) {
      break;
    }
    text.append(buffer, n);
    offset += n;
  }
  return text;
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const HANDLE handle = osHandle(fd);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (interrupted() || handle == INVALID_HANDLE_VALUE) {
      return false;
    }
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD n = 0;
    // Fails once the reader is gone (ERROR_NO_DATA, ERROR_BROKEN_PIPE) or on
    // an interrupt (ERROR_OPERATION_ABORTED).
    if (!WriteFile(handle, bytes, chunk, &n, nullptr)) {
      return false;
    }
    bytes += n;
    size -= n;
  }
  return true;
}

long long readFull(int fd, void* data, std::size_t size) {
  const HANDLE handle = osHandle(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return -1;
  }
  // A pipe answers a writer's zero-byte write with a zero-byte read; only a
  // file's zero-byte read is its end.
  const bool pipe = GetFileType(handle) == FILE_TYPE_PIPE;
  char* bytes = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    if (interrupted()) {
      return -1;
    }
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(handle, bytes + got, chunk, &n, nullptr)) {
      // The writer closed its end: the end of the stream.
      if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      return -1;
    }
    if (n == 0 && !pipe) {
      break;
    }
    got += n;
  }
  return static_cast<long long>(got);
}

} // namespace render
