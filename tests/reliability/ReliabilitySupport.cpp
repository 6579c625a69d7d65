#include "ReliabilitySupport.h"

#include "host/Image.h"
#include "plugin/ParamSpecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

namespace reliability {

namespace {

// Far above the names a context gets in these tests; countCoversNames checks
// that it stays so.
constexpr GLuint NAME_LIMIT = 16384;

FFMixed valueArgument(FFUInt32 value) {
  FFMixed mixed{};
  mixed.PointerValue = nullptr;
  mixed.UIntValue = value;
  return mixed;
}

} // namespace

// ---- values and calls ----------------------------------------------------------

std::uint32_t bitsOf(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float floatOf(std::uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool isFailure(FFMixed result) {
  return reinterpret_cast<std::uintptr_t>(result.PointerValue) == FF_FAIL_INSTANCE ||
         result.UIntValue == FF_FAIL;
}

FFInstanceID instanceOf(FFMixed result) {
  const auto bits = reinterpret_cast<std::uintptr_t>(result.PointerValue);
  return bits == 0 || bits == FF_FAIL_INSTANCE ? nullptr : result.PointerValue;
}

std::unique_ptr<Plugin> Plugin::load(const char* path) {
  std::string error;
  auto library = host::PluginLibrary::load(path, error);
  if (!library) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  const auto* info =
      static_cast<const PluginInfoStruct*>(library->call(FF_GET_INFO, 0u).PointerValue);
  if (info == nullptr || info->APIMajorVersion != 2) {
    ADD_FAILURE() << path << ": no FFGL 2.x info block";
    return nullptr;
  }
  if (library->call(FF_INITIALISE_V2, 0u).UIntValue != FF_SUCCESS) {
    ADD_FAILURE() << path << ": initialise failed";
    return nullptr;
  }
  std::unique_ptr<Plugin> plugin(new Plugin());
  plugin->library_ = std::move(library);
  return plugin;
}

Plugin::~Plugin() {
  if (library_) {
    library_->call(FF_DEINITIALISE, 0u);
  }
}

FFMixed Plugin::call(FFUInt32 code, FFUInt32 value, FFInstanceID id) const {
  return library_->call(code, valueArgument(value), id);
}

FFMixed Plugin::call(FFUInt32 code, const void* pointer, FFInstanceID id) const {
  return library_->call(code, pointer, id);
}

FFInstanceID Plugin::instantiate(const FFGLViewportStruct& viewport) const {
  return instanceOf(call(FF_INSTANTIATE_GL, &viewport));
}

FFResult Plugin::deinstantiate(FFInstanceID id) const {
  return call(FF_DEINSTANTIATE_GL, 0u, id).UIntValue;
}

FFResult Plugin::set(FFInstanceID id, FFUInt32 index, float value) const {
  return setBits(id, index, bitsOf(value));
}

FFResult Plugin::setBits(FFInstanceID id, FFUInt32 index, std::uint32_t bits) const {
  SetParameterStruct change{};
  change.ParameterNumber = index;
  change.NewParameterValue = valueArgument(bits);
  return call(FF_SET_PARAMETER, &change, id).UIntValue;
}

std::uint32_t Plugin::getBits(FFInstanceID id, FFUInt32 index) const {
  return call(FF_GET_PARAMETER, index, id).UIntValue;
}

FFResult Plugin::resize(FFInstanceID id, const FFGLViewportStruct& viewport) const {
  return call(FF_RESIZE, &viewport, id).UIntValue;
}

FFResult Plugin::process(FFInstanceID id, const FFGLTextureStruct& input,
                         GLuint hostFramebuffer) const {
  FFGLTextureStruct record = input;
  FFGLTextureStruct* inputs[1] = {&record};
  ProcessOpenGLStruct process{};
  process.numInputTextures = 1;
  process.inputTextures = inputs;
  process.HostFBO = hostFramebuffer;
  return call(FF_PROCESS_OPENGL, &process, id).UIntValue;
}

// ---- a host's side of one context -------------------------------------------------

ContextSide ContextSide::make(int width, int height) {
  ContextSide side;
  std::string error;
  side.context = host::GlContext::create(error);
  if (!side.context) {
    ADD_FAILURE() << error;
    return side;
  }
  // A picture with light and dark parts everywhere, so that keys, grades and
  // smears all have something to work on; its texture is larger than the
  // picture, as hosts that round sizes up hand it over.
  host::Image picture(64, 36);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      float* texel = picture.at(x, y);
      const float wave = 0.5f + 0.5f * std::sin(0.4f * static_cast<float>(x)) *
                                    std::cos(0.3f * static_cast<float>(y));
      texel[0] = wave;
      texel[1] = static_cast<float>(x + y) / 100.0f;
      texel[2] = 1.0f - wave;
      texel[3] = 1.0f;
    }
  }
  side.input = host::InputTexture::create(picture, host::TextureFormat::Rgba8, error, 64, 64);
  if (!side.input) {
    ADD_FAILURE() << error;
    return side;
  }
  side.output = host::OutputFramebuffer::create(width, height, host::TextureFormat::Rgba32F, error);
  if (!side.output) {
    ADD_FAILURE() << error;
  }
  return side;
}

void ContextSide::bindOutput(int viewportWidth, int viewportHeight) const {
  glBindFramebuffer(GL_FRAMEBUFFER, output->framebuffer());
  glViewport(0, 0, viewportWidth, viewportHeight);
}

void ContextSide::reset() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  output.reset();
  input.reset();
  context.reset();
}

std::size_t readNonFinite(const host::OutputFramebuffer& output, std::vector<float>& pixels) {
  pixels.resize(static_cast<std::size_t>(output.width()) * output.height() * 4);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, output.framebuffer());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, output.width(), output.height(), GL_RGBA, GL_FLOAT, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  std::size_t count = 0;
  for (float component : pixels) {
    count += std::isfinite(component) ? 0 : 1;
  }
  return count;
}

std::string drainGlErrors() {
  std::string errors;
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    char text[16];
    std::snprintf(text, sizeof text, "%s0x%04X", errors.empty() ? "" : " ", error);
    errors += text;
  }
  return errors;
}

// ---- live objects and memory -----------------------------------------------------

GlObjectCounts countGlObjects() {
  GlObjectCounts counts;
  for (GLuint name = 1; name < NAME_LIMIT; ++name) {
    counts.programs += glIsProgram(name) == GL_TRUE ? 1 : 0;
    counts.shaders += glIsShader(name) == GL_TRUE ? 1 : 0;
    counts.textures += glIsTexture(name) == GL_TRUE ? 1 : 0;
    counts.framebuffers += glIsFramebuffer(name) == GL_TRUE ? 1 : 0;
    counts.buffers += glIsBuffer(name) == GL_TRUE ? 1 : 0;
    counts.vertexArrays += glIsVertexArray(name) == GL_TRUE ? 1 : 0;
  }
  return counts;
}

bool countCoversNames() {
  GLuint texture = 0, framebuffer = 0, buffer = 0, vertexArray = 0;
  glGenTextures(1, &texture);
  glGenFramebuffers(1, &framebuffer);
  glGenBuffers(1, &buffer);
  glGenVertexArrays(1, &vertexArray);
  const GLuint program = glCreateProgram();
  const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
  const bool covered = texture < NAME_LIMIT && framebuffer < NAME_LIMIT && buffer < NAME_LIMIT &&
                       vertexArray < NAME_LIMIT && program < NAME_LIMIT && shader < NAME_LIMIT;
  glDeleteShader(shader);
  glDeleteProgram(program);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteBuffers(1, &buffer);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  return covered;
}

std::string describe(const GlObjectCounts& c) {
  char text[160];
  std::snprintf(text, sizeof text,
                "programs %d, shaders %d, textures %d, framebuffers %d, buffers %d, "
                "vertex arrays %d",
                c.programs, c.shaders, c.textures, c.framebuffers, c.buffers, c.vertexArrays);
  return text;
}

std::int64_t residentBytes() {
#ifdef __GLIBC__
  // Freed memory goes back to the system first: glibc keeps large freed
  // blocks (a trail texture's storage is 9 MB) in its heap, where they would
  // count as resident though nothing holds them. What stays is held.
  malloc_trim(0);
#endif
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) {
    return -1;
  }
  long long size = 0, resident = 0;
  const int read = std::fscanf(file, "%lld %lld", &size, &resident);
  std::fclose(file);
  return read == 2 ? resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE)) : -1;
}

// ---- parameter values a host may send ---------------------------------------------

float clampedValue(FFUInt32 index, float value) {
  const morvanta::ParamSpec& row = morvanta::PARAM_SPECS[index];
  const bool floatRow = row.kind == morvanta::ParamKind::Float;
  const float low = floatRow ? row.minValue : 0.0f;
  const float high = floatRow ? row.maxValue : 1.0f;
  return value < low ? low : (value > high ? high : value);
}

std::uint32_t ValueSource::next(FFUInt32 index) {
  const morvanta::ParamSpec& row = morvanta::PARAM_SPECS[index % morvanta::PARAM_COUNT];
  const bool floatRow = row.kind == morvanta::ParamKind::Float;
  const float low = floatRow ? row.minValue : 0.0f;
  const float high = floatRow ? row.maxValue : 1.0f;
  const float span = high - low;
  constexpr float LARGEST = std::numeric_limits<float>::max();
  constexpr float SMALLEST_NORMAL = std::numeric_limits<float>::min();
  constexpr float SMALLEST = std::numeric_limits<float>::denorm_min();
  constexpr float INF = std::numeric_limits<float>::infinity();
  static constexpr float EXTREMES[] = {
      LARGEST, -LARGEST, SMALLEST_NORMAL, -SMALLEST_NORMAL, SMALLEST, -SMALLEST, 0.0f,
      -0.0f,   1e30f,    -1e30f,          1e-30f,           INF,      -INF};
  static constexpr std::uint32_t NANS[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFFFFFFFu,
                                           0x7FBFFFFFu};

  const std::uint32_t pick = below(100);
  if (pick < 50) { // in range
    return bitsOf(std::uniform_real_distribution<float>(low, high)(random_));
  }
  if (pick < 70) { // out of range, finite
    return bitsOf(
        std::uniform_real_distribution<float>(low - 3.0f * span, high + 3.0f * span)(random_));
  }
  if (pick < 82) {
    return bitsOf(EXTREMES[below(std::size(EXTREMES))]);
  }
  if (pick < 92) {
    return NANS[below(std::size(NANS))];
  }
  return static_cast<std::uint32_t>(random_()); // any bit pattern at all
}

} // namespace reliability
