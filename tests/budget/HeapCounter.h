// Counts heap allocations and releases made through C++'s operator new and
// delete on one thread between the start and stop of a HeapWatch. The test
// executable replaces the global operators; a plugin binary loaded into it
// binds to those replacements, so its allocations are seen too. The C
// allocator is not watched: OpenGL drivers allocate through it on their own
// account.
#pragma once

namespace budget {

struct HeapCounts {
  long allocations = 0;
  long releases = 0;
};

class HeapWatch {
public:
  void start();
  HeapCounts stop();
};

} // namespace budget
