// The built plugin with live instances, in a real headless OpenGL context, as
// a host drives a layer: instantiate, set and read values, resize,
// deinstantiate. Frames themselves are the GPU tests' business.
#include "host/GlContext.h"
#include "host/PluginLibrary.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

std::uint32_t bitsOf(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void expectFail(FFMixed result, const std::string& what) {
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(result.PointerValue), std::uintptr_t{0xFFFFFFFFu})
      << what;
}

class PluginInstance : public testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string error;
    library = host::PluginLibrary::load(MORVANTA_PLUGIN_PATH, error);
    ASSERT_NE(library, nullptr) << error;
    context = host::GlContext::create(error);
    ASSERT_NE(context, nullptr) << error;
  }
  static void TearDownTestSuite() {
    context.reset();
    library.reset();
  }

  // Each test initialises, makes its instances, and in TearDown
  // deinstantiates whatever it left and deinitialises, so tests are
  // independent of each other's order.
  void SetUp() override {
    ASSERT_NE(library, nullptr);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->makeCurrent());
    ASSERT_EQ(call(FF_INITIALISE_V2, 0u).UIntValue, FF_SUCCESS);
  }
  void TearDown() override {
    if (!library || !context) {
      return;
    }
    context->makeCurrent();
    for (FFInstanceID id : live) {
      EXPECT_EQ(call(FF_DEINSTANTIATE_GL, 0u, id).UIntValue, FF_SUCCESS);
    }
    live.clear();
    EXPECT_EQ(call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS);
  }

  static FFMixed call(FFUInt32 code, FFUInt32 value, FFInstanceID id = nullptr) {
    return library->call(code, value, id);
  }
  static FFMixed call(FFUInt32 code, const void* pointer, FFInstanceID id = nullptr) {
    return library->call(code, pointer, id);
  }

  FFInstanceID instantiate(FFGLViewportStruct viewport = {0, 0, 320, 180}) {
    const FFMixed result = call(FF_INSTANTIATE_GL, &viewport);
    const auto bits = reinterpret_cast<std::uintptr_t>(result.PointerValue);
    if (bits == 0 || bits == 0xFFFFFFFFu) {
      ADD_FAILURE() << "instantiate failed";
      return nullptr;
    }
    live.push_back(result.PointerValue);
    return result.PointerValue;
  }
  void deinstantiate(FFInstanceID id) {
    EXPECT_EQ(call(FF_DEINSTANTIATE_GL, 0u, id).UIntValue, FF_SUCCESS);
    std::erase(live, id);
  }

  static FFResult setValue(FFInstanceID id, FFUInt32 index, float value) {
    SetParameterStruct set{index, {}};
    set.NewParameterValue.PointerValue = nullptr;
    set.NewParameterValue.UIntValue = bitsOf(value);
    return call(FF_SET_PARAMETER, &set, id).UIntValue;
  }
  static std::uint32_t getBits(FFInstanceID id, FFUInt32 index) {
    return call(FF_GET_PARAMETER, index, id).UIntValue;
  }
  static std::string display(FFInstanceID id, FFUInt32 index) {
    const auto* text =
        static_cast<const char*>(call(FF_GET_PARAMETER_DISPLAY, index, id).PointerValue);
    return text != nullptr && text != reinterpret_cast<const char*>(std::uintptr_t{0xFFFFFFFFu})
               ? std::string(text)
               : std::string("<no text>");
  }

  static std::unique_ptr<host::PluginLibrary> library;
  static std::unique_ptr<host::GlContext> context;
  std::vector<FFInstanceID> live;
};

std::unique_ptr<host::PluginLibrary> PluginInstance::library;
std::unique_ptr<host::GlContext> PluginInstance::context;

// A new instance carries every row's default, unclamped (1.15 for Echo Scale,
// 1.35 for Contrast), and displays it printed "%f".
TEST_F(PluginInstance, FreshInstanceHoldsTheDefaults) {
  FFInstanceID id = instantiate();
  ASSERT_NE(id, nullptr);
  for (FFUInt32 i = 0; i < 49; ++i) {
    EXPECT_EQ(getBits(id, i), call(FF_GET_PARAMETER_DEFAULT, i).UIntValue) << "parameter " << i;
  }
  EXPECT_EQ(getBits(id, 2), bitsOf(1.15f));
  EXPECT_EQ(getBits(id, 30), bitsOf(1.35f));
  EXPECT_EQ(getBits(id, 40), bitsOf(1.0f));
  EXPECT_EQ(display(id, 2), "1.150000");
  EXPECT_EQ(display(id, 45), "0.006000");
}

// Set, then read back both the value and the host's display text. Out-of-range
// finite values are clamped and accepted; non-finite values and index 49 are
// refused and change nothing.
TEST_F(PluginInstance, SetGetAndDisplay) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float INF = std::numeric_limits<float>::infinity();
  struct Case {
    FFUInt32 index;
    float set;
    FFResult result;
    float stored;        // read back with code 9 (index 49 reads 0)
    const char* display; // code 7
  };
  // clang-format off
  const Case cases[] = {
      {2,  5.0f,     FF_SUCCESS, 3.0f,   "3.000000"},  // Echo Scale, range 0.3..3
      {2,  0.1f,     FF_SUCCESS, 0.3f,   "0.300000"},
      {2,  1.7f,     FF_SUCCESS, 1.7f,   "1.700000"},
      {0,  -2.0f,    FF_SUCCESS, -1.0f,  "-1.000000"}, // Echo Position X, range -1..1
      {31, -0.25f,   FF_SUCCESS, -0.25f, "-0.250000"}, // Brightness, range -0.5..0.5
      {5,  1.5f,     FF_SUCCESS, 1.0f,   "1.000000"},  // a colour component: 0..1
      {5,  -0.2f,    FF_SUCCESS, 0.0f,   "0.000000"},
      {8,  0.25f,    FF_SUCCESS, 0.25f,  "0.250000"},
      {17, 0.3f,     FF_SUCCESS, 0.3f,   "0.300000"},  // a boolean is stored unrounded
      {17, 0.7f,     FF_SUCCESS, 0.7f,   "0.700000"},
      {17, 2.0f,     FF_SUCCESS, 1.0f,   "1.000000"},
      {48, -1.0f,    FF_SUCCESS, 0.0f,   "0.000000"},
      {30, FLT_MAX,  FF_SUCCESS, 3.0f,   "3.000000"},  // Contrast, range 0.25..3
      {30, -FLT_MAX, FF_SUCCESS, 0.25f,  "0.250000"},
      {4,  NaN,      FF_FAIL,    0.45f,  "0.450000"},  // refused: the default stays
      {4,  INF,      FF_FAIL,    0.45f,  "0.450000"},
      {0,  -INF,     FF_FAIL,    0.6f,   "0.600000"},
      {49, 0.5f,     FF_FAIL,    0.0f,   "0.000000"},  // no such parameter
      {1000, 0.5f,   FF_FAIL,    0.0f,   "0.000000"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE("parameter " + std::to_string(c.index) + " set " + std::to_string(c.set));
    // A fresh instance per case, so refused values are checked against the default.
    FFInstanceID id = instantiate();
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(setValue(id, c.index, c.set), c.result);
    EXPECT_EQ(getBits(id, c.index), bitsOf(c.stored));
    EXPECT_EQ(display(id, c.index), c.display);
    deinstantiate(id);
  }
}

// Instances keep their own values and display texts.
TEST_F(PluginInstance, InstancesAreIndependent) {
  FFInstanceID a = instantiate();
  FFInstanceID b = instantiate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(setValue(a, 9, 1.5f), FF_SUCCESS);
  EXPECT_EQ(getBits(a, 9), bitsOf(1.5f));
  EXPECT_EQ(getBits(b, 9), bitsOf(1.0f));
  const char* textA = static_cast<const char*>(call(FF_GET_PARAMETER_DISPLAY, 9u, a).PointerValue);
  const char* textB = static_cast<const char*>(call(FF_GET_PARAMETER_DISPLAY, 9u, b).PointerValue);
  EXPECT_NE(textA, textB);
  EXPECT_STREQ(textA, "1.500000");
  EXPECT_STREQ(textB, "1.000000");
}

TEST_F(PluginInstance, InputStatusAndResize) {
  FFInstanceID id = instantiate();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(call(FF_GET_INPUT_STATUS, 0u, id).UIntValue, 1u);
  expectFail(call(FF_GET_INPUT_STATUS, 1u, id), "input 1");
  FFGLViewportStruct bigger{0, 0, 1920, 1080};
  EXPECT_EQ(call(FF_RESIZE, &bigger, id).UIntValue, FF_SUCCESS);
  expectFail(call(FF_RESIZE, static_cast<const void*>(nullptr), id), "resize NULL");
}

TEST_F(PluginInstance, NullPointersFail) {
  FFInstanceID id = instantiate();
  ASSERT_NE(id, nullptr);
  const void* null = nullptr;
  expectFail(call(FF_SET_PARAMETER, null, id), "set NULL");
  expectFail(call(FF_PROCESS_OPENGL, null, id), "process NULL");
  expectFail(call(FF_RESIZE, null, id), "resize NULL");
  expectFail(call(FF_INSTANTIATE_GL, null), "instantiate NULL");
  // The instance survives all of it.
  EXPECT_EQ(getBits(id, 2), bitsOf(1.15f));
}

// Once deinstantiated, an id is refused by every instance call instead of
// reaching freed memory; a second deinstantiate fails too.
TEST_F(PluginInstance, DeinstantiatedIdIsRefused) {
  FFInstanceID id = instantiate();
  ASSERT_NE(id, nullptr);
  deinstantiate(id);
  SetParameterStruct set{0, {}};
  ProcessOpenGLStruct process{};
  FFGLViewportStruct viewport{0, 0, 64, 64};
  expectFail(call(FF_DEINSTANTIATE_GL, 0u, id), "deinstantiate again");
  expectFail(call(FF_GET_PARAMETER, 0u, id), "get");
  expectFail(call(FF_SET_PARAMETER, &set, id), "set");
  expectFail(call(FF_GET_PARAMETER_DISPLAY, 0u, id), "display");
  expectFail(call(FF_GET_INPUT_STATUS, 0u, id), "input status");
  expectFail(call(FF_PROCESS_OPENGL, &process, id), "process");
  expectFail(call(FF_RESIZE, &viewport, id), "resize");
}

// Deinitialise deletes only the prototype: a live instance keeps working,
// and instances can be made with no prototype at all.
TEST_F(PluginInstance, InstancesOutliveThePrototype) {
  FFInstanceID id = instantiate();
  ASSERT_NE(id, nullptr);
  ASSERT_EQ(call(FF_DEINITIALISE, 0u).UIntValue, FF_SUCCESS);
  EXPECT_EQ(setValue(id, 2, 2.5f), FF_SUCCESS);
  EXPECT_EQ(getBits(id, 2), bitsOf(2.5f));
  FFInstanceID other = instantiate();
  EXPECT_NE(other, nullptr);
  ASSERT_EQ(call(FF_INITIALISE_V2, 0u).UIntValue, FF_SUCCESS);
}

// GL set-up and tear-down leave the context as hosts expect it between calls:
// no program, no vertex array, no array buffer bound.
TEST_F(PluginInstance, InstantiateLeavesDefaultBindings) {
  auto binding = [](GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
  };
  FFInstanceID id = instantiate();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(binding(GL_CURRENT_PROGRAM), 0);
  EXPECT_EQ(binding(GL_VERTEX_ARRAY_BINDING), 0);
  EXPECT_EQ(binding(GL_ARRAY_BUFFER_BINDING), 0);
  deinstantiate(id);
  EXPECT_EQ(binding(GL_CURRENT_PROGRAM), 0);
  EXPECT_EQ(binding(GL_VERTEX_ARRAY_BINDING), 0);
  EXPECT_EQ(binding(GL_ARRAY_BUFFER_BINDING), 0);
}

// A failed instantiate (no context current) leaves nothing behind that stops
// the next one. (libGLEW is shared with this process, which starts it for its
// own context, so the plugin's once-per-process flag cannot be observed here.)
TEST_F(PluginInstance, InstantiateRecoversAfterAFailure) {
  host::GlContext::releaseCurrent();
  FFGLViewportStruct viewport{0, 0, 64, 64};
  expectFail(call(FF_INSTANTIATE_GL, &viewport), "instantiate with no context");
  ASSERT_TRUE(context->makeCurrent());
  EXPECT_NE(instantiate(viewport), nullptr);
}

} // namespace
