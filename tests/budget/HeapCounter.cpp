/*
 * Replaces the global operator new and delete families so that heap use can be counted. Each form
 * of new goes through one allocating helper and each form of delete through one releasing helper,
 * which add to the tallies only while the calling thread is watching. Both the flag and the
 * tallies are per thread, so start and stop must run on the thread being measured.
 */
#include "HeapCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

// Keeps the operators visible to the dynamic linker even in a build that hides symbols by default;
// a loaded library could not bind to hidden ones.
#define BUDGET_EXPORT __attribute__((visibility("default")))

namespace budget {

namespace {
thread_local bool watching = false;
thread_local HeapCounts seen;

// Counts the request before trying it, so a failed allocation is counted too.
void* allocate(std::size_t size, std::size_t alignment, bool mayThrow) {
  if (watching) {
    ++seen.allocations;
  }
  // malloc(0) may return null, which would be taken for exhaustion below, while operator new must
  // give a non-null pointer even for no bytes.
  if (size == 0) {
    size = 1;
  }
  void* pointer = nullptr;
  // The plain forms pass 0 and so land in malloc. A request of 100 bytes at alignment 64 is
  // rounded up: 163 / 64 * 64 = 128.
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

// free takes blocks from both malloc and aligned_alloc, so the delete forms can ignore size and
// alignment. Deleting null is not counted.
void release(void* pointer) {
  if (pointer == nullptr) {
    return;
  }
  if (watching) {
    ++seen.releases;
  }
  std::free(pointer);
}
} // namespace

// Clears the tallies first, so a second start drops what an earlier watch counted.
void HeapWatch::start() {
  seen = HeapCounts{};
  watching = true;
}

HeapCounts HeapWatch::stop() {
  watching = false;
  return seen;
}

} // namespace budget

using budget::allocate;
using budget::release;

BUDGET_EXPORT void* operator new(std::size_t size) {
  return allocate(size, 0, true);
}
BUDGET_EXPORT void* operator new[](std::size_t size) {
  return allocate(size, 0, true);
}
// Must pass false: an exception leaving a noexcept function would end the program.
BUDGET_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0, false);
}
BUDGET_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0, false);
}
BUDGET_EXPORT void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment), true);
}
BUDGET_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment), true);
}
BUDGET_EXPORT void* operator new(std::size_t size, std::align_val_t alignment,
                                 const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment), false);
}
BUDGET_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment,
                                   const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment), false);
}

BUDGET_EXPORT void operator delete(void* pointer) noexcept {
  release(pointer);
}
BUDGET_EXPORT void operator delete[](void* pointer) noexcept {
  release(pointer);
}
BUDGET_EXPORT void operator delete(void* pointer, std::size_t) noexcept {
  release(pointer);
}
BUDGET_EXPORT void operator delete[](void* pointer, std::size_t) noexcept {
  release(pointer);
}
// The language calls the nothrow deletes itself when a constructor throws after a nothrow new.
BUDGET_EXPORT void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  release(pointer);
}
BUDGET_EXPORT void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  release(pointer);
}
BUDGET_EXPORT void operator delete(void* pointer, std::align_val_t) noexcept {
  release(pointer);
}
BUDGET_EXPORT void operator delete[](void* pointer, std::align_val_t) noexcept {
  release(pointer);
}
BUDGET_EXPORT void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
  release(pointer);
}
BUDGET_EXPORT void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
  release(pointer);
}
BUDGET_EXPORT void operator delete(void* pointer, std::align_val_t,
                                   const std::nothrow_t&) noexcept {
  release(pointer);
}
BUDGET_EXPORT void operator delete[](void* pointer, std::align_val_t,
                                     const std::nothrow_t&) noexcept {
  release(pointer);
}
