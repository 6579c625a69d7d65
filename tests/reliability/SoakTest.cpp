// A long show: one instance draws frame after frame at 640 x 360 while every
// parameter changes every frame to a random value, many of them out of range
// and some not numbers at all. Non-finite values are refused and leave the
// old value; finite ones are clamped into range. No frame leaves a GL error
// or a NaN or infinity in the float output, and nothing leaks.
#include "tests/reliability/ReliabilitySupport.h"

#include "params/ParamTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace reliability;
using namespace support;

#ifndef MORVANTA_SOAK_FRAMES
#define MORVANTA_SOAK_FRAMES 20000
#endif
constexpr int FRAMES = MORVANTA_SOAK_FRAMES;
constexpr int WARM_UP_FRAMES = 200;
constexpr std::chrono::seconds TIME_BUDGET{1200};
constexpr std::int64_t GROWTH_LIMIT = 1 << 20; // bytes
constexpr int OUT_W = 640;
constexpr int OUT_H = 360;
constexpr int MAX_REPORTS = 10;

TEST(Soak, RandomValuesEveryFrame) {
  HostSide side = HostSide::makeWithContext(reliability::hostSideShape(OUT_W, OUT_H));
  ASSERT_TRUE(side.ok());
  std::unique_ptr<Plugin> plugin = Plugin::load(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  const GlCensus baseline = takeCensus();
  FFInstanceID id = plugin->instantiate({0, 0, OUT_W, OUT_H});
  ASSERT_NE(id, nullptr);
  side.bindOutput(OUT_W, OUT_H);

  ValueSource values(12345u);
  std::vector<float> pixels;
  std::int64_t residentAfterWarmUp = 0;
  int frames = 0;
  int refused = 0;
  int reports = 0;
  const auto report = [&](const char* what, int frame, long long detail) {
    if (++reports <= MAX_REPORTS) {
      ADD_FAILURE() << "frame " << frame << ": " << what << " (" << detail << ")";
    }
  };

  const Deadline deadline(TIME_BUDGET);
  for (; frames < WARM_UP_FRAMES + FRAMES && !deadline.passed(); ++frames) {
    if (frames == WARM_UP_FRAMES) {
      residentAfterWarmUp = residentBytes();
    }
    for (FFUInt32 index = 0; index < morvanta::PARAM_COUNT; ++index) {
      const std::uint32_t before = plugin->getBits(id, index);
      const std::uint32_t bits = values.next(index);
      const float value = floatFromBits(bits);
      const bool finite = std::isfinite(value);
      const FFResult answer = plugin->setBits(id, index, bits);
      const std::uint32_t stored = plugin->getBits(id, index);
      if (answer != (finite ? FF_SUCCESS : FF_FAIL)) {
        report("set answered the wrong code", frames, static_cast<long long>(bits));
      }
      if (stored != (finite ? bitsFromFloat(clampedValue(index, value)) : before)) {
        report("stored value is not the clamped one", frames, static_cast<long long>(bits));
      }
      refused += finite ? 0 : 1;
    }
    if (plugin->process(id, side.picture->record(), side.output->framebuffer()) != FF_SUCCESS) {
      report("frame refused", frames, 0);
    }
    // Reading the output back also makes sure the frame is really drawn.
    if (const std::size_t bad = readNonFinite(*side.output, pixels); bad != 0) {
      report("non-finite components in the output", frames, static_cast<long long>(bad));
    }
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
      report("GL error", frames, static_cast<long long>(error));
    }
  }
  const std::int64_t growth = residentBytes() - residentAfterWarmUp;
  std::printf("soak: %d frames at %d x %d in %.1f s, %d values refused; resident memory grew "
              "by %lld bytes\n",
              frames, OUT_W, OUT_H, deadline.elapsedSeconds(), refused,
              static_cast<long long>(growth));
  EXPECT_EQ(frames, WARM_UP_FRAMES + FRAMES) << "time budget ran out";
  EXPECT_EQ(reports, 0) << "faults in total";
  EXPECT_GT(refused, 0);

  EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
  EXPECT_EQ(takeCensus(), baseline) << describe(takeCensus());
#ifndef MORVANTA_SANITIZED // freed memory sits in the sanitizer's quarantine
  EXPECT_LT(growth, GROWTH_LIMIT);
#endif
  plugin.reset();
  side.reset();
}

} // namespace
