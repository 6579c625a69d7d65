/*
 * Replaces the global operator new and delete so that a test can count heap calls, or make one
 * chosen allocation fail. Each operator passes its own return address to allocate() or release(),
 * which count the call while a watch runs; allocate() also asks failThisOne() whether to refuse
 * it. The state is thread_local and not held in the watch or failure objects, so arming, measured
 * code and reading must share one thread. Memory comes from the malloc family, which lets one
 * release() serve every delete.
 */
#include "tests/support/HeapCounter.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#define BUDGET_EXPORT __attribute__((visibility("default")))

namespace support {

namespace {
thread_local bool watching = false;
thread_local HeapCounts seen;

// Allocations and releases share these slots in order of arrival. Once all 8 are taken, later
// callers are dropped while the counts go on. A growing container here would call operator new
// again from inside it.
void noteCaller(void* caller) {
  if (seen.callerCount < HeapCounts::CALLERS) {
    seen.callers[seen.callerCount++] = caller;
  }
}

// The armed failure, if any.
thread_local const void* failingBinary = nullptr;
thread_local long failAt = 0;
// Allocations by failingBinary since arming; the one that brings this to failAt is refused.
thread_local long countedFromBinary = 0;
thread_local bool failed = false;

// Compares the load base of the binary holding the return address with the armed one. With failAt
// 3, two matching calls pass, the third sets failed, and later ones succeed again. A failAt of 0
// never fires, as the count is already 1 at its first comparison.
bool failThisOne(void* caller) {
  if (failingBinary == nullptr || failed) {
    return false;
  }
  Dl_info info{};
  if (dladdr(caller, &info) == 0 || info.dli_fbase != failingBinary) {
    return false;
  }
  if (++countedFromBinary != failAt) {
    return false;
  }
  failed = true;
  return true;
}

void* allocate(std::size_t size, std::size_t alignment, bool mayThrow, void* caller) {
  // Counted before the failure check, so a refused allocation is included in allocations.
  if (watching) {
    ++seen.allocations;
    noteCaller(caller);
  }
  if (failThisOne(caller)) {
    if (mayThrow) {
      throw std::bad_alloc();
    }
    return nullptr;
  }
  // malloc(0) may return null, which would be taken below for exhausted memory; operator new owes
  // a non-null pointer even for size 0.
  if (size == 0) {
    size = 1;
  }
  void* pointer = nullptr;
  // The unaligned operators pass 0 and so take malloc. For larger alignments the size is rounded
  // up: 100 bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
  if (alignment <= alignof(std::max_align_t)) {
    pointer = std::malloc(size);
  } else {
    // aligned_alloc wants a multiple of the alignment.
    pointer = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  if (pointer == nullptr && mayThrow) {
    throw std::bad_alloc();
  }
  return pointer;
}

// Deleting null is legal and frees nothing, so it is left out of the count.
void release(void* pointer, void* caller) {
  if (pointer == nullptr) {
    return;
  }
  if (watching) {
    ++seen.releases;
    noteCaller(caller);
  }
  std::free(pointer);
}
} // namespace

void HeapWatch::start() {
  seen = HeapCounts{};
  watching = true;
}

// Clears only the flag: the counts stay until the next start(), which resets them. Two HeapWatch
// objects on one thread share the same counts.
HeapCounts HeapWatch::stop() {
  watching = false;
  return seen;
}

// Any address inside the binary will do, since dladdr reduces it to the load base. If the lookup
// fails, the base stays null and nothing is armed. A thread has one armed failure, so a second
// object replaces the first, and destroying either disarms it.
AllocationFailure::AllocationFailure(const void* addressInBinary, long n) {
  Dl_info info{};
  failingBinary = dladdr(addressInBinary, &info) != 0 ? info.dli_fbase : nullptr;
  failAt = n;
  countedFromBinary = 0;
  failed = false;
}

AllocationFailure::~AllocationFailure() {
  failingBinary = nullptr;
}

bool AllocationFailure::happened() const {
  return failed;
}

std::string describeCallers(const HeapCounts& counts) {
  std::string text;
  for (int i = 0; i < counts.callerCount; ++i) {
    Dl_info info{};
    if (dladdr(counts.callers[i], &info) == 0 || info.dli_fname == nullptr) {
      text += "?\n";
      continue;
    }
    // The offset in the binary, for addr2line when the symbol is hidden.
    char offset[32];
    // Subtracting the load base gives an offset that does not change with where the binary was
    // loaded. It is a return address, so it points just past the call.
    std::snprintf(offset, sizeof offset, "+0x%zx",
                  static_cast<std::size_t>(static_cast<char*>(counts.callers[i]) -
                                           static_cast<char*>(info.dli_fbase)));
    text += std::string(info.dli_fname) + " " + offset + " " +
            (info.dli_sname ? info.dli_sname : "") + "\n";
  }
  return text;
}

} // namespace support

using support::allocate;
using support::release;

// The return address must be taken here: inside allocate() it would point into this operator, and
// every caller would seem to be in this binary.
BUDGET_EXPORT void* operator new(std::size_t size) {
  return allocate(size, 0, true, __builtin_return_address(0));
}
BUDGET_EXPORT void* operator new[](std::size_t size) {
  return allocate(size, 0, true, __builtin_return_address(0));
}
// With mayThrow false a failure returns null; an exception leaving a noexcept function would end
// the process.
BUDGET_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0, false, __builtin_return_address(0));
}
BUDGET_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0, false, __builtin_return_address(0));
}
BUDGET_EXPORT void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment), true, __builtin_return_address(0));
}
BUDGET_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment), true, __builtin_return_address(0));
}
BUDGET_EXPORT void* operator new(std::size_t size, std::align_val_t alignment,
                                 const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment), false, __builtin_return_address(0));
}
BUDGET_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment,
                                   const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment), false, __builtin_return_address(0));
}

// This and the delete forms below ignore size and alignment, because free needs neither, even for
// blocks from aligned_alloc.
BUDGET_EXPORT void operator delete(void* pointer) noexcept {
  release(pointer, __builtin_return_address(0));
}
BUDGET_EXPORT void operator delete[](void* pointer) noexcept {
  release(pointer, __builtin_return_address(0));
}
BUDGET_EXPORT void operator delete(void* pointer, std::size_t) noexcept {
  release(pointer, __builtin_return_address(0));
}
BUDGET_EXPORT void operator delete[](void* pointer, std::size_t) noexcept {
  release(pointer, __builtin_return_address(0));
}
BUDGET_EXPORT void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  release(pointer, __builtin_return_address(0));
}
BUDGET_EXPORT void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  release(pointer, __builtin_return_address(0));
}
BUDGET_EXPORT void operator delete(void* pointer, std::align_val_t) noexcept {
  release(pointer, __builtin_return_address(0));
}
BUDGET_EXPORT void operator delete[](void* pointer, std::align_val_t) noexcept {
  release(pointer, __builtin_return_address(0));
}
BUDGET_EXPORT void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
  release(pointer, __builtin_return_address(0));
}
BUDGET_EXPORT void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
  release(pointer, __builtin_return_address(0));
}
BUDGET_EXPORT void operator delete(void* pointer, std::align_val_t,
                                   const std::nothrow_t&) noexcept {
  release(pointer, __builtin_return_address(0));
}
BUDGET_EXPORT void operator delete[](void* pointer, std::align_val_t,
                                     const std::nothrow_t&) noexcept {
  release(pointer, __builtin_return_address(0));
}
