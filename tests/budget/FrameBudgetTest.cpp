// The effect's budget per frame, in counts rather than times: after an
// instance's first frame a process call allocates nothing on the heap, looks
// nothing up by name, compiles nothing and creates or deletes no GL object
// (the first trail frame of a context builds the trail program and the echo
// trail texture); it specifies texture storage only when the trail outgrows
// the texture; and each frame issues the draws and clears its mode calls for,
// no more. The plugin binary is loaded
// and driven through plugMain as a host does; the counts come from the
// counting layers of this executable.
#include "tests/support/HeapCounter.h"

#include "gpu/FrameMath.h"
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/HostSession.h"
#include "params/ParamTable.h"
#include "tests/support/GlCallCounter.h"
#include "tests/support/GlFixture.h"
#include "tests/support/Mixed.h"
#include "tests/support/Patterns.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using morvanta::findParamIndex;

constexpr int SMALL = 64;
// Full frame at these sizes puts the window above the trail threshold of
// 2560 x 1440 pixels by one column (or row).
constexpr int WIDE_W = 2561;
constexpr int WIDE_H = 1440;

// What one process call did.
struct FrameRecord {
  FFResult result = FF_FAIL;
  support::GlCallWatch gl;
  support::HeapCounts heap;
  // Fragment-shader invocations of the frame, as the driver counts them (a
  // GPU's pipeline statistics count the same work).
  GLuint64 shaded = 0;
};

std::string describe(const support::GlCallWatch& gl) {
  std::ostringstream text;
  for (const auto& [name, count] : gl.calls()) {
    text << ' ' << name << " x" << count;
  }
  return text.str();
}

// The calls a steady frame is made of: state, uniforms, the clear, the draws
// and, around the trail pass, the framebuffer and viewport of the target and
// the host. No query, no object made or deleted, no storage specified.
const std::set<std::string> STEADY_CALLS{
    "glActiveTexture", "glBindFramebuffer", "glBindTexture", "glBindVertexArray", "glClearBufferfv",
    "glDisable",       "glDrawArrays",      "glEnable",      "glScissor",         "glUniform1f",
    "glUniform1i",     "glUniform2f",       "glUniform4f",   "glUseProgram",      "glViewport"};

// Names that a frame must never call once the programs exist: lookups by
// name, compiles, and the creation or deletion of objects.
void expectNoLookupCompileOrObjects(const FrameRecord& frame, const std::string& what) {
  SCOPED_TRACE(what + ":" + describe(frame.gl));
  EXPECT_EQ(frame.gl.count("glGetUniformLocation"), 0);
  EXPECT_EQ(frame.gl.count("glGetAttribLocation"), 0);
  EXPECT_EQ(frame.gl.count("glShaderSource"), 0);
  EXPECT_EQ(frame.gl.count("glCompileShader"), 0);
  EXPECT_EQ(frame.gl.count("glLinkProgram"), 0);
  EXPECT_EQ(frame.gl.countPrefix("glCreate"), 0);
  EXPECT_EQ(frame.gl.countPrefix("glGen"), 0);
  EXPECT_EQ(frame.gl.countPrefix("glDelete"), 0);
}

void expectNoHeap(const FrameRecord& frame, const std::string& what) {
  EXPECT_EQ(frame.heap.allocations, 0) << what << ": operator new called in a process call, from\n"
                                       << support::describeCallers(frame.heap);
  EXPECT_EQ(frame.heap.releases, 0) << what << ": operator delete called in a process call, from\n"
                                    << support::describeCallers(frame.heap);
}

void expectSteady(const FrameRecord& frame, const std::string& what) {
  SCOPED_TRACE(what + ":" + describe(frame.gl));
  for (const auto& [name, count] : frame.gl.calls()) {
    EXPECT_TRUE(STEADY_CALLS.count(name)) << name << " x" << count << " in a steady frame";
  }
  EXPECT_EQ(frame.gl.count("glTexImage2D"), 0);
  EXPECT_EQ(frame.gl.count("glClearBufferfv"), 1) << "one clear of the output";
  expectNoLookupCompileOrObjects(frame, what);
  expectNoHeap(frame, what);
}

class Budget : public support::ContextFixture {
protected:
  void SetUp() override {
    ContextFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    support::installGlCallCounter();
    std::string error;
    ASSERT_TRUE(GLEW_ARB_pipeline_statistics_query) << "the driver counts no shader invocations";
    glGenQueries(1, &shadedQuery);
    picture = host::InputTexture::create(support::makeDisc(SMALL, SMALL, 30, 36, 14),
                                         host::TextureFormat::Rgba8, error);
    ASSERT_NE(picture, nullptr) << error;
  }
  void TearDown() override {
    hosts.clear(); // deinstantiates in the context, then unloads
    glDeleteQueries(1, &shadedQuery);
    outputs.clear();
    picture.reset();
    ContextFixture::TearDown();
  }

  host::HostSession* load(const char* path) {
    std::string error;
    auto loaded = host::HostSession::load(path, error);
    EXPECT_NE(loaded, nullptr) << error;
    if (!loaded) {
      return nullptr;
    }
    hosts.push_back(std::move(loaded));
    return hosts.back().get();
  }

  host::OutputFramebuffer& output(int width, int height) {
    std::string error;
    auto made = host::OutputFramebuffer::create(width, height, host::TextureFormat::Rgba8, error);
    EXPECT_NE(made, nullptr) << error;
    outputs.push_back(std::move(made));
    return *outputs.back();
  }

  // Code 17 straight through plugMain, the host framebuffer and the instance's
  // viewport bound beforehand, so that nothing but the plugin runs while the
  // counts are taken.
  FrameRecord frame(host::HostSession& plugin, FFInstanceID instance,
                    const host::OutputFramebuffer& target) {
    FFGLTextureStruct texture = picture->record();
    FFGLTextureStruct* textures[] = {&texture};
    const ProcessOpenGLStruct process{1, textures, target.framebuffer()};
    const FFGLViewportStruct viewport = plugin.viewportOf(instance);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
    glViewport(static_cast<GLint>(viewport.x), static_cast<GLint>(viewport.y),
               static_cast<GLsizei>(viewport.width), static_cast<GLsizei>(viewport.height));

    FrameRecord record;
    support::HeapWatch heap;
    glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, shadedQuery);
    record.gl.start();
    heap.start();
    const FFMixed answer = plugin.library().call(FF_PROCESS_OPENGL, &process, instance);
    record.heap = heap.stop();
    record.gl.stop();
    glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
    glGetQueryObjectui64v(shadedQuery, GL_QUERY_RESULT, &record.shaded);
    record.result = answer.UIntValue;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return record;
  }

  GLuint shadedQuery = 0;
  std::unique_ptr<host::InputTexture> picture;
  std::vector<std::unique_ptr<host::OutputFramebuffer>> outputs;
  std::vector<std::unique_ptr<host::HostSession>> hosts;
};

// After the first frame, each mode repeats the same frame: the draws and the
// one clear of its contract, the trail's framebuffer and viewport round trip
// in Trail (and the failure exit's rebinding when the trail program could not
// be built), and nothing else, while a host automates a parameter between
// frames.
TEST_F(Budget, SteadyFramesStayWithinTheirCalls) {
  struct Case {
    const char* name;
    const char* plugin;
    int width, height;
    std::vector<std::pair<const char*, float>> values;
    int draws;
    int framebufferBinds; // the echo target's and the host's again
    int viewports;
  };
  const std::vector<Case> cases{
      {"None (echo amount 0)", MORVANTA_PLUGIN_PATH, SMALL, SMALL, {{"echoAmount", 0.0f}}, 1, 0, 0},
      {"Inline, default window", MORVANTA_PLUGIN_PATH, SMALL, SMALL, {}, 1, 0, 0},
      {"Inline without smear, full frame",
       MORVANTA_PLUGIN_PATH,
       SMALL,
       SMALL,
       {{"fullFrame", 1.0f}, {"echoSmear", 0.0f}},
       1,
       0,
       0},
      {"Trail", MORVANTA_PLUGIN_PATH, WIDE_W, WIDE_H, {{"fullFrame", 1.0f}}, 2, 2, 2},
      {"Inline after the trail program failed to build",
       MORVANTA_BROKEN_TRAIL_PATH,
       WIDE_W,
       WIDE_H,
       {{"fullFrame", 1.0f}},
       1,
       1,
       1},
  };
  const std::uint32_t echoX = findParamIndex("echoX");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostSession* plugin = load(c.plugin);
    ASSERT_NE(plugin, nullptr);
    host::OutputFramebuffer& target = output(c.width, c.height);
    const FFInstanceID instance = plugin->instantiate(
        {0, 0, static_cast<FFGLuint>(c.width), static_cast<FFGLuint>(c.height)});
    ASSERT_NE(instance, nullptr);
    for (const auto& [name, value] : c.values) {
      ASSERT_EQ(plugin->setParameter(instance, findParamIndex(name), value), FF_SUCCESS) << name;
    }
    ASSERT_EQ(frame(*plugin, instance, target).result, FF_SUCCESS); // the first frame

    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(plugin->setParameter(instance, echoX, 0.5f - 0.1f * static_cast<float>(i)),
                FF_SUCCESS);
      const FrameRecord steady = frame(*plugin, instance, target);
      const std::string what = std::string(c.name) + ", frame " + std::to_string(i + 2);
      ASSERT_EQ(steady.result, FF_SUCCESS) << what;
      expectSteady(steady, what);
      EXPECT_EQ(steady.gl.count("glDrawArrays"), c.draws) << what << ":" << describe(steady.gl);
      EXPECT_EQ(steady.gl.count("glBindFramebuffer"), c.framebufferBinds) << what;
      EXPECT_EQ(steady.gl.count("glViewport"), c.viewports) << what;
    }
    EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
    hosts.clear();
  }
}

// The first trail frame of a context builds the trail program and allocates
// the echo trail texture with its framebuffer; later frames allocate only
// when the trail outgrows the texture, and then re-specify the same texture
// (two clears: the new storage's and the output's) without making or
// deleting any object; frames that fit leave it alone.
TEST_F(Budget, TrailTextureIsRespecifiedOnlyWhenTheTrailOutgrowsIt) {
  host::HostSession* plugin = load(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  host::OutputFramebuffer& wide = output(WIDE_W, WIDE_H);
  host::OutputFramebuffer& tall = output(WIDE_H, WIDE_W);
  const FFInstanceID instance = plugin->instantiate({0, 0, WIDE_W, WIDE_H});
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(plugin->setParameter(instance, findParamIndex("fullFrame"), 1.0f), FF_SUCCESS);

  const FrameRecord first = frame(*plugin, instance, wide);
  ASSERT_EQ(first.result, FF_SUCCESS);
  {
    SCOPED_TRACE("first trail frame:" + describe(first.gl));
    EXPECT_EQ(first.gl.count("glCompileShader"), 2) << "the trail program, once per context";
    EXPECT_EQ(first.gl.count("glLinkProgram"), 1);
    EXPECT_EQ(first.gl.count("glGenTextures"), 1);
    EXPECT_EQ(first.gl.count("glGenFramebuffers"), 1);
    EXPECT_EQ(first.gl.count("glTexImage2D"), 1);
    EXPECT_EQ(first.gl.count("glClearBufferfv"), 2);
    EXPECT_EQ(first.gl.count("glDrawArrays"), 2);
    EXPECT_EQ(first.gl.countPrefix("glDelete") - first.gl.count("glDeleteShader"), 0)
        << "only the trail program's shaders may go once it is linked";
  }
  expectSteady(frame(*plugin, instance, wide), "second frame, same size");

  // A tall window needs 789 x 1403 texels: taller than the 1408 x 832 texture.
  ASSERT_EQ(plugin->resize(instance, {0, 0, WIDE_H, WIDE_W}), FF_SUCCESS);
  const FrameRecord grown = frame(*plugin, instance, tall);
  ASSERT_EQ(grown.result, FF_SUCCESS);
  {
    SCOPED_TRACE("frame that grows the texture:" + describe(grown.gl));
    EXPECT_EQ(grown.gl.count("glTexImage2D"), 1);
    EXPECT_EQ(grown.gl.count("glClearBufferfv"), 2);
    EXPECT_EQ(grown.gl.count("glDrawArrays"), 2);
    expectNoLookupCompileOrObjects(grown, "frame that grows the texture");
    expectNoHeap(grown, "frame that grows the texture");
  }
  expectSteady(frame(*plugin, instance, tall), "tall window again");

  // The grown texture (1408 x 1408) holds the wide trail too.
  ASSERT_EQ(plugin->resize(instance, {0, 0, WIDE_W, WIDE_H}), FF_SUCCESS);
  const FrameRecord back = frame(*plugin, instance, wide);
  ASSERT_EQ(back.result, FF_SUCCESS);
  expectSteady(back, "wide window after the tall one");
  EXPECT_EQ(back.gl.count("glDrawArrays"), 2);
  EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
}

// A trail of exactly the allocated size fits its texture: 2304 x 1920 gives a
// trail of 1152 x 960 texels, both multiples of 64, so the first frame
// allocates exactly that and the second reuses it untouched.
TEST_F(Budget, TrailThatExactlyFillsItsTextureReusesIt) {
  host::HostSession* plugin = load(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  host::OutputFramebuffer& target = output(2304, 1920);
  const FFInstanceID instance = plugin->instantiate({0, 0, 2304, 1920});
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(plugin->setParameter(instance, findParamIndex("fullFrame"), 1.0f), FF_SUCCESS);
  const FrameRecord first = frame(*plugin, instance, target);
  ASSERT_EQ(first.result, FF_SUCCESS);
  EXPECT_EQ(first.gl.count("glTexImage2D"), 1) << describe(first.gl);
  expectSteady(frame(*plugin, instance, target), "second frame, trail filling its texture");
  EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
}

// A frame shades the window and its outline, not the viewport: no more
// fragments than its box holds (and the trail's texels in Trail), give or take
// the rasteriser's blocks along the box's edges.
TEST_F(Budget, ShadesNoMoreThanItsBox) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<std::pair<const char*, float>> values;
    bool trail;
  };
  const std::vector<Case> cases{
      {"default window", 1920, 1080, {}, false},
      {"no outline", 1920, 1080, {{"showFrame", 0.0f}}, false},
      {"thick outline, large pads",
       1280,
       720,
       {{"frameThickness", 0.04f}, {"framePadX", 0.2f}, {"framePadY", 0.2f}},
       false},
      {"tiny window", 1280, 720, {{"windowWidth", 0.02f}, {"windowHeight", 0.02f}}, false},
      {"full frame", 640, 360, {{"fullFrame", 1.0f}}, false},
      {"full frame through the trail", WIDE_W, WIDE_H, {{"fullFrame", 1.0f}}, true},
  };
  host::HostSession* plugin = load(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::OutputFramebuffer& target = output(c.width, c.height);
    const auto W = static_cast<FFUInt32>(c.width);
    const auto H = static_cast<FFUInt32>(c.height);
    const FFInstanceID instance = plugin->instantiate({0, 0, W, H});
    ASSERT_NE(instance, nullptr);
    morvanta::ParamValues values{};
    for (std::uint32_t i = 0; i < morvanta::PARAM_COUNT; ++i) {
      values[i] = morvanta::PARAM_SPECS[i].defaultValue;
    }
    for (const auto& [name, value] : c.values) {
      values[findParamIndex(name)] = value;
      ASSERT_EQ(plugin->setParameter(instance, findParamIndex(name), value), FF_SUCCESS);
    }
    ASSERT_EQ(frame(*plugin, instance, target).result, FF_SUCCESS); // builds the trail's objects
    const FrameRecord steady = frame(*plugin, instance, target);
    ASSERT_EQ(steady.result, FF_SUCCESS);

    const morvanta::PixelRect window = morvanta::windowPixelRect(values, c.width, c.height);
    const morvanta::PixelRect box = morvanta::shadedBox(values, window, c.width, c.height);
    std::int64_t allowed = box.area();
    if (c.trail) {
      const morvanta::TrailSize trail =
          morvanta::trailSize(window.x1 - window.x0, window.y1 - window.y0, 4096);
      allowed += static_cast<std::int64_t>(trail.J) * trail.K;
    }
    // Fragments are shaded in blocks: a block straddling an edge counts
    // whole. Two rows of 4 x 4 blocks around each drawn rectangle cover it.
    const std::int64_t edges = 8 * (box.x1 - box.x0 + box.y1 - box.y0 + 8);
    std::printf("[ figures  ] %s %dx%d: %llu fragments shaded, box %lld, viewport %lld\n", c.name,
                c.width, c.height, static_cast<unsigned long long>(steady.shaded),
                static_cast<long long>(box.area()),
                static_cast<long long>(c.width) * static_cast<long long>(c.height));
    EXPECT_GT(steady.shaded, 0u);
    EXPECT_LE(static_cast<std::int64_t>(steady.shaded), allowed + edges)
        << "box " << box.x0 << ", " << box.y0 << ", " << box.x1 << ", " << box.y1;
    EXPECT_EQ(plugin->deinstantiate(instance), FF_SUCCESS);
  }
  EXPECT_TRUE(plugin->stateFaults().empty()) << plugin->stateFaults().front();
}

// GL set-up builds the main program once per context: a second instance in
// the same context compiles and looks up nothing and makes no object, and
// letting it go deletes nothing. The first instance's counts show that the
// layers see the plugin's GL calls and heap allocations at all.
TEST_F(Budget, SecondInstanceInAContextCompilesNothing) {
  host::HostSession* plugin = load(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  const FFGLViewportStruct viewport{0, 0, SMALL, SMALL};
  const auto instantiate = [&](support::GlCallWatch& gl, support::HeapCounts& heap) {
    support::HeapWatch heapWatch;
    gl.start();
    heapWatch.start();
    const FFMixed answer = plugin->library().call(FF_INSTANTIATE_GL, &viewport, nullptr);
    heap = heapWatch.stop();
    gl.stop();
    return support::instanceOf(answer);
  };

  support::GlCallWatch firstGl;
  support::HeapCounts firstHeap;
  FFInstanceID first = instantiate(firstGl, firstHeap);
  ASSERT_NE(first, nullptr);
  // One main program per echo path, each a vertex and a fragment stage.
  EXPECT_EQ(firstGl.count("glCompileShader"), 6) << describe(firstGl);
  EXPECT_EQ(firstGl.count("glLinkProgram"), 3);
  EXPECT_GT(firstGl.count("glGetUniformLocation"), 0);
  EXPECT_GT(firstGl.count("glGetIntegerv"), 0) << "an OpenGL 1.1 entry point is counted too";
  EXPECT_GT(firstHeap.allocations, 0) << "the plugin's operator new is counted";

  support::GlCallWatch secondGl;
  support::HeapCounts secondHeap;
  FFInstanceID second = instantiate(secondGl, secondHeap);
  ASSERT_NE(second, nullptr);
  {
    SCOPED_TRACE("second instance:" + describe(secondGl));
    EXPECT_EQ(secondGl.count("glCompileShader"), 0);
    EXPECT_EQ(secondGl.count("glLinkProgram"), 0);
    EXPECT_EQ(secondGl.count("glGetUniformLocation"), 0);
    EXPECT_EQ(secondGl.countPrefix("glCreate"), 0);
    EXPECT_EQ(secondGl.countPrefix("glGen"), 0);
  }

  support::GlCallWatch releaseGl;
  releaseGl.start();
  plugin->library().call(FF_DEINSTANTIATE_GL, nullptr, second);
  releaseGl.stop();
  EXPECT_EQ(releaseGl.countPrefix("glDelete"), 0) << "the first instance still uses them";
  plugin->library().call(FF_DEINSTANTIATE_GL, nullptr, first);
}

// The counts above hold only if every OpenGL entry point the plugin binary
// imports passes through the counting layer.
TEST(CountingLayer, CoversEveryGlEntryPointThePluginImports) {
  const std::string command =
      std::string("'") + NM_PATH + "' -D --undefined-only '" + MORVANTA_PLUGIN_PATH + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << command;
  std::vector<std::string> glImports;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string kind, symbol;
    fields >> kind >> symbol;
    symbol = symbol.substr(0, symbol.find('@'));
    const bool glFunction = symbol.size() > 2 && symbol.starts_with("gl") &&
                            std::isupper(static_cast<unsigned char>(symbol[2])) &&
                            !symbol.starts_with("glX");
    if (glFunction || symbol.starts_with("__glew")) {
      glImports.push_back(symbol);
    }
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_GT(glImports.size(), 20u) << "nm listed the plugin's imports";
  for (const std::string& symbol : glImports) {
    EXPECT_TRUE(support::countsImportedSymbol(symbol)) << symbol << " is not counted";
  }
}

// The process-wide collections the plugin keeps give their memory back when
// they empty, so that unloading the plugin then leaves nothing of it on the
// heap: releasing the plugin's last instance frees two blocks (the live
// instance ids' table, the list of contexts) more than releasing the last
// instance of one context while another context keeps one.
TEST_F(Budget, TheLastReleaseEmptiesTheLiveSetWhole) {
  host::HostSession* plugin = load(MORVANTA_PLUGIN_PATH);
  ASSERT_NE(plugin, nullptr);
  // One instance in each of two contexts: each release is its context's
  // last, and the second also the plugin's last.
  std::string error;
  const std::unique_ptr<host::GlContext> other = host::GlContext::create(error);
  ASSERT_NE(other, nullptr) << error;
  const FFGLViewportStruct viewport{0, 0, SMALL, SMALL};
  ASSERT_TRUE(other->makeCurrent());
  const FFInstanceID second = plugin->instantiate(viewport);
  ASSERT_TRUE(context->makeCurrent());
  const FFInstanceID first = plugin->instantiate(viewport);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  support::HeapWatch watch;
  ASSERT_TRUE(other->makeCurrent());
  watch.start();
  ASSERT_EQ(plugin->deinstantiate(second), FF_SUCCESS);
  const support::HeapCounts another = watch.stop();
  ASSERT_TRUE(context->makeCurrent());
  watch.start();
  ASSERT_EQ(plugin->deinstantiate(first), FF_SUCCESS);
  const support::HeapCounts last = watch.stop();
  EXPECT_EQ(last.allocations, another.allocations);
  EXPECT_EQ(last.releases, another.releases + 2);
}

} // namespace
