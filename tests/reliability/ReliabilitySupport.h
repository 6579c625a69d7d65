// What the reliability tests share beyond tests/support (whose host side gives
// each context a picture and a float output): the shape of that side, resident memory,
// parameter values a careless host might send, and time/count bounds for long
// loops.
#pragma once

#include "ffgl/FFGL.h"
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "tests/support/GlCensus.h"
#include "tests/support/GlFixture.h"
#include "tests/support/Mixed.h"
#include "tests/support/Plugin.h"

#include <GL/glew.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace reliability {

// ---- a host's side of one context -------------------------------------------------

// The host side every reliability test feeds: a picture with light and dark
// parts everywhere in a larger texture, as hosts that round sizes up hand it
// over, and a width x height float output.
support::HostSideShape hostSideShape(int width, int height);

// Reads the whole output (RGBA32F) into `pixels` (resized to fit) and answers
// how many components are NaN or infinite.
std::size_t readNonFinite(const host::OutputFramebuffer& output, std::vector<float>& pixels);

// ---- memory -----------------------------------------------------------------------

// Resident set size of this process, in bytes (/proc/self/statm), after
// handing the allocator's free memory back to the system.
std::int64_t residentBytes();

// ---- parameter values a host may send ---------------------------------------------

// The value a set of `value` on row `index` must leave: the row's range
// clamps it (0..1 for every row that is not a Float row).
float clampedValue(FFUInt32 index, float value);

// Random parameter values: in range, out of range (the largest floats
// included), subnormals, zeros of both signs, NaNs and infinities.
class ValueSource {
public:
  explicit ValueSource(std::uint32_t seed) : random_(seed) {}
  // Bits of a value for row `index`.
  std::uint32_t next(FFUInt32 index);
  std::uint32_t below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
  }

private:
  std::mt19937 random_;
};

// ---- bounds -------------------------------------------------------------------------

// A loop runs until its count is reached or its time is up, whichever comes
// first; tests then check that the count was reached.
class Deadline {
public:
  explicit Deadline(std::chrono::seconds budget)
      : end_(std::chrono::steady_clock::now() + budget), start_(std::chrono::steady_clock::now()) {}
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }
  double elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

private:
  std::chrono::steady_clock::time_point end_;
  std::chrono::steady_clock::time_point start_;
};

} // namespace reliability
