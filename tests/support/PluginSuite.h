// A suite of tests sharing the built plugin: loaded once for the suite, as a
// host loads it, and, for suites whose instances need OpenGL, one headless
// context made first. Instances a test makes through instantiate() are let
// go after it, so that tests do not depend on each other's order.
#pragma once

#include "ffgl/FFGL.h"
#include "host/GlContext.h"
#include "tests/support/Plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#ifndef MORVANTA_PLUGIN_PATH
#error "a plugin suite needs MORVANTA_PLUGIN_PATH, the built plugin's path"
#endif

namespace support {

enum class SuiteContext { None, Headless };

template <SuiteContext Gl> class PluginSuite : public testing::Test {
protected:
  static void SetUpTestSuite() {
    if constexpr (Gl == SuiteContext::Headless) {
      std::string error;
      context = host::GlContext::create(error);
      ASSERT_NE(context, nullptr) << error;
    }
    plugin = Plugin::load(MORVANTA_PLUGIN_PATH);
    ASSERT_NE(plugin, nullptr);
  }
  static void TearDownTestSuite() {
    plugin.reset();
    context.reset();
  }

  void SetUp() override {
    ASSERT_NE(plugin, nullptr);
    if constexpr (Gl == SuiteContext::Headless) {
      ASSERT_NE(context, nullptr);
      ASSERT_TRUE(context->makeCurrent());
    }
  }
  void TearDown() override {
    if (!plugin || (Gl == SuiteContext::Headless && !context)) {
      return;
    }
    if (context) {
      context->makeCurrent();
    }
    for (FFInstanceID id : live) {
      EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
    }
    live.clear();
  }

  static FFMixed call(FFUInt32 code, FFUInt32 value, FFInstanceID id = nullptr) {
    return plugin->call(code, value, id);
  }
  static FFMixed call(FFUInt32 code, const void* pointer, FFInstanceID id = nullptr) {
    return plugin->call(code, pointer, id);
  }
  // An instance let go after the test; null with a test failure when refused.
  FFInstanceID instantiate(const FFGLViewportStruct& viewport) {
    FFInstanceID id = plugin->instantiate(viewport);
    if (id == nullptr) {
      ADD_FAILURE() << "instantiate failed";
      return nullptr;
    }
    live.push_back(id);
    return id;
  }
  void deinstantiate(FFInstanceID id) {
    EXPECT_EQ(plugin->deinstantiate(id), FF_SUCCESS);
    std::erase(live, id);
  }

  inline static std::unique_ptr<host::GlContext> context;
  inline static std::unique_ptr<Plugin> plugin;
  std::vector<FFInstanceID> live;
};

} // namespace support
