// libFuzzer target on the whole of plugMain. Each input is a short host
// session in whatever order the data dictates: any function code, parameter
// indices and float bit patterns (NaN, infinities, subnormals, the largest
// floats), the ABI's structs filled from the data with valid pointers
// (maxToWrite 0, texture counts 0 and large, hardware sizes 0, huge and empty
// viewports), instances made, drawn, resized and released in random order,
// initialise and deinitialise at any time. The plugin's objects are linked
// in so that coverage guides the search, but they are reached through
// plugMain alone, as a host reaches them.
//
// Besides crashes and sanitizer reports, a few answers are checked: codes
// the plugin does not implement fail, non-finite values are refused, stored
// values lie in their row's range, and a frame whose preconditions hold is
// drawn.
#include "ffgl/FFGL.h"
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/Image.h"
#include "params/ParamTable.h"
#include "tests/support/Mixed.h"

#include <GL/glew.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" FFMixed FFGL_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue,
                                      FFInstanceID instanceID);
extern "C" void FFGL_CALL SetLogCallback(FFLogFunction log);

namespace {

// A wrong answer: stop like a sanitizer does, so that libFuzzer keeps the
// input.
[[noreturn]] void wrong(const char* what, FFUInt32 code, std::uint64_t detail) {
  std::fprintf(stderr, "wrong answer to code %u: %s (0x%llx)\n", code, what,
               static_cast<unsigned long long>(detail));
  std::abort();
}

// What a host keeps for the whole run: one context, a picture and an output.
struct HostSide {
  std::unique_ptr<host::GlContext> context;
  std::unique_ptr<host::InputTexture> picture;
  std::unique_ptr<host::OutputFramebuffer> output;
};
HostSide* side = nullptr;

// Trail-sized frames cost a large fraction of a second on a software
// rasteriser; the run draws a bounded number of them.
int trailSizedFramesLeft = 40;
constexpr std::int64_t TRAIL_AREA_THRESHOLD = 2560 * 1440;

void FFGL_CALL ignoreLog(const char*) {}

bool failed(FFMixed result) {
  return result.UIntValue == FF_FAIL;
}

// Reads a whole NUL-terminated text, so that the sanitizer sees every byte.
std::size_t touch(const char* text) {
  return text != nullptr ? std::strlen(text) : 0;
}

FFUInt32 pickCode(FuzzedDataProvider& in) {
  static constexpr FFUInt32 CODES[] = {
      FF_GET_INFO,
      FF_INITIALISE,
      FF_DEINITIALISE,
      FF_PROCESS_FRAME,
      FF_GET_NUM_PARAMETERS,
      FF_GET_PARAMETER_NAME,
      FF_GET_PARAMETER_DEFAULT,
      FF_GET_PARAMETER_DISPLAY,
      FF_SET_PARAMETER,
      FF_GET_PARAMETER,
      FF_GET_PLUGIN_CAPS,
      FF_INSTANTIATE,
      FF_DEINSTANTIATE,
      FF_GET_EXTENDED_INFO,
      FF_PROCESS_FRAME_COPY,
      FF_GET_PARAMETER_TYPE,
      FF_GET_INPUT_STATUS,
      FF_PROCESS_OPENGL,
      FF_INSTANTIATE_GL,
      FF_DEINSTANTIATE_GL,
      FF_RESIZE,
      FF_INITIALISE_V2,
      FF_GET_RANGE,
      FF_GET_PARAMETER_GROUP,
      FF_SET_PARAMETER,
      FF_PROCESS_OPENGL,
      FF_PROCESS_OPENGL,
  };
  const std::uint8_t pick = in.ConsumeIntegral<std::uint8_t>();
  if (pick < 240) {
    return CODES[pick % std::size(CODES)];
  }
  return in.ConsumeIntegral<FFUInt32>(); // any code at all
}

// Indices: mostly rows, sometimes just past the table, sometimes anything.
FFUInt32 pickIndex(FuzzedDataProvider& in) {
  const std::uint8_t pick = in.ConsumeIntegral<std::uint8_t>();
  if (pick < 200) {
    return pick % morvanta::PARAM_COUNT;
  }
  if (pick < 230) {
    return morvanta::PARAM_COUNT + pick % 4;
  }
  return in.ConsumeIntegral<FFUInt32>();
}

std::uint32_t pickFloatBits(FuzzedDataProvider& in, FFUInt32 index) {
  static constexpr float SPECIAL[] = {
      0.0f,
      -0.0f,
      1.0f,
      -1.0f,
      0.5f,
      2.0f,
      std::numeric_limits<float>::max(),
      -std::numeric_limits<float>::max(),
      std::numeric_limits<float>::min(),
      std::numeric_limits<float>::denorm_min(),
      -std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      1e30f,
      -1e30f,
  };
  static constexpr std::uint32_t NANS[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFFFFFFFu};
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
  case 0:
    return bitsFromFloat(
        SPECIAL[in.ConsumeIntegralInRange<std::size_t>(0, std::size(SPECIAL) - 1)]);
  case 1:
    return NANS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(NANS) - 1)];
  case 2: {
    // A value in (or near) the row's range.
    const auto& row = morvanta::PARAM_SPECS[index % morvanta::PARAM_COUNT];
    const float t = static_cast<float>(in.ConsumeIntegral<std::uint16_t>()) / 65535.0f;
    return bitsFromFloat(row.minValue - 0.25f + t * (row.maxValue - row.minValue + 0.5f));
  }
  default:
    return in.ConsumeIntegral<std::uint32_t>();
  }
}

FFGLuint pickSize(FuzzedDataProvider& in) {
  static constexpr FFGLuint SIZES[] = {0,   1,    2,     16,          36,          64,
                                       640, 2561, 16384, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  if (in.ConsumeBool()) {
    return SIZES[in.ConsumeIntegralInRange<std::size_t>(0, std::size(SIZES) - 1)];
  }
  return in.ConsumeIntegral<FFGLuint>();
}

FFGLViewportStruct pickViewport(FuzzedDataProvider& in) {
  // Sizes above 2560 x 1440 (for the default window, about four times that)
  // send frames through the echo trail pass.
  static constexpr FFGLViewportStruct LARGE[] = {
      {0, 0, 2561, 1440}, {0, 0, 3840, 2160}, {0, 0, 7680, 4320}, {0, 0, 16384, 16384},
      {0, 0, 16384, 256}, {0, 0, 256, 16384}, {5, 7, 4096, 4096},
  };
  FFGLViewportStruct viewport{};
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
  case 6:
    return LARGE[in.ConsumeIntegralInRange<std::size_t>(0, std::size(LARGE) - 1)];
  case 7:
    viewport.x = pickSize(in);
    viewport.y = pickSize(in);
    viewport.width = pickSize(in);
    viewport.height = pickSize(in);
    return viewport;
  default:
    viewport.width = in.ConsumeIntegralInRange<FFGLuint>(0, 96);
    viewport.height = in.ConsumeIntegralInRange<FFGLuint>(0, 64);
    return viewport;
  }
}

FFGLuint pickName(FuzzedDataProvider& in, FFGLuint real) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
  case 0:
    return 0;
  case 1:
    return in.ConsumeIntegral<FFGLuint>();
  default:
    return real;
  }
}

// The instances of one session, with what the harness knows of each.
struct Session {
  std::map<FFInstanceID, FFGLViewportStruct> live;
  std::vector<FFInstanceID> gone; // handed back; their ids must be refused
  bool initialised = false;
};

FFInstanceID pickInstance(FuzzedDataProvider& in, const Session& session) {
  const std::uint8_t pick = in.ConsumeIntegral<std::uint8_t>();
  if (pick < 200 && !session.live.empty()) {
    auto it = session.live.begin();
    std::advance(it, pick % session.live.size());
    return it->first;
  }
  if (pick < 220 && !session.gone.empty()) {
    return session.gone[pick % session.gone.size()];
  }
  if (pick < 240) {
    return nullptr;
  }
  static int notAnInstance = 0;
  return &notAnInstance;
}

bool isLive(const Session& session, FFInstanceID id) {
  return session.live.count(id) != 0;
}

void setParameter(FuzzedDataProvider& in, Session& session, FFInstanceID id) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
    if (!failed(plugMain(FF_SET_PARAMETER, mixedFromPointer(nullptr), id))) {
      wrong("set with no record succeeded", FF_SET_PARAMETER, 0);
    }
    return;
  }
  SetParameterStruct change{};
  change.ParameterNumber = pickIndex(in);
  change.NewParameterValue = mixedFromUInt(pickFloatBits(in, change.ParameterNumber));
  const FFMixed result = plugMain(FF_SET_PARAMETER, mixedFromPointer(&change), id);
  if (!isLive(session, id)) {
    if (!failed(result)) {
      wrong("set on a non-instance succeeded", FF_SET_PARAMETER, change.ParameterNumber);
    }
    return;
  }
  const FFUInt32 index = change.ParameterNumber;
  const float f = floatFromBits(change.NewParameterValue.UIntValue);
  const bool accept = std::isfinite(f) && index < morvanta::PARAM_COUNT;
  if (result.UIntValue != (accept ? FF_SUCCESS : FF_FAIL)) {
    wrong("set answered the wrong code", FF_SET_PARAMETER, change.NewParameterValue.UIntValue);
  }
  if (accept) {
    const float stored =
        floatFromBits(plugMain(FF_GET_PARAMETER, mixedFromUInt(index), id).UIntValue);
    const auto& row = morvanta::PARAM_SPECS[index];
    const bool floatRow = row.kind == morvanta::ParamKind::Float;
    const float low = floatRow ? row.minValue : 0.0f;
    const float high = floatRow ? row.maxValue : 1.0f;
    if (!(stored >= low && stored <= high)) {
      wrong("stored value out of range", FF_GET_PARAMETER, bitsFromFloat(stored));
    }
  }
}

void processFrame(FuzzedDataProvider& in, Session& session, FFInstanceID id) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
    if (!failed(plugMain(FF_PROCESS_OPENGL, mixedFromPointer(nullptr), id))) {
      wrong("frame with no record succeeded", FF_PROCESS_OPENGL, 0);
    }
    return;
  }
  const auto known = session.live.find(id);
  if (known != session.live.end()) {
    const FFGLViewportStruct& v = known->second;
    const std::int64_t area = static_cast<std::int64_t>(static_cast<std::int32_t>(v.width)) *
                              static_cast<std::int32_t>(v.height);
    if (area > TRAIL_AREA_THRESHOLD) {
      if (trailSizedFramesLeft <= 0) {
        return;
      }
      --trailSizedFramesLeft;
    }
  }

  // The texture records: an array of exactly `entries` pointers, whatever
  // count the host then claims.
  const std::size_t entries = in.ConsumeIntegralInRange<std::size_t>(0, 3);
  std::vector<FFGLTextureStruct> textures(entries);
  std::vector<FFGLTextureStruct*> array(entries);
  const FFGLTextureStruct& real = side->picture->record();
  for (std::size_t i = 0; i < entries; ++i) {
    FFGLTextureStruct& t = textures[i];
    t = real;
    if (in.ConsumeBool()) {
      t.Width = pickSize(in) % 4096;
      t.Height = pickSize(in) % 4096;
      t.HardwareWidth = pickSize(in);
      t.HardwareHeight = pickSize(in);
    }
    t.Handle = pickName(in, real.Handle);
    array[i] = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? nullptr : &t;
  }
  ProcessOpenGLStruct process{};
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
  case 0:
    process.numInputTextures = 0;
    break;
  case 1:
    process.numInputTextures = in.ConsumeIntegral<FFUInt32>(); // a lie, large or not
    break;
  default:
    process.numInputTextures = static_cast<FFUInt32>(entries);
    break;
  }
  process.inputTextures = entries == 0 ? nullptr : array.data();
  process.HostFBO = pickName(in, side->output->framebuffer());

  // As a host does: its framebuffer and the instance's viewport bound.
  glBindFramebuffer(GL_FRAMEBUFFER, side->output->framebuffer());
  if (known != session.live.end()) {
    const FFGLViewportStruct& v = known->second;
    glViewport(static_cast<GLint>(v.x), static_cast<GLint>(v.y), static_cast<GLint>(v.width),
               static_cast<GLint>(v.height));
  }
  const FFMixed result = plugMain(FF_PROCESS_OPENGL, mixedFromPointer(&process), id);
  if (known == session.live.end()) {
    if (!failed(result)) {
      wrong("frame of a non-instance succeeded", FF_PROCESS_OPENGL, 0);
    }
    return;
  }
  const FFGLViewportStruct& v = known->second;
  const bool drawable = process.numInputTextures > 0 && process.inputTextures != nullptr &&
                        entries > 0 && process.inputTextures[0] != nullptr &&
                        // a size of 2^31 or more is negative to GL: refused
                        static_cast<std::int32_t>(v.width) > 0 &&
                        static_cast<std::int32_t>(v.height) > 0 &&
                        // and a far corner past 2^31 - 1 fits no framebuffer
                        static_cast<std::int64_t>(static_cast<std::int32_t>(v.x)) +
                                static_cast<std::int32_t>(v.width) <=
                            INT32_MAX &&
                        static_cast<std::int64_t>(static_cast<std::int32_t>(v.y)) +
                                static_cast<std::int32_t>(v.height) <=
                            INT32_MAX;
  if (result.UIntValue != (drawable ? FF_SUCCESS : FF_FAIL)) {
    wrong("frame answered the wrong code", FF_PROCESS_OPENGL, result.UIntValue);
  }
}

void runStep(FuzzedDataProvider& in, Session& session) {
  const FFUInt32 code = pickCode(in);
  FFInstanceID id = pickInstance(in, session);
  switch (code) {
  case FF_GET_INFO: {
    const auto* info =
        static_cast<const PluginInfoStruct*>(plugMain(code, mixedFromUInt(0), id).PointerValue);
    if (info == nullptr || info->APIMajorVersion != 2) {
      wrong("no info block", code, 0);
    }
    break;
  }
  case FF_GET_EXTENDED_INFO: {
    const auto* info = static_cast<const PluginExtendedInfoStruct*>(
        plugMain(code, mixedFromUInt(0), id).PointerValue);
    if (info == nullptr) {
      wrong("no extended info block", code, 0);
    }
    touch(info->Description);
    touch(info->About);
    break;
  }
  case FF_INITIALISE_V2:
    if (failed(plugMain(code, mixedFromUInt(in.ConsumeIntegral<FFUInt32>()), id))) {
      wrong("initialise failed", code, 0);
    }
    session.initialised = true;
    break;
  case FF_DEINITIALISE:
    plugMain(code, mixedFromUInt(0), id);
    session.initialised = false;
    break;
  case FF_GET_PARAMETER_NAME: {
    const FFUInt32 index = pickIndex(in);
    const auto* name =
        static_cast<const char*>(plugMain(code, mixedFromUInt(index), id).PointerValue);
    if (name != nullptr && reinterpret_cast<std::uintptr_t>(name) != FF_FAIL_INSTANCE) {
      touch(name);
    }
    if (session.initialised && index < morvanta::PARAM_COUNT && name == nullptr) {
      wrong("no name for a row", code, index);
    }
    break;
  }
  case FF_GET_PARAMETER_DISPLAY: {
    const FFMixed result = plugMain(code, mixedFromUInt(pickIndex(in)), id);
    if (isLive(session, id)) {
      if (result.PointerValue == nullptr || failed(result)) {
        wrong("no display text", code, 0);
      }
      touch(static_cast<const char*>(result.PointerValue));
    } else if (!failed(result)) {
      wrong("display of a non-instance", code, 0);
    }
    break;
  }
  case FF_GET_PARAMETER: {
    const FFUInt32 index = pickIndex(in);
    const FFMixed result = plugMain(code, mixedFromUInt(index), id);
    if (isLive(session, id) && index >= morvanta::PARAM_COUNT && result.UIntValue != 0) {
      wrong("a bad index read non-zero", code, index);
    }
    break;
  }
  case FF_SET_PARAMETER:
    setParameter(in, session, id);
    break;
  case FF_GET_RANGE: {
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
      plugMain(code, mixedFromPointer(nullptr), id);
      break;
    }
    GetRangeStruct query{};
    query.parameterNumber = pickIndex(in);
    plugMain(code, mixedFromPointer(&query), id);
    break;
  }
  case FF_GET_PARAMETER_GROUP: {
    // The buffer holds exactly maxToWrite bytes (at least one, so that its
    // address is real), so any write past it is caught.
    const std::size_t size = in.ConsumeIntegralInRange<std::size_t>(0, 24);
    std::unique_ptr<char[]> buffer(new char[std::max<std::size_t>(size, 1)]());
    GetStringStruct query{};
    query.parameterNumber = pickIndex(in);
    query.stringBuffer.address = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? nullptr : buffer.get();
    query.stringBuffer.maxToWrite = static_cast<FFUInt32>(size);
    const FFMixed result = plugMain(
        code, mixedFromPointer(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &query), id);
    if ((size == 0 || query.stringBuffer.address == nullptr) && !failed(result)) {
      wrong("group query without room succeeded", code, size);
    }
    break;
  }
  case FF_INSTANTIATE_GL: {
    const bool withViewport = in.ConsumeIntegralInRange<int>(0, 15) != 0;
    const bool withoutContext = in.ConsumeIntegralInRange<int>(0, 31) == 0;
    const FFGLViewportStruct viewport = pickViewport(in);
    if (session.live.size() >= 8) {
      break;
    }
    if (withoutContext) {
      host::GlContext::releaseCurrent();
    }
    const FFMixed result = plugMain(code, mixedFromPointer(withViewport ? &viewport : nullptr), id);
    if (withoutContext) {
      side->context->makeCurrent();
    }
    const auto bits = reinterpret_cast<std::uintptr_t>(result.PointerValue);
    if (bits == 0) {
      wrong("instantiate answered NULL", code, 0);
    }
    if (bits != FF_FAIL_INSTANCE) {
      session.live[result.PointerValue] = viewport;
      std::erase(session.gone, result.PointerValue); // the address came back
    } else if (withViewport && !withoutContext) {
      wrong("instantiate failed in a context", code, 0);
    }
    break;
  }
  case FF_DEINSTANTIATE_GL: {
    const bool wasLive = isLive(session, id);
    const FFMixed result = plugMain(code, mixedFromUInt(0), id);
    if (failed(result) == wasLive) {
      wrong("deinstantiate answered the wrong code", code, result.UIntValue);
    }
    if (wasLive) {
      session.live.erase(id);
      session.gone.push_back(id);
    }
    break;
  }
  case FF_RESIZE: {
    const bool withViewport = in.ConsumeIntegralInRange<int>(0, 15) != 0;
    const FFGLViewportStruct viewport = pickViewport(in);
    const FFMixed result = plugMain(code, mixedFromPointer(withViewport ? &viewport : nullptr), id);
    if (failed(result) == (isLive(session, id) && withViewport)) {
      wrong("resize answered the wrong code", code, result.UIntValue);
    }
    if (!failed(result)) {
      session.live[id] = viewport;
    }
    break;
  }
  case FF_PROCESS_OPENGL:
    processFrame(in, session, id);
    break;
  case FF_GET_NUM_PARAMETERS:
  case FF_GET_PARAMETER_DEFAULT:
  case FF_GET_PARAMETER_TYPE:
  case FF_GET_PLUGIN_CAPS:
  case FF_GET_INPUT_STATUS:
    plugMain(code,
             mixedFromUInt(code == FF_GET_PARAMETER_DEFAULT || code == FF_GET_PARAMETER_TYPE
                               ? pickIndex(in)
                               : in.ConsumeIntegral<FFUInt32>()),
             id);
    break;
  default: {
    // FFGL 1.x calls and codes nobody defined: refused, whatever they carry.
    FFMixed input{};
    input.PointerValue = reinterpret_cast<void*>(in.ConsumeIntegral<std::uintptr_t>());
    if (!failed(plugMain(code, input, id))) {
      wrong("an unimplemented code succeeded", code, 0);
    }
    break;
  }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  side = new HostSide;
  std::string error;
  side->context = host::GlContext::create(error);
  if (!side->context) {
    std::fprintf(stderr, "no OpenGL context: %s\n", error.c_str());
    std::exit(1);
  }
  host::Image picture(32, 18);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      float* texel = picture.at(x, y);
      texel[0] = static_cast<float>(x) / 31.0f;
      texel[1] = static_cast<float>(y) / 17.0f;
      texel[2] = 0.5f;
      texel[3] = 1.0f;
    }
  }
  side->picture = host::InputTexture::create(picture, host::TextureFormat::Rgba8, error, 64, 32);
  side->output = host::OutputFramebuffer::create(48, 27, host::TextureFormat::Rgba32F, error);
  if (!side->picture || !side->output) {
    std::fprintf(stderr, "no host textures: %s\n", error.c_str());
    std::exit(1);
  }
  SetLogCallback(ignoreLog);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Session session;
  for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
    runStep(in, session);
  }
  // The host closes the session: every instance goes, then the prototype,
  // so that nothing carries over into the next input.
  for (const auto& [id, viewport] : session.live) {
    if (failed(plugMain(FF_DEINSTANTIATE_GL, mixedFromUInt(0), id))) {
      wrong("deinstantiate of a live instance failed", FF_DEINSTANTIATE_GL, 0);
    }
  }
  plugMain(FF_DEINITIALISE, mixedFromUInt(0), nullptr);
  while (glGetError() != GL_NO_ERROR) {
    // bad names and sizes leave GL errors; they are the host's own making
  }
  return 0;
}
