// GL set-up when memory runs out part-way: every allocation the plugin makes
// while an instance is set up fails in turn, and each time the instance is
// refused or made whole, nothing built for a refused one survives, the host
// log stays empty (running out of memory is no compile failure) and the next
// instance is set up as if nothing had happened.
#include "GpuTestSupport.h"

#include "host/GlContext.h"
#include "host/HostSession.h"
#include "tests/support/HeapCounter.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using support::describe;
using support::GlCensus;
using support::SMALL_VIEWPORT;
using support::takeCensus;

// Far more than one set-up allocates; the sweep stops at the first index no
// allocation reaches.
constexpr long MOST_ALLOCATIONS = 2000;

TEST(RegistryOutOfMemory, EveryFailedAllocationLeavesNothingBehind) {
  std::string error;
  auto context = host::GlContext::create(error);
  ASSERT_NE(context, nullptr) << error;
  auto plugin = support::loadPlugin(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  void* binary = dlopen(MORVANTA_PLUGIN_PATH, RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(binary, nullptr);
  const void* inPlugin = dlsym(binary, "plugMain");
  dlclose(binary); // the session keeps it loaded
  ASSERT_NE(inPlugin, nullptr);

  const GlCensus baseline = takeCensus();
  long failures = 0;
  long n = 1;
  for (; n <= MOST_ALLOCATIONS; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    FFInstanceID id = nullptr;
    bool happened = false;
    {
      support::AllocationFailure failure(inPlugin, n);
      id = plugin->instantiate(SMALL_VIEWPORT);
      happened = failure.happened();
    }
    if (id != nullptr) {
      EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
    }
    EXPECT_EQ(takeCensus(), baseline)
        << "left behind: " << describe(support::added(takeCensus(), baseline));
    EXPECT_EQ(plugin->logLines(), std::vector<std::string>{});
    if (!happened) {
      EXPECT_NE(id, nullptr) << "refused with memory to spare";
      break;
    }
    ++failures;
    // The next set-up, with memory again, succeeds and finds the registry as
    // it was: its instance draws and its release deletes everything.
    FFInstanceID next = plugin->instantiate(SMALL_VIEWPORT);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(plugin->deinstantiate(next), FF_SUCCESS);
    EXPECT_EQ(takeCensus(), baseline);
    if (HasFailure()) {
      break;
    }
  }
  EXPECT_GT(failures, 0) << "no allocation of the plugin's was seen";
  EXPECT_LT(n, MOST_ALLOCATIONS) << "set-up never ran out of allocations to fail";
  std::printf("[ figures  ] %ld allocations of the plugin's failed in turn\n", failures);
  EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
}

} // namespace
