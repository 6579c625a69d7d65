// Instance churn as hosts cause it (layers, previews and thumbnails come and
// go all the time): thousands of instantiate/deinstantiate cycles over two
// contexts, with frames in all three echo modes in between. Afterwards every
// context holds exactly the GL objects it held before, and the process has
// not grown.
#include "tests/reliability/ReliabilitySupport.h"

#include "params/ParamTable.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace reliability;
using namespace support;

constexpr int CYCLES = 2000;
constexpr int WARM_UP_CYCLES = 400;
// Trail frames cost far more than the others on a software rasteriser; one
// instance in this many draws one.
constexpr int TRAIL_EVERY = 100;
constexpr int MAX_LIVE_PER_CONTEXT = 3;
constexpr std::chrono::seconds TIME_BUDGET{600};
constexpr std::int64_t GROWTH_LIMIT = 1 << 20; // bytes

constexpr int OUT_W = 160;
constexpr int OUT_H = 90;
constexpr FFGLViewportStruct SMALL{0, 0, OUT_W, OUT_H};
// With fullFrame on, one column more than 2560 x 1440 asks for the trail.
constexpr FFGLViewportStruct TRAIL_SIZED{0, 0, 2561, 1440};

enum class Mode { None, Inline, Trail };

struct Tally {
  int instances = 0;
  int recordsBuilt = 0; // instances that found their context without a record
  std::array<int, 3> framesByMode{};
};

class Churn : public testing::Test {
protected:
  void SetUp() override {
    plugin = Plugin::load(MORVANTA_PLUGIN_PATH);
    ASSERT_NE(plugin, nullptr);
    for (int c = 0; c < 2; ++c) {
      sides[c] = HostSide::makeWithContext(
          reliability::hostSideShape(OUT_W, OUT_H)); // current from here on
      ASSERT_TRUE(sides[c].ok());
      baseline[c] = takeCensus();
    }
  }
  void TearDown() override {
    for (HostSide& side : sides) {
      if (side.context && side.context->makeCurrent()) {
        side.reset();
      }
    }
    plugin.reset();
  }

  void enter(int c) {
    ASSERT_TRUE(sides[c].context->makeCurrent());
    sides[c].bindOutput(OUT_W, OUT_H);
  }

  // One new instance in context c, drawing one frame in `mode`.
  FFInstanceID instantiateAndDraw(int c, Mode mode) {
    FFInstanceID id = plugin->instantiate(SMALL);
    if (id == nullptr) {
      ADD_FAILURE() << "instantiate failed in context " << c;
      return nullptr;
    }
    switch (mode) {
    case Mode::None:
      EXPECT_EQ(plugin->set(id, morvanta::IDX_ECHO_AMOUNT, 0.0f), FF_SUCCESS);
      break;
    case Mode::Inline: // the default window is far below the trail's threshold
      break;
    case Mode::Trail:
      EXPECT_EQ(plugin->set(id, morvanta::IDX_FULL_FRAME, 1.0f), FF_SUCCESS);
      EXPECT_EQ(plugin->resize(id, TRAIL_SIZED), FF_SUCCESS);
      sides[c].bindOutput(TRAIL_SIZED.width, TRAIL_SIZED.height);
      break;
    }
    EXPECT_EQ(plugin->process(id, sides[c].picture->record(), sides[c].output->framebuffer()),
              FF_SUCCESS);
    if (mode == Mode::Trail) {
      // The trail pass ran (rather than falling back): the shared record of
      // this context now holds the echo trail texture and its framebuffer.
      const GlCensus now = takeCensus();
      EXPECT_EQ(now.textures.size(), baseline[c].textures.size() + 1) << describe(now);
      EXPECT_EQ(now.framebuffers.size(), baseline[c].framebuffers.size() + 1) << describe(now);
      sides[c].bindOutput(OUT_W, OUT_H);
    }
    const std::string errors = drainGlErrors();
    EXPECT_EQ(errors, "") << "context " << c;
    return id;
  }

  std::unique_ptr<Plugin> plugin;
  std::array<HostSide, 2> sides;
  std::array<GlCensus, 2> baseline;

  // Instantiations into a random context and deinstantiations of random live
  // instances, until `count` instances have been made and are gone again. A
  // context with no live instance has no shared record, so the next instance
  // there builds a new one.
  void churn(int count, std::mt19937& random, const Deadline& deadline, Tally& tally) {
    std::array<std::vector<FFInstanceID>, 2> live;
    int made = 0;
    while ((made < count || !live[0].empty() || !live[1].empty()) && !deadline.passed()) {
      const int c = static_cast<int>(random() % 2);
      enter(c);
      std::vector<FFInstanceID>& here = live[c];
      const bool add = made < count &&
                       (here.empty() || (here.size() < MAX_LIVE_PER_CONTEXT && random() % 2 == 0));
      if (add) {
        ++made;
        ++tally.instances;
        const Mode mode =
            tally.instances % TRAIL_EVERY == 0 ? Mode::Trail : Mode(tally.instances % 2);
        tally.recordsBuilt += here.empty() && resident[c] == nullptr ? 1 : 0;
        FFInstanceID id = instantiateAndDraw(c, mode);
        ASSERT_NE(id, nullptr);
        here.push_back(id);
        ++tally.framesByMode[static_cast<int>(mode)];
      } else if (!here.empty()) {
        const std::size_t pick = random() % here.size();
        ASSERT_EQ(plugin->deinstantiate(here[pick]), FF_SUCCESS);
        here.erase(here.begin() + static_cast<std::ptrdiff_t>(pick));
      }
    }
    ASSERT_EQ(made, count) << "time budget ran out after " << deadline.elapsedSeconds() << " s";
  }

  void expectBaseline() {
    for (int c = 0; c < 2; ++c) {
      enter(c);
      EXPECT_EQ(drainGlErrors(), "") << "context " << c;
      EXPECT_TRUE(censusCoversNames()) << "names beyond the counted range in context " << c;
      EXPECT_EQ(takeCensus(), baseline[c]) << "context " << c << ": " << describe(takeCensus())
                                           << " instead of " << describe(baseline[c]);
    }
  }

  std::array<FFInstanceID, 2> resident{};
};

// Half of the cycles run with the contexts emptying now and then, so their
// shared records are built and deleted again and again; the other half with
// one instance staying in each context, so the records live on while the
// others come and go. Resident memory is measured over the second half:
// every program link in Mesa keeps a little memory for itself (about half a
// kilobyte), and freeing a trail texture's 9 MB leaves the heap fragmented,
// so over record rebuilds resident memory reflects the driver more than the
// plugin. The leak checker of the sanitizer build covers the plugin's own
// memory over both halves.
TEST_F(Churn, ObjectsAndMemoryReturnToTheBaseline) {
  std::mt19937 random(20240611u);
  Tally tally;
  const Deadline deadline(TIME_BUDGET);

  churn(CYCLES / 2, random, deadline, tally);
  if (HasFatalFailure()) {
    return;
  }
  expectBaseline();

  // Warm-up of the second half: the records, their trail programs and echo
  // targets, and the allocator's pools, before memory is measured.
  for (int c = 0; c < 2; ++c) {
    enter(c);
    resident[c] = instantiateAndDraw(c, Mode::Trail);
    ASSERT_NE(resident[c], nullptr);
  }
  Tally warmUp;
  churn(WARM_UP_CYCLES, random, deadline, warmUp);
  const std::int64_t residentBefore = residentBytes();
  churn(CYCLES / 2, random, deadline, tally);
  if (HasFatalFailure()) {
    return;
  }
  const std::int64_t growth = residentBytes() - residentBefore;
  for (int c = 0; c < 2; ++c) {
    enter(c);
    ASSERT_EQ(plugin->deinstantiate(resident[c]), FF_SUCCESS);
    resident[c] = nullptr;
  }
  expectBaseline();

  std::printf("churn: %d instances (%d built a record), frames None %d, Inline %d, Trail %d, "
              "in %.1f s; resident memory grew by %lld bytes over the second half\n",
              tally.instances, tally.recordsBuilt, tally.framesByMode[0], tally.framesByMode[1],
              tally.framesByMode[2], deadline.elapsedSeconds(), static_cast<long long>(growth));
#ifdef MORVANTA_SANITIZED
  // The sanitizer runtime keeps freed memory in quarantine, so resident
  // memory grows with every free; its leak checker stands in for this check.
#else
  EXPECT_LT(growth, GROWTH_LIMIT);
#endif
}

// Hosts unload and load a plugin again (a rescan, a project switch). Each
// load initialises, draws, and deinitialises before the unload; what a load
// left behind would pile up here, and the leak checker of the sanitizer
// build reports anything of it at exit.
TEST_F(Churn, LibraryLoadsAndUnloads) {
  plugin.reset();
  enter(0);
  for (int load = 0; load < 20; ++load) {
    std::unique_ptr<Plugin> loaded = Plugin::load(MORVANTA_PLUGIN_PATH);
    ASSERT_NE(loaded, nullptr);
    FFInstanceID id = loaded->instantiate(SMALL);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(loaded->process(id, sides[0].picture->record(), sides[0].output->framebuffer()),
              FF_SUCCESS);
    EXPECT_EQ(loaded->deinstantiate(id), FF_SUCCESS);
  }
  EXPECT_EQ(drainGlErrors(), "");
  EXPECT_EQ(takeCensus(), baseline[0]) << describe(takeCensus());
}

} // namespace
