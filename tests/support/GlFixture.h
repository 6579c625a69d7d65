// A host's side of a GL test: a headless context, a picture and a float output
// in it, and the plugin binary under test loaded as a host scans it. Fixtures
// for the suites that need them, and their parts for the tests that hold
// several contexts or threads.
#pragma once

#include "ffgl/FFGL.h"
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/HostSession.h"
#include "tests/support/GlCensus.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace support {

// The viewport of an instance that needs no particular size.
inline constexpr FFGLViewportStruct SMALL_VIEWPORT{0, 0, 64, 64};

// The programs GL set-up builds for a new record: one main program per echo
// path (no echo, inline smear, trail).
inline constexpr std::size_t MAIN_PROGRAMS = 3;

// A new context, current on the calling thread; null (and a test failure)
// when none can be made.
std::unique_ptr<host::GlContext> makeContext();

// Loads a plugin binary as a host scans it; null (and a test failure) when not.
std::unique_ptr<host::HostSession> loadPlugin(const char* path);

// The sizes of a host side. A texture size of 0 is the picture's own; a larger
// one holds the picture in its lower-left part, as hosts that round sizes up
// hand it over.
struct HostSideShape {
  int outputWidth = 64, outputHeight = 64;
  int pictureWidth = 64, pictureHeight = 64;
  int textureWidth = 0, textureHeight = 0;
};

// What a host keeps per context: a picture with light and dark parts
// everywhere (makeWaves, so that keys, grades and smears all have something
// to work on) in an Rgba8 texture, and an RGBA32F output.
struct HostSide {
  std::unique_ptr<host::GlContext> context; // null when made in the caller's context
  std::unique_ptr<host::InputTexture> picture;
  std::unique_ptr<host::OutputFramebuffer> output;

  // In the current context; null members (and a test failure) when something
  // cannot be made.
  static HostSide make(const HostSideShape& shape = {});
  // In a context of its own, made on the calling thread and current there
  // afterwards.
  static HostSide makeWithContext(const HostSideShape& shape = {});
  bool ok() const { return picture && output; }
  // Binds the output as the draw and read framebuffer with viewport (0, 0,
  // width, height), as a host does before a frame.
  void bindOutput(int viewportWidth, int viewportHeight) const;
  // Releases the GL objects, then the context of its own if it has one; the
  // context they were made in must be current.
  void reset();
};

// A test in a context of its own, current on the test's thread.
class ContextFixture : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<host::GlContext> context;
};

// The same with a host side in the context.
class HostSideFixture : public ContextFixture {
protected:
  explicit HostSideFixture(const HostSideShape& shape = {}) : shape_(shape) {}
  void SetUp() override;
  void TearDown() override;

  HostSide side;

private:
  HostSideShape shape_;
};

// The same with a plugin binary loaded. The plugin goes first at the end, and
// must have left no GL state fault behind.
class PluginFixture : public HostSideFixture {
protected:
  explicit PluginFixture(const char* pluginPath, const HostSideShape& shape = {})
      : HostSideFixture(shape), pluginPath_(pluginPath) {}
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<host::HostSession> plugin;
  GlCensus start; // the context's objects once the plugin is loaded

private:
  const char* pluginPath_;
};

} // namespace support
