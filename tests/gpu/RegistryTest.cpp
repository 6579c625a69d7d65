// The GPU objects shared per OpenGL context, seen through the built plugin
// as a host drives it: how many programs, quads and echo targets exist in
// each context as instances come and go.
#include "GpuTestSupport.h"

#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/HostSession.h"
#include "params/ParamTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using gputest::faceDrawn;
using support::added;
using support::describe;
using support::GlCensus;
using support::HostSide;
using support::loadPlugin;
using support::MAIN_PROGRAMS;
using support::SMALL_VIEWPORT;
using support::takeCensus;

constexpr FFGLViewportStruct UHD_VIEWPORT{0, 0, 3840, 2160};

class Registry : public support::HostSideFixture {};

// The second instance in a context compiles and builds nothing; detaching
// one of two instances keeps every shared object; the last detach deletes
// them all, the trail program and echo target included.
TEST_F(Registry, InstancesInOneContextShareOneRecord) {
  auto plugin = loadPlugin(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  const GlCensus start = takeCensus();

  FFInstanceID first = plugin->instantiate(SMALL_VIEWPORT);
  ASSERT_NE(first, nullptr);
  const GlCensus record = added(takeCensus(), start);
  EXPECT_EQ(record.programs.size(), MAIN_PROGRAMS) << describe(record);
  EXPECT_EQ(record.vertexArrays.size(), 1u) << describe(record);
  EXPECT_EQ(record.buffers.size(), 1u) << describe(record);
  EXPECT_TRUE(record.textures.empty() && record.framebuffers.empty()) << describe(record);

  FFInstanceID second = plugin->instantiate(SMALL_VIEWPORT);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(added(takeCensus(), start), record) << "the second instance built objects of its own";

  // A trail frame gives the shared record its trail program and echo target.
  EXPECT_EQ(plugin->setParameter(first, morvanta::IDX_FULL_FRAME, 1.0f), FF_SUCCESS);
  EXPECT_EQ(plugin->resize(first, UHD_VIEWPORT), FF_SUCCESS);
  EXPECT_EQ(plugin->processFrame(first, *side.picture, *side.output), FF_SUCCESS);
  const GlCensus withTrail = added(takeCensus(), start);
  EXPECT_EQ(withTrail.programs.size(), MAIN_PROGRAMS + 1) << describe(withTrail);
  EXPECT_EQ(withTrail.textures.size(), 1u) << describe(withTrail);
  EXPECT_EQ(withTrail.framebuffers.size(), 1u) << describe(withTrail);

  EXPECT_EQ(plugin->deinstantiate(first), FF_SUCCESS);
  EXPECT_EQ(added(takeCensus(), start), withTrail) << "detaching one of two instances";
  EXPECT_EQ(plugin->processFrame(second, *side.picture, *side.output), FF_SUCCESS);
  EXPECT_TRUE(faceDrawn(*side.output));

  EXPECT_EQ(plugin->deinstantiate(second), FF_SUCCESS);
  EXPECT_EQ(takeCensus(), start) << "after the last detach";
  EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
}

// Each context gets a record of its own, with its own compiled program;
// further instances join the record of their context.
TEST_F(Registry, EachContextGetsItsOwnRecord) {
  auto plugin = loadPlugin(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  const GlCensus startA = takeCensus();
  FFInstanceID inA = plugin->instantiate(SMALL_VIEWPORT);
  ASSERT_NE(inA, nullptr);
  const GlCensus recordA = added(takeCensus(), startA);
  EXPECT_EQ(recordA.programs.size(), MAIN_PROGRAMS) << describe(recordA);

  std::string error;
  auto other = host::GlContext::create(error); // now current
  ASSERT_NE(other, nullptr) << error;
  HostSide otherSide = HostSide::make();
  const GlCensus startB = takeCensus();
  FFInstanceID inB = plugin->instantiate(SMALL_VIEWPORT);
  ASSERT_NE(inB, nullptr);
  const GlCensus recordB = added(takeCensus(), startB);
  EXPECT_EQ(recordB.programs.size(), MAIN_PROGRAMS) << describe(recordB);
  FFInstanceID alsoInB = plugin->instantiate(SMALL_VIEWPORT);
  ASSERT_NE(alsoInB, nullptr);
  EXPECT_EQ(added(takeCensus(), startB), recordB);

  EXPECT_EQ(plugin->processFrame(inB, *otherSide.picture, *otherSide.output), FF_SUCCESS);
  EXPECT_TRUE(faceDrawn(*otherSide.output));
  EXPECT_EQ(plugin->processFrame(inA, *side.picture, *side.output), FF_SUCCESS); // switches to A
  EXPECT_TRUE(faceDrawn(*side.output));

  ASSERT_TRUE(other->makeCurrent());
  EXPECT_EQ(plugin->deinstantiate(inB), FF_SUCCESS);
  EXPECT_EQ(plugin->deinstantiate(alsoInB), FF_SUCCESS);
  EXPECT_EQ(takeCensus(), startB);
  ASSERT_TRUE(context->makeCurrent());
  EXPECT_EQ(added(takeCensus(), startA), recordA) << "detaching in B touched A";
  EXPECT_EQ(plugin->deinstantiate(inA), FF_SUCCESS);
  EXPECT_EQ(takeCensus(), startA);
  EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();

  ASSERT_TRUE(other->makeCurrent());
  otherSide = {};
  other.reset();
  ASSERT_TRUE(context->makeCurrent());
}

// A host that tears the last instance of a context down while another
// context is current must not delete that other context's objects under the
// same names; the objects of the unreachable context are left to it.
TEST_F(Registry, LastDetachInAnotherContextDeletesNothingThere) {
  auto plugin = loadPlugin(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  const GlCensus startA = takeCensus();
  FFInstanceID inA = plugin->instantiate(SMALL_VIEWPORT);
  ASSERT_NE(inA, nullptr);
  const GlCensus recordA = added(takeCensus(), startA);

  std::string error;
  auto other = host::GlContext::create(error); // now current
  ASSERT_NE(other, nullptr) << error;
  const GlCensus startB = takeCensus();
  FFInstanceID inB = plugin->instantiate(SMALL_VIEWPORT);
  ASSERT_NE(inB, nullptr);
  const GlCensus withRecordB = takeCensus();

  // Code 19 for A's instance straight through plugMain, with B current.
  EXPECT_EQ(plugin->library().call(FF_DEINSTANTIATE_GL, 0u, inA).UIntValue, FF_SUCCESS);
  EXPECT_EQ(takeCensus(), withRecordB) << "detaching A's instance deleted objects in B";
  ASSERT_TRUE(context->makeCurrent());
  EXPECT_EQ(added(takeCensus(), startA), recordA) << "A's objects are left to A";

  ASSERT_TRUE(other->makeCurrent());
  EXPECT_EQ(plugin->deinstantiate(inB), FF_SUCCESS);
  EXPECT_EQ(takeCensus(), startB);
  other.reset();
  ASSERT_TRUE(context->makeCurrent());
}

// A main program that does not compile fails GL set-up with exactly one line
// in the host's log and leaves no GL object behind; the next instantiation
// tries again from the start. The test build breaks the last of the echo
// paths' programs that set-up compiles, so the ones built before it must go.
TEST_F(Registry, FailedGlSetUpLogsOnceAndKeepsNothing) {
  auto plugin = loadPlugin(MORVANTA_BROKEN_MAIN_PATH);
  ASSERT_NE(plugin, nullptr);
  const GlCensus start = takeCensus();

  testing::internal::CaptureStdout();
  EXPECT_EQ(plugin->instantiate(SMALL_VIEWPORT), nullptr);
  const std::string compilerOutput = testing::internal::GetCapturedStdout();
  EXPECT_NE(compilerOutput.find("Fragment Shader error: "), std::string::npos) << compilerOutput;
  EXPECT_EQ(plugin->logLines(), std::vector<std::string>{"Kiv Morvanta: shader compile failed"});
  EXPECT_EQ(takeCensus(), start);

  EXPECT_EQ(plugin->instantiate(SMALL_VIEWPORT), nullptr);
  EXPECT_EQ(plugin->logLines().size(), 2u);
  EXPECT_EQ(takeCensus(), start);
  EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
}

} // namespace
