// Hosts render on several threads at once, one context each, and set values
// from yet another thread with no context current. Two render threads churn
// instances in their own contexts at the same time (every cycle builds and
// deletes their context's shared record under the registry lock), while a
// third thread sets and reads the values of idle instances.
#include "tests/reliability/ReliabilitySupport.h"

#include "params/ParamTable.h"

#include <gtest/gtest.h>

#include <EGL/egl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace reliability;
using namespace support;

constexpr int CYCLES_PER_THREAD = 200;
constexpr int IDLE_INSTANCES = 4;
constexpr std::chrono::seconds TIME_BUDGET{300};
constexpr int OUT_W = 64;
constexpr int OUT_H = 36;
constexpr FFGLViewportStruct VIEWPORT{0, 0, OUT_W, OUT_H};

// Failures found off the main thread, reported by it (gtest assertions are
// only thread-safe where pthreads are, and only the main thread may stop a
// test).
class Findings {
public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.size() < 20) {
      lines_.push_back(line);
    }
    ++count_;
  }
  void report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_) {
      ADD_FAILURE() << line;
    }
    EXPECT_EQ(count_, 0) << "findings in total";
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  int count_ = 0;
};

struct RenderResult {
  int cycles = 0;
  GlCensus before, after;
  int programsOfAFreshRecord = 0; // programs one more instantiate adds at the end
};

// A render thread: its own context, then cycles of instantiate, values,
// one frame, deinstantiate.
void renderThread(const Plugin& plugin, int thread, const Deadline& deadline, Findings& findings,
                  RenderResult& result) {
  HostSide side = HostSide::makeWithContext(reliability::hostSideShape(OUT_W, OUT_H));
  if (!side.ok()) {
    findings.add("render thread " + std::to_string(thread) + ": no context");
    return;
  }
  side.bindOutput(OUT_W, OUT_H);
  result.before = takeCensus();
  const auto fail = [&](const std::string& what) {
    findings.add("render thread " + std::to_string(thread) + ", cycle " +
                 std::to_string(result.cycles) + ": " + what);
  };
  for (; result.cycles < CYCLES_PER_THREAD && !deadline.passed(); ++result.cycles) {
    FFInstanceID id = plugin.instantiate(VIEWPORT);
    if (id == nullptr) {
      fail("instantiate failed");
      continue;
    }
    // Alternate the echo off and on, so frames run in None and Inline.
    const float amount = result.cycles % 2 == 0 ? 0.0f : 1.0f;
    if (plugin.set(id, morvanta::IDX_ECHO_AMOUNT, amount) != FF_SUCCESS) {
      fail("set value refused");
    }
    if (plugin.process(id, side.picture->record(), side.output->framebuffer()) != FF_SUCCESS) {
      fail("frame refused");
    }
    if (const std::string errors = drainGlErrors(); !errors.empty()) {
      fail("GL errors " + errors);
    }
    if (plugin.deinstantiate(id) != FF_SUCCESS) {
      fail("deinstantiate failed");
    }
  }
  result.after = takeCensus();
  // The registry let go of this context's record: one more instance builds
  // a new one from scratch, with its own program.
  FFInstanceID fresh = plugin.instantiate(VIEWPORT);
  result.programsOfAFreshRecord =
      static_cast<int>(takeCensus().programs.size() - result.after.programs.size());
  if (fresh == nullptr || plugin.deinstantiate(fresh) != FF_SUCCESS) {
    fail("the instance after the cycles failed");
  }
  side.reset();
}

// The value thread: no context current, values in and out of the idle
// instances until the render threads are done.
void valueThread(const Plugin& plugin, const std::vector<FFInstanceID>& idle,
                 const std::atomic<int>& renderThreadsRunning, const Deadline& deadline,
                 Findings& findings, long& operations) {
  if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
    findings.add("value thread: a context is current");
    return;
  }
  ValueSource values(7u);
  operations = 0;
  while (renderThreadsRunning.load() > 0 && !deadline.passed() && operations < 50'000'000) {
    FFInstanceID id = idle[values.below(static_cast<std::uint32_t>(idle.size()))];
    const FFUInt32 index = values.below(morvanta::PARAM_COUNT);
    const std::uint32_t before = plugin.getBits(id, index);
    const std::uint32_t bits = values.next(index);
    const float value = floatFromBits(bits);
    const FFResult answer = plugin.setBits(id, index, bits);
    const std::uint32_t after = plugin.getBits(id, index);
    const bool finite = std::isfinite(value);
    const std::uint32_t expected = finite ? bitsFromFloat(clampedValue(index, value)) : before;
    if (answer != (finite ? FF_SUCCESS : FF_FAIL) || after != expected) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "value thread: row %u, bits 0x%08X: answer 0x%X, stored 0x%08X, expected "
                    "0x%08X",
                    index, bits, answer, after, expected);
      findings.add(line);
    }
    // The display text is formatted into the instance's own buffer.
    const auto* text =
        static_cast<const char*>(plugin.call(FF_GET_PARAMETER_DISPLAY, index, id).PointerValue);
    if (text == nullptr || text[0] == '\0') {
      findings.add("value thread: no display text");
    }
    operations += 4;
  }
}

TEST(Threads, TwoRenderThreadsAndAValueThread) {
  std::unique_ptr<Plugin> plugin = Plugin::load(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);

  // The idle instances live in a context of this thread, which then lets go
  // of it: the value thread needs none, and nothing draws them meanwhile.
  HostSide home = HostSide::makeWithContext(reliability::hostSideShape(OUT_W, OUT_H));
  ASSERT_TRUE(home.ok());
  const GlCensus homeBefore = takeCensus();
  std::vector<FFInstanceID> idle;
  for (int i = 0; i < IDLE_INSTANCES; ++i) {
    idle.push_back(plugin->instantiate(VIEWPORT));
    ASSERT_NE(idle.back(), nullptr);
  }
  host::GlContext::releaseCurrent();

  Findings findings;
  const Deadline deadline(TIME_BUDGET);
  std::atomic<int> running{2};
  RenderResult results[2];
  long operations = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      renderThread(*plugin, t, deadline, findings, results[t]);
      --running;
    });
  }
  threads.emplace_back(
      [&] { valueThread(*plugin, idle, running, deadline, findings, operations); });
  for (std::thread& thread : threads) {
    thread.join();
  }
  findings.report();
  std::printf("threads: %d and %d render cycles, %ld value calls, %.1f s\n", results[0].cycles,
              results[1].cycles, operations, deadline.elapsedSeconds());

  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE("render thread " + std::to_string(t));
    EXPECT_EQ(results[t].cycles, CYCLES_PER_THREAD) << "time budget ran out";
    EXPECT_EQ(results[t].after, results[t].before)
        << describe(results[t].after) << " instead of " << describe(results[t].before);
    EXPECT_EQ(results[t].programsOfAFreshRecord, static_cast<int>(support::MAIN_PROGRAMS));
  }
  EXPECT_GT(operations, 0);

  // The idle instances still draw, and their record goes with the last.
  ASSERT_TRUE(home.context->makeCurrent());
  home.bindOutput(OUT_W, OUT_H);
  for (FFInstanceID id : idle) {
    EXPECT_EQ(plugin->process(id, home.picture->record(), home.output->framebuffer()), FF_SUCCESS);
    EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
  }
  EXPECT_EQ(drainGlErrors(), "");
  EXPECT_EQ(takeCensus(), homeBefore) << describe(takeCensus());
  home.reset();
}

} // namespace
