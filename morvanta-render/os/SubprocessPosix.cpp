/*
 * Starts child processes on POSIX systems, moves bytes through their pipes and collects how they
 * ended. start wires up the pipes and a temporary stderr file and spawns the child; callers then
 * use writeAll and readFull on the parent's ends and finish with wait or terminate. A positive
 * pid_ means a child not yet reaped, and both of those set it back to -1. One interrupt flag, set
 * by the signal handler and not cleared here, makes the read, write and wait loops give up.
 */
#include "morvanta-render/os/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace render {

namespace {

// The handler may run between any two instructions, so it does nothing but store to this type,
// which the language allows in a signal handler.
volatile std::sig_atomic_t interruptFlag = 0;

extern "C" void onInterrupt(int) {
  interruptFlag = 1;
}

// Resetting the descriptor to -1 makes a second close harmless, which lets terminate and the
// destructor both close the same pipes, and never hits a number reused since.
void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

} // namespace

void installInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocked pipe read or write must return so the loop can
  // see the flag.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Closing the terminal the render runs in: an interrupt like Ctrl-C.
  sigaction(SIGHUP, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool interrupted() {
  return interruptFlag != 0;
}

std::unique_ptr<Subprocess> Subprocess::start(const std::vector<std::string>& argv, Stream in,
                                              Stream out, std::string& error) {
  std::unique_ptr<Subprocess> child(new Subprocess());
  // at throws std::out_of_range for an empty argv, before any descriptor is opened.
  child->name_ = argv.at(0);

  // Every descriptor we make is close-on-exec, so a child holds only the ends
  // dup2'd to its 0, 1 and 2: two children running at once (decoder and
  // encoder) never keep each other's pipes open.
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  if ((in == Stream::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
      (out == Stream::Pipe && ::pipe2(outPipe, O_CLOEXEC) != 0)) {
    // The message is built before the closes, since close may overwrite errno.
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    closeFd(inPipe[0]);
    closeFd(inPipe[1]);
    return nullptr;
  }
  std::FILE* errFile = std::tmpfile();
  if (errFile == nullptr) {
    error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    closeFd(inPipe[0]);
    closeFd(inPipe[1]);
    closeFd(outPipe[0]);
    closeFd(outPipe[1]);
    return nullptr;
  }
  // The duplicate keeps the unnamed file alive after fclose. Numbers start at 3 so that it cannot
  // land on 0, 1 or 2, which the actions below replace in the child.
  child->stderrFile_ = ::fcntl(::fileno(errFile), F_DUPFD_CLOEXEC, 3);
  std::fclose(errFile);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stream::Inherit adds no action, so the child shares this process's own descriptor.
  if (in == Stream::Pipe) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  } else if (in == Stream::Null) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out == Stream::Pipe) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  } else if (out == Stream::Null) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, child->stderrFile_, 2);

  std::vector<char*> args;
  // The pointers borrow the strings in argv, so the loop must go by reference; a copy would be
  // gone before the spawn.
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  const int status = ::posix_spawnp(&child->pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held the child's ends, its reads of stdout would never see the end of the
  // stream.
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  // Stored before the status check, so that on failure the destructor closes them.
  child->stdin_ = inPipe[1];
  child->stdout_ = outPipe[0];
  if (status != 0) {
    child->pid_ = -1;
    // posix_spawnp returns its error number instead of setting errno.
    error = status == ENOENT ? child->name_ + " not found on PATH (Debian: apt-get install ffmpeg)"
                             : "cannot start " + child->name_ + ": " + std::strerror(status);
    return nullptr;
  }
  return child;
}

Subprocess::~Subprocess() {
  closeStdin();
  closeStdout();
  if (pid_ > 0) {
    terminate();
  }
  closeFd(stderrFile_);
}

void Subprocess::closeStdin() {
  closeFd(stdin_);
}
void Subprocess::closeStdout() {
  closeFd(stdout_);
}

void Subprocess::terminate() {
  closeStdin();
  closeStdout();
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Polled, not waited for: a child that ignores SIGTERM or is stuck must
  // not hold the tool. 5 ms steps cost nothing beside an exiting ffmpeg.
  for (int waited = 0; waited < TERMINATE_GRACE_MS; waited += 5) {
    // At most 400 polls, 2000 / 5, come before SIGKILL.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // An error other than EINTR means there is no child left to reap.
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1;
      return;
    }
    const timespec step{0, 5'000'000};
    ::nanosleep(&step, nullptr);
  }
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void Subprocess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
  }
}

void Subprocess::sendSignal(int signal) const {
  // Without this check a pid_ of -1 would signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, signal);
  }
}

// Leaves the pipes open: a child that reads its stdin to the end needs closeStdin first.
bool Subprocess::wait(std::string& error) {
  if (pid_ <= 0) {
    error = name_ + " is not running";
    return false;
  }
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) {
      break;
    }
    if (errno != EINTR) {
      error = std::string("cannot wait for ") + name_ + ": " + std::strerror(errno);
      pid_ = -1;
      return false;
    }
    // A signal that did not set the flag just leads to another waitpid.
    if (interrupted()) {
      terminate();
      error = "interrupted";
      return false;
    }
  }
  // Once reaped, the pid may be given to another process, so it must not be signalled again.
  pid_ = -1;
  // Exit status 1 gives 1; death by SIGKILL, signal 9, gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return true;
  }
  const std::string said = errorSummary(errorOutput());
  if (!said.empty()) {
    error = said;
  } else if (WIFSIGNALED(status)) {
    error = name_ + " was stopped by signal " + std::to_string(WTERMSIG(status));
  } else {
    error = name_ + " failed with exit status " + std::to_string(WEXITSTATUS(status));
  }
  return false;
}

std::string Subprocess::errorOutput() const {
  std::string text;
  if (stderrFile_ < 0) {
    return text;
  }
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // The child's descriptor 2 shares this file position, so a plain read or seek would move where
    // the child writes next; pread leaves it alone.
    const ssize_t n = ::pread(stderrFile_, buffer, sizeof buffer, offset);
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return text;
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (interrupted()) {
      return false;
    }
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      // Going round again checks the flag before retrying.
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // A pipe may take only part of the data; the rest goes in the next turn.
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

long long readFull(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    if (interrupted()) {
      return -1;
    }
    const ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // Short only at the end of the stream: asked for 4096 with 1000 left, it answers 1000, which
  // readAll takes as the end.
  return static_cast<long long>(got);
}

} // namespace render
