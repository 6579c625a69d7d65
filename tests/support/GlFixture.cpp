/*
 * Builds up a test's surroundings in layers, context, host side, plugin, and takes them down in
 * reverse, because GL objects have to be released while their context is still current. Each
 * fixture's SetUp runs its base's first and its TearDown runs the base's last.
 */
#include "tests/support/GlFixture.h"

#include "tests/support/Patterns.h"

#include <GL/glew.h>

#include <string>

namespace support {

std::unique_ptr<host::GlContext> makeContext() {
  std::string error;
  std::unique_ptr<host::GlContext> context = host::GlContext::create(error);
  EXPECT_NE(context, nullptr) << error;
  return context;
}

std::unique_ptr<host::HostSession> loadPlugin(const char* path) {
  std::string error;
  std::unique_ptr<host::HostSession> plugin = host::HostSession::load(path, error);
  EXPECT_NE(plugin, nullptr) << error;
  return plugin;
}

// Failures here are non-fatal and leave a partly filled side, so callers check ok() before using
// it.
HostSide HostSide::make(const HostSideShape& shape) {
  HostSide side;
  std::string error;
  side.picture = host::InputTexture::create(makeWaves(shape.pictureWidth, shape.pictureHeight),
                                            host::TextureFormat::Rgba8, error, shape.textureWidth,
                                            shape.textureHeight);
  if (!side.picture) {
    ADD_FAILURE() << error;
    return side;
  }
  side.output = host::OutputFramebuffer::create(shape.outputWidth, shape.outputHeight,
                                                host::TextureFormat::Rgba32F, error);
  if (!side.output) {
    ADD_FAILURE() << error;
  }
  return side;
}

HostSide HostSide::makeWithContext(const HostSideShape& shape) {
  std::unique_ptr<host::GlContext> context = makeContext();
  if (!context) {
    return {};
  }
  HostSide side = make(shape);
  // Set last because make returns a side with no context. It is kept even if make failed, so that
  // the parts that were made can still be released in it.
  side.context = std::move(context);
  return side;
}

void HostSide::bindOutput(int viewportWidth, int viewportHeight) const {
  glBindFramebuffer(GL_FRAMEBUFFER, output->framebuffer());
  glViewport(0, 0, viewportWidth, viewportHeight);
}

void HostSide::reset() {
  if (output) { // made, so its context is current; unbound before it goes
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  output.reset();
  picture.reset();
  context.reset();
}

void ContextFixture::SetUp() {
  context = makeContext();
  ASSERT_NE(context, nullptr);
}

void ContextFixture::TearDown() {
  context.reset();
}

void HostSideFixture::SetUp() {
  ContextFixture::SetUp();
  // A failed ASSERT in the base's SetUp only returns from that function, so it has to be checked
  // here before going on.
  ASSERT_FALSE(HasFatalFailure());
  side = HostSide::make(shape_);
  ASSERT_TRUE(side.ok());
}

void HostSideFixture::TearDown() {
  side.reset();
  ContextFixture::TearDown();
}

void PluginFixture::SetUp() {
  HostSideFixture::SetUp();
  ASSERT_FALSE(HasFatalFailure());
  plugin = loadPlugin(pluginPath_);
  ASSERT_NE(plugin, nullptr);
  start = takeCensus();
}

void PluginFixture::TearDown() {
  // GoogleTest runs TearDown even after a fatal failure in SetUp, so the plugin may be null.
  if (plugin) {
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
    plugin.reset();
  }
  HostSideFixture::TearDown();
}

} // namespace support
