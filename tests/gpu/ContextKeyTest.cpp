// Registry cases that no host on this platform produces, with the plugin's
// objects linked into the test and the context key under its control: a
// context the platform cannot name, and a destroyed context whose handle
// comes back for a new one (Mesa does not reliably hand a freed EGL handle
// out again).
#include "GpuTestSupport.h"

#include "gpu/ContextKey.h"
#include "gpu/ContextResources.h"
#include "host/GlContext.h"
#include "params/ParamTable.h"
#include "tests/support/Mixed.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" FFMixed FFGL_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue,
                                      FFInstanceID instanceID);

namespace {

using gputest::faceDrawn;
using morvanta::ContextRegistry;
using morvanta::ContextResources;
using support::added;
using support::describe;
using support::GlCensus;
using support::HostSide;
using support::instanceOf;
using support::MAIN_PROGRAMS;
using support::setParameter;
using support::SMALL_VIEWPORT;
using support::takeCensus;

constexpr FFGLViewportStruct UHD_VIEWPORT{0, 0, 3840, 2160};

// The linked-in plugin, driven through plugMain as a host drives it.
FFInstanceID instantiate(FFGLViewportStruct viewport) {
  return instanceOf(plugMain(FF_INSTANTIATE_GL, mixedFromPointer(&viewport), nullptr));
}

FFResult deinstantiate(FFInstanceID id) {
  return plugMain(FF_DEINSTANTIATE_GL, mixedFromUInt(0), id).UIntValue;
}

FFResult setValue(FFInstanceID id, FFUInt32 index, float value) {
  const SetParameterStruct set = setParameter(index, value);
  return plugMain(FF_SET_PARAMETER, mixedFromPointer(&set), id).UIntValue;
}

FFResult resize(FFInstanceID id, FFGLViewportStruct viewport) {
  return plugMain(FF_RESIZE, mixedFromPointer(&viewport), id).UIntValue;
}

// One frame into `side`'s output with the instance's viewport.
FFResult frame(FFInstanceID id, HostSide& side, FFGLViewportStruct viewport) {
  FFGLTextureStruct picture = side.picture->record();
  FFGLTextureStruct* inputs[1] = {&picture};
  ProcessOpenGLStruct record{};
  record.numInputTextures = 1;
  record.inputTextures = inputs;
  record.HostFBO = side.output->framebuffer();
  glBindFramebuffer(GL_FRAMEBUFFER, side.output->framebuffer());
  glViewport(static_cast<GLint>(viewport.x), static_cast<GLint>(viewport.y),
             static_cast<GLsizei>(viewport.width), static_cast<GLsizei>(viewport.height));
  const FFResult result = plugMain(FF_PROCESS_OPENGL, mixedFromPointer(&record), id).UIntValue;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return result;
}

std::vector<ContextResources*> listedRecords() {
  ContextRegistry& registry = ContextRegistry::get();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.list;
}

class ContextKey : public support::HostSideFixture {
protected:
  void SetUp() override {
    HostSideFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(plugMain(FF_INITIALISE_V2, mixedFromUInt(0), nullptr).UIntValue, FF_SUCCESS);
  }
  void TearDown() override {
    morvanta::restoreContextKeyForTesting();
    plugMain(FF_DEINITIALISE, mixedFromUInt(0), nullptr);
    HostSideFixture::TearDown();
    EXPECT_TRUE(listedRecords().empty());
  }
};

// With no context the platform can name, every instance gets a record of its
// own, keyed by its address, and its detach deletes exactly that record.
TEST_F(ContextKey, UnnamedContextGivesEachInstanceItsOwnRecord) {
  morvanta::forceContextKeyForTesting(nullptr);
  const GlCensus start = takeCensus();

  FFInstanceID first = instantiate(SMALL_VIEWPORT);
  ASSERT_NE(first, nullptr);
  const GlCensus firstRecord = added(takeCensus(), start);
  FFInstanceID second = instantiate(SMALL_VIEWPORT);
  ASSERT_NE(second, nullptr);
  const GlCensus both = added(takeCensus(), start);
  EXPECT_EQ(firstRecord.programs.size(), MAIN_PROGRAMS) << describe(firstRecord);
  EXPECT_EQ(both.programs.size(), 2 * MAIN_PROGRAMS) << describe(both);

  const std::vector<ContextResources*> records = listedRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->contextKey, first);
  EXPECT_EQ(records[1]->contextKey, second);
  GLint glMax = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &glMax);
  EXPECT_EQ(records[0]->maxTextureSize, morvanta::clampMaxTextureSize(glMax));

  EXPECT_EQ(deinstantiate(first), FF_SUCCESS);
  EXPECT_EQ(added(takeCensus(), start), added(both, firstRecord)) << "the first record only";
  EXPECT_EQ(listedRecords(), std::vector<ContextResources*>{records[1]});
  EXPECT_EQ(frame(second, side, SMALL_VIEWPORT), FF_SUCCESS);
  EXPECT_TRUE(faceDrawn(*side.output));

  EXPECT_EQ(deinstantiate(second), FF_SUCCESS);
  EXPECT_EQ(takeCensus(), start);
}

// The last instance of a context's record is released with no context
// current (the host has let go of it, or destroyed it). Its names are not
// deleted: with no context they name nothing the plugin may touch, and on
// Windows a GL call without a context can crash. Here the real context stays
// current while the plugin sees none, so a deletion would show.
TEST_F(ContextKey, LastDetachWithNoContextDeletesNoNames) {
  static int hostContext = 0;
  morvanta::forceContextKeyForTesting(&hostContext);
  const GlCensus start = takeCensus();
  FFInstanceID id = instantiate(SMALL_VIEWPORT);
  ASSERT_NE(id, nullptr);
  const GlCensus record = added(takeCensus(), start);
  ASSERT_EQ(record.programs.size(), MAIN_PROGRAMS) << describe(record);

  morvanta::forceContextKeyForTesting(nullptr);
  EXPECT_EQ(deinstantiate(id), FF_SUCCESS);
  EXPECT_TRUE(listedRecords().empty());
  EXPECT_EQ(added(takeCensus(), start), record) << "names deleted without their context";
}

// A host destroys a context while an instance is still attached to its
// record, and the next context comes back under the same handle. The old
// record fails the validity test and is replaced; the instance still holding
// it detaches later, with the new context current, and frees it without
// deleting the names that now belong to the new record.
TEST_F(ContextKey, StaleRecordUnderAReusedHandle) {
  static int reusedHandle = 0;
  morvanta::forceContextKeyForTesting(&reusedHandle);

  FFInstanceID old = instantiate(SMALL_VIEWPORT);
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(setValue(old, morvanta::IDX_FULL_FRAME, 1.0f), FF_SUCCESS);
  ASSERT_EQ(resize(old, UHD_VIEWPORT), FF_SUCCESS);
  ASSERT_EQ(frame(old, side, UHD_VIEWPORT), FF_SUCCESS); // trail program and echo target too
  ASSERT_EQ(listedRecords().size(), 1u);
  ContextResources* oldRecord = listedRecords()[0];
  const GlCensus oldObjects = takeCensus();

  side.reset();
  context.reset(); // the host destroys the context; `old` stays attached

  std::string error;
  context = host::GlContext::create(error);
  ASSERT_NE(context, nullptr) << error;
  side = HostSide::make();
  const GlCensus start = takeCensus();

  FFInstanceID fresh = instantiate(SMALL_VIEWPORT);
  ASSERT_NE(fresh, nullptr);
  const std::vector<ContextResources*> records = listedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0], oldRecord);
  EXPECT_EQ(records[0]->contextKey, &reusedHandle);
  ASSERT_EQ(setValue(fresh, morvanta::IDX_FULL_FRAME, 1.0f), FF_SUCCESS);
  ASSERT_EQ(resize(fresh, UHD_VIEWPORT), FF_SUCCESS);
  ASSERT_EQ(frame(fresh, side, UHD_VIEWPORT), FF_SUCCESS);
  const GlCensus freshObjects = added(takeCensus(), start);
  EXPECT_EQ(freshObjects.programs.size(), MAIN_PROGRAMS + 1) << describe(freshObjects);
  EXPECT_EQ(freshObjects.textures.size(), 1u) << describe(freshObjects);
  // The case only bites when the old names coincide with the new ones; on
  // Mesa a fresh context hands out the same numbers.
  EXPECT_EQ(added(freshObjects, oldObjects), GlCensus{})
      << "the old names no longer collide with the new ones: " << describe(freshObjects);

  EXPECT_EQ(deinstantiate(old), FF_SUCCESS);
  EXPECT_EQ(added(takeCensus(), start), freshObjects) << "the stale record's detach";
  EXPECT_EQ(listedRecords(), records);
  EXPECT_EQ(frame(fresh, side, UHD_VIEWPORT), FF_SUCCESS);
  EXPECT_EQ(support::echoPathDrawn(freshObjects.programs), 2.0f);

  // A later instance finds the new record.
  FFInstanceID later = instantiate(SMALL_VIEWPORT);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(listedRecords(), records);
  EXPECT_EQ(added(takeCensus(), start), freshObjects);

  EXPECT_EQ(deinstantiate(later), FF_SUCCESS);
  EXPECT_EQ(deinstantiate(fresh), FF_SUCCESS);
  EXPECT_EQ(takeCensus(), start);
}

} // namespace
