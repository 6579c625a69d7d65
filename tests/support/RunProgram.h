// One way for a test to run a program (the render tool, ffmpeg, ffprobe) to
// its end and see what it said, without the code under test's own process
// layer.
#pragma once

#include <string>
#include <vector>

namespace support {

struct ProgramRun {
  bool started = false; // false: it could not be started, `err` says why
  int code = -1;        // its exit status; -1 when a signal ended it
  std::string out;      // its standard output
  std::string err;      // its standard error
  bool ok() const { return started && code == 0; }
};

// Runs `argv` (argv[0] found on PATH unless it has a '/') with no input, to
// its end, with both outputs kept; `env` ("NAME=value") is added to its
// environment.
ProgramRun runProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {});

} // namespace support
