// Counts heap allocations and releases made through C++'s operator new and
// delete on one thread between the start and stop of a HeapWatch. The test
// executable replaces the global operators; a plugin binary loaded into it
// binds to those replacements, so its allocations are seen too. The C
// allocator is not watched: OpenGL drivers allocate through it on their own
// account.
#pragma once

#include <string>

namespace budget {

struct HeapCounts {
  long allocations = 0;
  long releases = 0;
  // Return addresses of the first calls seen, to tell whose they were.
  static constexpr int CALLERS = 8;
  void* callers[CALLERS] = {};
  int callerCount = 0;
};

// "library: function" for each recorded caller, one per line.
std::string describeCallers(const HeapCounts& counts);

class HeapWatch {
public:
  void start();
  HeapCounts stop();
};

} // namespace budget
