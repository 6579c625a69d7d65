// morvanta-processcheck: the child processes of morvanta-render.exe under
// Windows' own rules (run under Wine). Debian has no Windows ffmpeg, so the
// children here are this program again, in the roles ffmpeg plays:
//
//   arguments  argument vectors that need quoting arrive byte for byte, as
//              the C runtime and CommandLineToArgvW (ffmpeg's parser) split
//              them, with no shell expanding %PATH% or & between
//   echo       megabytes through the stdin and stdout pipes; a stderr far
//              larger than a pipe's buffer; exit code and one-line summary
//   exited     writing to a child that has gone fails instead of blocking
//   isolation  with a second child running, closing the first's stdin still
//              ends it: no child holds another's pipes
//   terminate  a child that would run for a minute is stopped at once
//   missing    a program on no folder of PATH is named in one line
//   interrupt  Ctrl-C wakes a wait for a child and a read blocked on a pipe
//
// Exit status 0 when everything held, 1 otherwise. Every check is bounded: a
// watchdog ends the run after 60 s.
#include "morvanta-render/os/Platform.h"
#include "morvanta-render/os/Subprocess.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using render::Subprocess;
using Clock = std::chrono::steady_clock;

int failures = 0;

void expect(bool condition, const std::string& what) {
  if (!condition) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
  }
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the child's side ----------------------------------------------------------

void writeOut(const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

std::string readIn() {
  std::string bytes;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    bytes.append(buffer, n);
  }
  return bytes;
}

int child(const std::string& role, int argc, char** argv) {
  if (role == "arguments") {
    // The C runtime's argv and CommandLineToArgvW's, each argument ended by
    // a NUL, the two lists apart by a line of their own.
    std::string out;
    for (int i = 3; i < argc; ++i) {
      out += argv[i];
      out += '\0';
    }
    out += "--\n";
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 3; wide != nullptr && i < count; ++i) {
      out += render::fromWide(wide[i]);
      out += '\0';
    }
    LocalFree(wide);
    writeOut(out);
    return 0;
  }
  if (role == "echo") {
    writeOut(readIn());
    // ffmpeg-like chatter, far more than a pipe holds.
    std::string chatter = "first cause\n";
    for (int i = 0; i < 4000; ++i) {
      chatter += "[filler @ 0x0000001] line " + std::to_string(i) + " of the chatter\n";
    }
    chatter += "last effect\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), chatter.data(), static_cast<DWORD>(chatter.size()),
              &written, nullptr);
    return 3;
  }
  if (role == "exit") {
    return 0;
  }
  if (role == "crash") {
    ExitProcess(0xC0000005u); // as an access violation ends a process
  }
  if (role == "sleep") {
    // Deaf to Ctrl-C, so that only the parent's own handling can end a wait;
    // one byte on stdout says so, and nothing more comes.
    SetConsoleCtrlHandler(nullptr, TRUE);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "r", 1, &written, nullptr);
    Sleep(60000);
    return 0;
  }
  std::fprintf(stderr, "unknown child role %s\n", role.c_str());
  return 2;
}

// ---- the parent's side ---------------------------------------------------------

std::string self;

std::unique_ptr<Subprocess> startChild(const std::string& role,
                                       const std::vector<std::string>& args, Subprocess::Stream in,
                                       Subprocess::Stream out) {
  std::vector<std::string> argv = {self, "child", role};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  std::unique_ptr<Subprocess> process = Subprocess::start(argv, in, out, error);
  expect(process != nullptr, "cannot start the " + role + " child: " + error);
  return process;
}

std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

void checkArguments() {
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      "tab\there",
      "quote\"inside",
      "\"",
      "\\",
      "trailing\\",
      "trailing space\\ ",
      "ends in two\\\\",
      "back\\\\\"quote",
      "C:\\Program Files\\ffmpeg\\bin\\",
      "\\\\server\\share\\clip.mp4",
      "a\\\\\\\"b c",
      "%PATH%",
      "& echo oops | more < nul ^",
      "Echo Smear=0.8",
      "echoColor=1,0.3,0.1",
      "  leading and trailing  ",
  };
  std::unique_ptr<Subprocess> process =
      startChild("arguments", args, Subprocess::Stream::Null, Subprocess::Stream::Pipe);
  if (!process) {
    return;
  }
  std::string text;
  render::readAll(process->stdoutFd(), text);
  process->closeStdout();
  std::string error;
  expect(process->wait(error), "the arguments child failed: " + error);
  const std::size_t middle = text.find("--\n");
  expect(middle != std::string::npos, "the arguments child wrote no lists");
  if (middle == std::string::npos) {
    return;
  }
  const std::vector<std::string> runtime = splitNul(text.substr(0, middle));
  const std::vector<std::string> shell = splitNul(text.substr(middle + 3));
  for (const auto& [name, got] : {std::pair{"C runtime", runtime}, {"CommandLineToArgvW", shell}}) {
    expect(got.size() == args.size(), std::string(name) + " split " + std::to_string(got.size()) +
                                          " arguments, not " + std::to_string(args.size()));
    for (std::size_t i = 0; i < std::min(got.size(), args.size()); ++i) {
      expect(got[i] == args[i], std::string(name) + " read argument " + std::to_string(i) +
                                    " as [" + got[i] + "], not [" + args[i] + "]");
    }
  }
  std::printf("arguments: %zu arguments that need quoting arrive intact\n", args.size());
}

void checkEcho() {
  std::unique_ptr<Subprocess> process =
      startChild("echo", {}, Subprocess::Stream::Pipe, Subprocess::Stream::Pipe);
  if (!process) {
    return;
  }
  // Three raw 640x360 frames' worth, not a multiple of any buffer size.
  std::string payload(3 * 640 * 360 * 4 + 7, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  expect(render::writeAll(process->stdinFd(), payload.data(), payload.size()),
         "writing to the echo child failed");
  process->closeStdin();
  std::string back;
  expect(render::readAll(process->stdoutFd(), back), "reading from the echo child failed");
  expect(back == payload, "the echo child sent back " + std::to_string(back.size()) +
                              " bytes that differ from the " + std::to_string(payload.size()) +
                              " sent");
  process->closeStdout();
  std::string error;
  expect(!process->wait(error), "the echo child's exit code 3 counted as success");
  expect(process->exitCode() == 3, "exit code " + std::to_string(process->exitCode()) + ", not 3");
  expect(error == "first cause; last effect", "the failure read [" + error + "]");
  expect(process->errorOutput().size() > 100000,
         "only " + std::to_string(process->errorOutput().size()) + " bytes of stderr kept");

  std::unique_ptr<Subprocess> crash =
      startChild("crash", {}, Subprocess::Stream::Null, Subprocess::Stream::Null);
  if (crash) {
    expect(!crash->wait(error), "a crashed child counted as success");
    expect(error.find("crashed (exception 0xC0000005)") != std::string::npos,
           "a crash read [" + error + "]");
  }
  std::printf("echo: %zu bytes each way; exit code 3 and \"%s\"\n", payload.size(),
              "first cause; last effect");
}

void checkWriteToExitedChild() {
  std::unique_ptr<Subprocess> process =
      startChild("exit", {}, Subprocess::Stream::Pipe, Subprocess::Stream::Null);
  if (!process) {
    return;
  }
  std::string error;
  expect(process->wait(error), "the exit child failed: " + error);
  const std::string frame(1 << 22, 'x');
  expect(!render::writeAll(process->stdinFd(), frame.data(), frame.size()),
         "writing to a child that has exited succeeded");
  std::printf("exited: a write to a child that is gone fails\n");
}

void checkIsolation() {
  std::unique_ptr<Subprocess> first =
      startChild("echo", {}, Subprocess::Stream::Pipe, Subprocess::Stream::Pipe);
  std::unique_ptr<Subprocess> second =
      startChild("echo", {}, Subprocess::Stream::Pipe, Subprocess::Stream::Null);
  if (!first || !second) {
    return;
  }
  const std::string word = "decoded";
  render::writeAll(first->stdinFd(), word.data(), word.size());
  first->closeStdin();
  // Ends only when no process but the first child holds its stdout pipe.
  std::string back;
  render::readAll(first->stdoutFd(), back);
  expect(back == word, "the first child answered [" + back + "]");
  std::string error;
  first->wait(error);
  expect(first->exitCode() == 3, "the first child did not finish on its own");
  second->closeStdin();
  second->wait(error);
  expect(second->exitCode() == 3, "the second child did not finish on its own");
  std::printf("isolation: two children at once keep to their own pipes\n");
}

void checkTerminate() {
  std::unique_ptr<Subprocess> process =
      startChild("sleep", {}, Subprocess::Stream::Null, Subprocess::Stream::Pipe);
  if (!process) {
    return;
  }
  const Clock::time_point start = Clock::now();
  process->terminate();
  const double seconds = secondsSince(start);
  expect(seconds < 10, "terminating a child took " + std::to_string(seconds) + " s");
  std::printf("terminate: stopped in %.2f s\n", seconds);
}

void checkMissing() {
  std::string error;
  const std::unique_ptr<Subprocess> process = Subprocess::start(
      {"morvanta-no-such-program"}, Subprocess::Stream::Null, Subprocess::Stream::Null, error);
  expect(process == nullptr, "a missing program started");
  expect(error.find("morvanta-no-such-program.exe not found on PATH") != std::string::npos &&
             error.find('\n') == std::string::npos,
         "a missing program read [" + error + "]");
  std::printf("missing: %s\n", error.c_str());
}

// Ctrl-C reaches every process of the console; the sleeping child ignores
// it, so only the parent's handler can end its wait and its blocked read.
void checkInterrupt() {
  // A console of our own, shared with the child: Wine's console for a run
  // without a terminal accepts no control events.
  FreeConsole();
  expect(AllocConsole() != 0, "cannot make a console: " + render::windowsErrorText(GetLastError()));
  render::installInterruptHandlers();
  std::unique_ptr<Subprocess> process =
      startChild("sleep", {}, Subprocess::Stream::Null, Subprocess::Stream::Pipe);
  if (!process) {
    return;
  }
  // Ctrl-C before the child is deaf to it would end the child, and the read
  // below with it: wait for the child to say it is.
  char ready = 0;
  if (render::readFull(process->stdoutFd(), &ready, 1) != 1) {
    expect(false, "the sleeping child did not say it ignores Ctrl-C");
    return;
  }
  std::thread press([] {
    Sleep(500);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
      std::fprintf(stderr, "FAIL: cannot send Ctrl-C: %s\n",
                   render::windowsErrorText(GetLastError()).c_str());
      std::fflush(stderr);
      _exit(1);
    }
  });
  const Clock::time_point start = Clock::now();
  char byte = 0;
  const long long got = render::readFull(process->stdoutFd(), &byte, 1); // blocks: no more comes
  const double readSeconds = secondsSince(start);
  press.join();
  expect(got < 0, "a read blocked on a pipe was not cut short by Ctrl-C");
  expect(render::interrupted(), "Ctrl-C did not raise the flag");
  std::string error;
  expect(!process->wait(error) && error == "interrupted",
         "a wait after Ctrl-C answered [" + error + "]");
  std::printf("interrupt: a blocked read returned %.2f s after the start, the wait said %s\n",
              readSeconds, error.c_str());
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "child") {
    return child(argv[2], argc, argv);
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: morvanta-processcheck\n");
    return 2;
  }
  self = render::executablePath();
  std::thread([] {
    Sleep(60000);
    std::fprintf(stderr, "FAIL: the checks did not finish within 60 s\n");
    std::fflush(stderr);
    _exit(1);
  }).detach();
  checkArguments();
  checkEcho();
  checkWriteToExitedChild();
  checkIsolation();
  checkTerminate();
  checkMissing();
  checkInterrupt(); // last: the flag it raises stays up
  if (failures > 0) {
    std::fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  std::printf("ok: morvanta-render's child processes behave under Windows' rules\n");
  return 0;
}
