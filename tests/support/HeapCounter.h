// Counts heap allocations and releases made through C++'s operator new and
// delete on one thread between the start and stop of a HeapWatch. The test
// executable replaces the global operators; a plugin binary loaded into it
// binds to those replacements, so its allocations are seen too. The C
// allocator is not watched: OpenGL drivers allocate through it on their own
// account.
#pragma once

#include <string>

namespace support {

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

// Out of memory on demand: the n-th allocation (counting from 1) that code
// inside the binary holding `addressInBinary` makes on this thread fails, as
// it would with no memory left: std::bad_alloc, or null from the nothrow
// forms. Allocations made by other binaries (the driver, the C++ library's
// own out-of-line code) are neither counted nor failed.
class AllocationFailure {
public:
  AllocationFailure(const void* addressInBinary, long n);
  ~AllocationFailure(); // disarms
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
  // Whether the n-th allocation came, and was failed.
  bool happened() const;
};

} // namespace support
