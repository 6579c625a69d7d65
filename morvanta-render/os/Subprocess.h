// Child processes started from an argument vector (posix_spawnp; on Windows
// CreateProcessW with the vector quoted by the C runtime's rules, see
// WindowsCommandLine.h; never a shell, so no file name is ever parsed as
// shell syntax), with pipes for raw frames and the child's stderr kept in an
// unnamed temporary file, so a chatty child can never block on a full stderr
// pipe while we wait on its stdout.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/types.h>
#endif

namespace render {

// How long a child asked to stop may take to finish before it is killed.
constexpr int TERMINATE_GRACE_MS = 2000;

// Ctrl-C, SIGTERM and SIGHUP (the terminal closing) only raise a flag: the render loop notices it
// between frames or when a pipe read or write returns early, then removes its temporary files and
// exits. SIGPIPE is ignored: a child that died shows as a failed write, with its own message. On
// Windows a console control handler takes the signals' place (Ctrl-C, Ctrl-Break, closing the
// console); a pipe read or write blocked at that moment is cancelled.
void installInterruptHandlers();
bool interrupted();

class Subprocess {
public:
  enum class Stream { Inherit, Null, Pipe };

  // Starts argv[0], looked up on PATH (on Windows: with ".exe" added when it
  // has no extension, and first in the folder of the running program, where
  // users put ffmpeg.exe). On failure answers null with a one-line reason in
  // `error`.
  static std::unique_ptr<Subprocess> start(const std::vector<std::string>& argv, Stream in,
                                           Stream out, std::string& error);
  // A child still running is terminated and reaped.
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  int stdinFd() const { return stdin_; }
  int stdoutFd() const { return stdout_; }
  void closeStdin();
  void closeStdout();

  // Waits for the child. Answers true when it exited with status 0; otherwise
  // false with a one-line reason (errorSummary of its stderr, or how it ended).
  bool wait(std::string& error);
  // Ends a running child and reaps it: its pipes are closed first (an ffmpeg
  // waiting for input then sees the end of it), then it is asked to stop
  // (SIGTERM); one still running after TERMINATE_GRACE_MS is killed. On
  // Windows TerminateProcess, at once. Never called while another thread
  // uses the child's pipes.
  void terminate();
  // Kills a running child at once (SIGKILL; on Windows TerminateProcess)
  // without reaping it: a thread blocked writing to its stdin then fails.
  // wait or terminate reaps it.
  void kill();
#ifndef _WIN32
  // Sends `signal` to a running child without waiting for it.
  void sendSignal(int signal) const;
#endif
  // After wait: the exit status, or 128 + the signal that ended the child (on
  // Windows the process's exit code).
  int exitCode() const {
    return exitCode_;
  }

  // Everything the child wrote to stderr so far.
  std::string errorOutput() const;

private:
  Subprocess() = default;
#ifdef _WIN32
  void* process_ = nullptr;      // the process's HANDLE
  void* stderrReader_ = nullptr; // a HANDLE of our own on the child's stderr file
#else
  pid_t pid_ = -1;
  int stderrFile_ = -1;
#endif
  // C runtime descriptors on Windows too (_open_osfhandle over the pipes).
  int stdin_ = -1;
  int stdout_ = -1;
  int exitCode_ = -1;
  std::string name_;
};

// A child's stderr in one line: its first message, which for ffmpeg names
// the cause ("moov atom not found"), and its last, which says what failed
// ("Invalid data found when processing input"), without ffmpeg's
// "[component @ 0x55d6...]" tags. Empty when the child wrote nothing.
std::string errorSummary(const std::string& text);

// Writes all of `size` bytes. False on a failed write (the reader is gone)
// or an interrupt.
bool writeAll(int fd, const void* data, std::size_t size);

// Reads exactly `size` bytes unless the stream ends first. Answers the bytes
// read (less than `size` at the end of the stream), or -1 on a read error or
// an interrupt.
long long readFull(int fd, void* data, std::size_t size);

// Reads until the end of the stream.
bool readAll(int fd, std::string& text);

} // namespace render
