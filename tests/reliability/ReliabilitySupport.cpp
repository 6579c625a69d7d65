/*
 * Feeds and measures the reliability tests: it sizes the host side, draws parameter bits, and
 * checks what is left in the output and in memory. Drawing and clamping take a row's range from
 * the same table by the same rule, so the two must change together. The readback needs the
 * output's GL context to be current. Draws share one generator, so a seed repeats its values only
 * when the calls come in the same order.
 */
#include "tests/reliability/ReliabilitySupport.h"

#include "host/Image.h"
#include "params/ParamTable.h"
#include "tests/support/Mixed.h"
#include "tests/support/Patterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

namespace reliability {

// ---- a host's side of one context -------------------------------------------------

support::HostSideShape hostSideShape(int width, int height) {
  // The picture fills 36/64 = 0.5625 of the texture's height, so sampling up to coordinate 1 would
  // leave it.
  return {.outputWidth = width,
          .outputHeight = height,
          .pictureWidth = 64,
          .pictureHeight = 36,
          .textureWidth = 64,
          .textureHeight = 64};
}

std::size_t readNonFinite(const host::OutputFramebuffer& output, std::vector<float>& pixels) {
  // Four floats a pixel, widened before multiplying: 64 x 36 makes 9216 components.
  pixels.resize(static_cast<std::size_t>(output.width()) * output.height() * 4);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, output.framebuffer());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, output.width(), output.height(), GL_RGBA, GL_FLOAT, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  std::size_t count = 0;
  for (float component : pixels) {
    count += std::isfinite(component) ? 0 : 1;
  }
  return count;
}

// ---- memory -----------------------------------------------------------------------

std::int64_t residentBytes() {
#ifdef __GLIBC__
  // Freed memory goes back to the system first: glibc keeps large freed
  // blocks (a trail texture's storage is 9 MB) in its heap, where they would
  // count as resident though nothing holds them. What stays is held.
  malloc_trim(0);
#endif
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) {
    return -1;
  }
  // Both fields count pages: with 4096-byte pages, 1000 resident ones give 4096000 bytes. A failed
  // open or parse gives -1.
  long long size = 0, resident = 0;
  const int read = std::fscanf(file, "%lld %lld", &size, &resident);
  std::fclose(file);
  return read == 2 ? resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE)) : -1;
}

// ---- parameter values a host may send ---------------------------------------------

float clampedValue(FFUInt32 index, float value) {
  // The index must be below PARAM_COUNT; unlike in next(), nothing wraps it.
  const morvanta::ParamSpec& row = morvanta::PARAM_SPECS[index];
  const bool floatRow = row.kind == morvanta::ParamKind::Float;
  const float low = floatRow ? row.minValue : 0.0f;
  const float high = floatRow ? row.maxValue : 1.0f;
  // A NaN fails both comparisons and comes back as a NaN.
  return value < low ? low : (value > high ? high : value);
}

std::uint32_t ValueSource::next(FFUInt32 index) {
  const morvanta::ParamSpec& row = morvanta::PARAM_SPECS[index % morvanta::PARAM_COUNT];
  const bool floatRow = row.kind == morvanta::ParamKind::Float;
  const float low = floatRow ? row.minValue : 0.0f;
  const float high = floatRow ? row.maxValue : 1.0f;
  const float span = high - low;
  constexpr float LARGEST = std::numeric_limits<float>::max();
  constexpr float SMALLEST_NORMAL = std::numeric_limits<float>::min();
  constexpr float SMALLEST = std::numeric_limits<float>::denorm_min();
  constexpr float INF = std::numeric_limits<float>::infinity();
  static constexpr float EXTREMES[] = {
      LARGEST, -LARGEST, SMALLEST_NORMAL, -SMALLEST_NORMAL, SMALLEST, -SMALLEST, 0.0f,
      -0.0f,   1e30f,    -1e30f,          1e-30f,           INF,      -INF};
  static constexpr std::uint32_t NANS[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFFFFFFFu,
                                           0x7FBFFFFFu};

  // One draw of 0..99 picks the kind by cumulative bounds: 81 still gives an extreme, 82 a NaN,
  // and 92 to 99 raw bits.
  const std::uint32_t pick = below(100);
  if (pick < 50) { // in range
    return bitsFromFloat(std::uniform_real_distribution<float>(low, high)(random_));
  }
  // A 0..1 row draws from -3 to 4 here, so about one value in seven still lands in range.
  if (pick < 70) { // out of range, finite
    return bitsFromFloat(
        std::uniform_real_distribution<float>(low - 3.0f * span, high + 3.0f * span)(random_));
  }
  if (pick < 82) {
    return bitsFromFloat(EXTREMES[below(std::size(EXTREMES))]);
  }
  if (pick < 92) {
    return NANS[below(std::size(NANS))];
  }
  return static_cast<std::uint32_t>(random_()); // any bit pattern at all
}

} // namespace reliability
