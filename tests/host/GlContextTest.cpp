// Headless contexts: several live at once, each with its own objects, current
// on one thread in turn or on different threads together.
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "tests/support/Patterns.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using host::GlContext;

TEST(GlContext, TwoContextsAtOnceKeepSeparateHandlesAndObjects) {
  std::string error;
  auto first = GlContext::create(error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(GlContext::current(), first.get());
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  GLint major = 0;
  GLint minor = 0;
  GLint profile = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_GE(major * 10 + minor, 41) << version;
  EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT) << version;

  GLuint firstTexture = 0;
  glGenTextures(1, &firstTexture);
  glBindTexture(GL_TEXTURE_2D, firstTexture);
  glBindTexture(GL_TEXTURE_2D, 0);

  auto second = GlContext::create(error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(GlContext::current(), second.get());
  ASSERT_NE(first->nativeHandle(), nullptr);
  ASSERT_NE(second->nativeHandle(), nullptr);
  EXPECT_NE(first->nativeHandle(), second->nativeHandle());
  // The contexts share nothing: the first one's texture is unknown here.
  EXPECT_FALSE(glIsTexture(firstTexture));

  ASSERT_TRUE(first->makeCurrent());
  EXPECT_EQ(GlContext::current(), first.get());
  EXPECT_TRUE(glIsTexture(firstTexture));
  glDeleteTextures(1, &firstTexture);

  GlContext::releaseCurrent();
  EXPECT_EQ(GlContext::current(), nullptr);
}

TEST(GlContext, ContextsRenderOnTwoThreadsAtOnce) {
  // Each thread makes its own context, draws a different colour into its own
  // framebuffer and reads it back, while the other thread does the same.
  auto render = [](float level, float& readBack, std::string& error) {
    auto context = GlContext::create(error);
    if (!context) {
      return;
    }
    auto output = host::OutputFramebuffer::create(8, 8, host::TextureFormat::Rgba32F, error);
    if (!output) {
      return;
    }
    const float color[4] = {level, level, level, 1.0f};
    for (int i = 0; i < 50; ++i) {
      glBindFramebuffer(GL_FRAMEBUFFER, output->framebuffer());
      glClearBufferfv(GL_COLOR, 0, color);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      readBack = output->read().at(4, 4)[0];
    }
  };
  float readA = -1.0f;
  float readB = -1.0f;
  std::string errorA;
  std::string errorB;
  std::thread a(render, 0.25f, std::ref(readA), std::ref(errorA));
  std::thread b(render, 0.75f, std::ref(readB), std::ref(errorB));
  a.join();
  b.join();
  EXPECT_EQ(errorA, "");
  EXPECT_EQ(errorB, "");
  EXPECT_EQ(readA, 0.25f);
  EXPECT_EQ(readB, 0.75f);
}

TEST(GlContext, ObjectsAreDeletedInTheirOwnContext) {
  std::string error;
  auto first = GlContext::create(error);
  ASSERT_TRUE(first) << error;
  auto texture =
      host::InputTexture::create(support::makeGradient(4, 4), host::TextureFormat::Rgba8, error);
  ASSERT_TRUE(texture) << error;
  const GLuint name = texture->name();
  auto second = GlContext::create(error);
  ASSERT_TRUE(second) << error;
  // Destroyed while the second context is current: the name goes in the
  // first context, and the second one stays current afterwards.
  texture.reset();
  EXPECT_EQ(GlContext::current(), second.get());
  ASSERT_TRUE(first->makeCurrent());
  EXPECT_FALSE(glIsTexture(name));
  // An object that outlives its context deletes nothing and does not crash.
  auto orphan =
      host::InputTexture::create(support::makeGradient(4, 4), host::TextureFormat::Rgba8, error);
  ASSERT_TRUE(orphan) << error;
  first.reset();
  orphan.reset();
  EXPECT_EQ(GlContext::current(), nullptr);
}

} // namespace
