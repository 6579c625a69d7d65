// morvanta-hostcheck: drives a plugin binary through plugMain the way a VJ host
// does and writes down what it saw, so that the Windows build (run under Wine,
// with WGL contexts) can be held against the Linux build (EGL contexts):
//
//   describe PLUGIN FILE   identity, capabilities and the parameter table as
//                          text; the two builds must write the same bytes
//   render PLUGIN PICTURE DIR  renders the scenarios below from PICTURE
//                          (the render tests' portrait) into RGBA32F
//                          framebuffers, one DIR/<scenario>.rgbaf each
//   contexts PLUGIN PICTURE  instances in two contexts: a record per context,
//                          nothing compiled for a second instance in one
//   compare EXPECTED ACTUAL  every scenario of EXPECTED against ACTUAL, per
//                          channel: mean |difference| and its 99.9th percentile
//
// Exit status 0 when everything held, 1 otherwise, 2 for bad arguments.
#include "ffgl/FFGL.h"
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/Image.h"
#include "host/PluginLibrary.h"
#include "params/ParamTable.h"
#include "tests/support/RenderScenarios.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Agreement between two renders of one scenario, per channel (the render
// tests' bar).
constexpr double MAX_MEAN_ERROR = 5e-4;
// compare() tests both bounds with a strict less-than, and a channel has to meet the two together:
// the mean catches a small shift of the whole picture, the percentile a larger error in a small
// area.
constexpr double MAX_P999_ERROR = 4e-3;
// Four bytes without a terminating zero, so it is written and compared by sizeof and must not be
// handed to a string function.
constexpr char FILE_MAGIC[4] = {'M', 'V', 'F', '1'};
constexpr const char* FILE_EXTENSION = ".rgbaf";

// Shared by all the commands and never reset: one process runs one command, which ends with status
// 1 once this is above zero.
int failures = 0;

// Records a failure without stopping anything, so one run can report several; a caller that cannot
// go on has to return by itself.
void fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++failures;
}

// `what` is built before the call even when the condition holds, so any call inside the message
// expression runs on success too.
void expect(bool condition, const std::string& what) {
  if (!condition) {
    fail(what);
  }
}

// Text beyond 511 characters is cut off, still terminated. The values pass through C varargs, so
// strings must be given as c_str() and floats are cast to double by the callers.
std::string format(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// ---- the plugin, as a host holds it ------------------------------------------

std::unique_ptr<host::PluginLibrary> loadPlugin(const std::string& path) {
  std::string error;
  auto plugin = host::PluginLibrary::load(path, error);
  if (!plugin) {
    fail(error);
    return nullptr;
  }
  // A plugin that refuses to initialise is dropped here, so a caller gets either null, already
  // reported, or one that is ready for use and is owed a deinitialise() after its last instance.
  const FFMixed init = plugin->call(FF_INITIALISE_V2, FFUInt32{0});
  if (init.UIntValue != FF_SUCCESS) {
    fail("initialise (34) answered " + std::to_string(init.UIntValue));
    return nullptr;
  }
  return plugin;
}

void deinitialise(const host::PluginLibrary& plugin) {
  expect(plugin.call(FF_DEINITIALISE, FFUInt32{0}).UIntValue == FF_SUCCESS,
         "deinitialise (2) failed");
}

// Needs the target context to be current, since the plugin compiles its programs in it. Failure
// can arrive as a null pointer or as the value FF_FAIL_INSTANCE; both become nullptr here, after
// being reported, so callers test for one thing only.
FFInstanceID instantiate(const host::PluginLibrary& plugin, int width, int height) {
  const FFGLViewportStruct viewport{0, 0, static_cast<FFGLuint>(width),
                                    static_cast<FFGLuint>(height)};
  const FFMixed result = plugin.call(FF_INSTANTIATE_GL, &viewport);
  if (result.PointerValue == nullptr ||
      reinterpret_cast<std::uintptr_t>(result.PointerValue) == FF_FAIL_INSTANCE) {
    fail(format("instantiate GL (18) on %dx%d failed", width, height));
    return nullptr;
  }
  return result.PointerValue;
}

// The context in which the instance was made has to be current, because the plugin may release GL
// objects along with it.
void deinstantiate(const host::PluginLibrary& plugin, FFInstanceID instance) {
  expect(plugin.call(FF_DEINSTANTIATE_GL, FFUInt32{0}, instance).UIntValue == FF_SUCCESS,
         "deinstantiate GL (19) failed");
}

// Translates each setting's name to its row in the parameter table and sends the value under that
// index. A row at or past PARAM_COUNT means the name is unknown: that is recorded as a failure and
// the remaining settings are still applied.
void applySettings(const host::PluginLibrary& plugin, FFInstanceID instance,
                   const std::vector<support::Setting>& settings) {
  for (const support::Setting& setting : settings) {
    const std::uint32_t index = support::rowOf(setting.name);
    if (index >= morvanta::PARAM_COUNT) {
      fail(std::string("no parameter ") + setting.name);
      continue;
    }
    SetParameterStruct record{};
    record.ParameterNumber = index;
    record.NewParameterValue = mixedFromFloat(setting.value);
    expect(plugin.call(FF_SET_PARAMETER, &record, instance).UIntValue == FF_SUCCESS,
           format("set parameter %u (%s) failed", index, setting.name));
  }
}

// One frame into `output`, as a host draws a layer: its framebuffer and
// viewport bound, the input texture handed over in the process record.
bool processFrame(const host::PluginLibrary& plugin, FFInstanceID instance,
                  const host::InputTexture& input, const host::OutputFramebuffer& output) {
  glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer());
  glViewport(0, 0, output.width(), output.height());
  // The texture record, the pointer array and the process record are locals, so they are valid for
  // the plugin only during this one call.
  FFGLTextureStruct texture = input.record();
  FFGLTextureStruct* textures[1] = {&texture};
  ProcessOpenGLStruct record{};
  record.numInputTextures = 1;
  record.inputTextures = textures;
  record.HostFBO = output.framebuffer();
  // The answer is kept rather than returned at once, so that the framebuffer is unbound after a
  // failed frame as well.
  const bool ok = plugin.call(FF_PROCESS_OPENGL, &record, instance).UIntValue == FF_SUCCESS;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Returns only when the frame's GL commands have completed, before the caller reads the picture
  // back or takes a census.
  glFinish();
  return ok;
}

// Program and shader objects alive in the current context. Names are small
// integers handed out in order, so a scan of the low ones finds them all.
struct GlObjectCensus {
  std::vector<GLuint> programs;
  std::vector<GLuint> shaders;
  // The scan fills both lists in ascending order, so equality means the very same object names,
  // not merely equal counts. An object deleted and replaced under another name makes two censuses
  // differ.
  bool operator==(const GlObjectCensus&) const = default;
};

// Reads the current context only, so a census must be compared with another from the same context.
// GL draws shader and program names from one shared space, which is why a single loop can sort
// them into two lists. A program that is marked for deletion but still in use counts as alive.
GlObjectCensus takeCensus() {
  GlObjectCensus census;
  for (GLuint name = 1; name <= 512; ++name) {
    if (glIsProgram(name)) {
      census.programs.push_back(name);
    } else if (glIsShader(name)) {
      census.shaders.push_back(name);
    }
  }
  return census;
}

std::string describeCensus(const GlObjectCensus& census) {
  return format("%zu programs, %zu shaders", census.programs.size(), census.shaders.size());
}

// ---- the input picture -------------------------------------------------------

// The render tests' portrait, decoded by the host library (libpng on both
// platforms, so both builds get the very same texels).
bool loadPicture(const std::string& path, host::Image& picture) {
  std::string error;
  picture = host::loadImage(path, error);
  // A failed load shows as a picture without a positive width; the reason is then in `error`.
  if (picture.width <= 0) {
    fail("cannot load the picture " + path + ": " + error);
    return false;
  }
  return true;
}

// ---- describe ------------------------------------------------------------------

std::string printable(const char* bytes, std::size_t size) {
  std::string text;
  // Meant for fixed-size fields that may fill their space with no terminator: it stops at `size`
  // or at the first zero byte, whichever comes first. Bytes outside 0x20 to 0x7e become '?', so a
  // tab (0x09) cannot break the line layout of the description.
  for (std::size_t i = 0; i < size && bytes[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  return text;
}

// Decimal for finite values; the C libraries disagree on how to spell the rest.
std::string number(float value) {
  // Nine significant digits are enough to tell any two floats apart: 0.1f prints as 0.100000001.
  // NaN and both infinities share one spelling.
  return std::isfinite(value) ? format("%.9g", static_cast<double>(value)) : "not finite";
}

// Null gives (null) without quotes, so it stays distinct from an empty string, which gives a pair
// of quotes. The text must end in a zero byte and is copied as it is, unlike in printable().
std::string cString(const void* pointer) {
  return pointer ? std::string("\"") + static_cast<const char*>(pointer) + "\"" : "(null)";
}

// Questions the plugin without a GL context and collects the answers in one text, written out at
// the end. Most answers are recorded rather than judged: an unexpected one shows up when the files
// of two builds are compared, not as a failure here.
int describe(const std::string& pluginPath, const std::string& outPath) {
  auto plugin = loadPlugin(pluginPath);
  if (!plugin) {
    return 1;
  }
  std::string text;
  const auto* info =
      static_cast<const PluginInfoStruct*>(plugin->call(FF_GET_INFO, FFUInt32{0}).PointerValue);
  // Without the basic record there is nothing to describe, so null ends the command. A null
  // extended record below is instead written down as an answer like any other.
  if (!info) {
    fail("get info (0) answered null");
    return 1;
  }
  text += format("info: API %u.%u, id \"%s\", name \"%s\", type %u\n", info->APIMajorVersion,
                 info->APIMinorVersion, printable(info->PluginUniqueID, 4).c_str(),
                 printable(info->PluginName, 16).c_str(), info->PluginType);
  const auto* extended = static_cast<const PluginExtendedInfoStruct*>(
      plugin->call(FF_GET_EXTENDED_INFO, FFUInt32{0}).PointerValue);
  if (extended) {
    text += format("extended: version %u.%u\n", extended->PluginMajorVersion,
                   extended->PluginMinorVersion);
    text += "description: " + cString(extended->Description) + "\n";
    text += "about: " + cString(extended->About) + "\n";
  } else {
    text += "extended: (null)\n";
  }
  text += format("log callback export: %s\n", plugin->hasLogCallbackExport() ? "yes" : "no");
  // The plain numbers 0 and 99 are asked along with the named capabilities, so the answers to them
  // are part of the comparison too.
  for (FFUInt32 capability : {FF_CAP_MINIMUM_INPUT_FRAMES, FF_CAP_MAXIMUM_INPUT_FRAMES,
                              FF_CAP_SET_TIME, FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, 0u, 99u}) {
    text += format("capability %u: %u\n", capability,
                   plugin->call(FF_GET_PLUGIN_CAPS, capability).UIntValue);
  }
  // Each code is sent with a zero argument and no instance, and its answer is written in hex
  // whatever it is.
  for (FFUInt32 code : {FF_INITIALISE, FF_PROCESS_FRAME, FF_INSTANTIATE, FF_DEINSTANTIATE,
                        FF_PROCESS_FRAME_COPY, 200u}) {
    text += format("code %u: 0x%08X\n", code, plugin->call(code, FFUInt32{0}).UIntValue);
  }
  const FFUInt32 count = plugin->call(FF_GET_NUM_PARAMETERS, FFUInt32{0}).UIntValue;
  text += format("parameters: %u\n", count);
  for (FFUInt32 index = 0; index <= count; ++index) { // one past the end on purpose
    const void* name = plugin->call(FF_GET_PARAMETER_NAME, index).PointerValue;
    const FFUInt32 type = plugin->call(FF_GET_PARAMETER_TYPE, index).UIntValue;
    // The default is taken as raw bits and printed both in hex and as a float, so two values that
    // number() spells alike still differ in the text.
    const FFUInt32 defaultBits = plugin->call(FF_GET_PARAMETER_DEFAULT, index).UIntValue;
    // Zeroed first, like the group buffer below: if the plugin refuses the index and writes
    // nothing, the line shows zeros and an empty group instead of stack contents, and stays the
    // same from run to run.
    GetRangeStruct range{};
    range.parameterNumber = index;
    const FFUInt32 rangeResult = plugin->call(FF_GET_RANGE, &range).UIntValue;
    char group[64] = {};
    GetStringStruct groupRecord{};
    groupRecord.parameterNumber = index;
    groupRecord.stringBuffer.address = group;
    // One byte is held back, so the buffer's last byte stays zero even when the plugin fills all
    // it was offered.
    groupRecord.stringBuffer.maxToWrite = sizeof group - 1;
    const FFUInt32 groupResult = plugin->call(FF_GET_PARAMETER_GROUP, &groupRecord).UIntValue;
    text += format("param %u: name %s, type %u, default 0x%08X (%s), range 0x%08X [%s, %s], "
                   "group 0x%08X \"%s\"\n",
                   index, cString(name).c_str(), type, defaultBits,
                   number(floatFromBits(defaultBits)).c_str(), rangeResult,
                   number(range.range.min).c_str(), number(range.range.max).c_str(), groupResult,
                   printable(group, sizeof group).c_str());
  }
  deinitialise(*plugin);
  // Binary mode keeps "\n" as one byte; in text mode Windows would write "\r\n" and the files of
  // the two builds could not match byte for byte.
  std::ofstream out(outPath, std::ios::binary);
  out << text;
  if (!out) {
    fail("cannot write " + outPath);
  }
  return failures == 0 ? 0 : 1;
}

// ---- render --------------------------------------------------------------------

// A cross-section of the accuracy suite's scenarios: every echo mode, soft
// edges, outline, flip, grading, a picture in a larger texture, and two
// windows above 2560 x 1440 pixels, whose smear is drawn by the trail pass at
// reduced resolution.
constexpr const char* SCENARIO_NAMES[] = {"Defaults",
                                          "FullFrameSoftEdge",
                                          "FlipFace",
                                          "TransparentBackgroundSoftEdge",
                                          "EchoAmountZero",
                                          "EchoSmearOne",
                                          "PictureInLargerTexture",
                                          "WideOutputGraded",
                                          "FullFrameDithered",
                                          "LargeWindowWithoutDither"};

// Looks the names up on first use and keeps copies for the rest of the run, in the order of
// SCENARIO_NAMES. A name that is not found is reported once and left out, which also lowers the
// count compare() expects.
const std::vector<support::Scenario>& scenarios() {
  static const std::vector<support::Scenario> list = [] {
    std::vector<support::Scenario> chosen;
    for (const char* name : SCENARIO_NAMES) {
      const support::Scenario* scenario = support::findScenario(name);
      if (scenario == nullptr) {
        fail(std::string("no scenario ") + name);
        continue;
      }
      chosen.push_back(*scenario);
    }
    return chosen;
  }();
  return list;
}

// The file is the 4-byte mark, width and height as two 32-bit integers, then four floats per
// pixel, all in the machine's own byte order. A 320x180 picture takes 12 + 320 * 180 * 16 = 921612
// bytes. Any change to this layout has to be made in readRgbaFile() too.
bool writeRgbaFile(const host::Image& image, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  const std::int32_t size[2] = {image.width, image.height};
  out.write(FILE_MAGIC, sizeof FILE_MAGIC);
  out.write(reinterpret_cast<const char*>(size), sizeof size);
  out.write(reinterpret_cast<const char*>(image.rgba.data()),
            static_cast<std::streamsize>(image.rgba.size() * sizeof(float)));
  return static_cast<bool>(out);
}

bool readRgbaFile(const std::filesystem::path& path, host::Image& image) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  std::int32_t size[2] = {};
  in.read(magic, sizeof magic);
  in.read(reinterpret_cast<char*>(size), sizeof size);
  // The size is checked before the image is allocated, so a damaged header cannot ask for a
  // negative or enormous buffer; 16384 per side is the largest accepted.
  if (!in || std::memcmp(magic, FILE_MAGIC, sizeof magic) != 0 || size[0] <= 0 || size[1] <= 0 ||
      size[0] > 16384 || size[1] > 16384) {
    return false;
  }
  image = host::Image(size[0], size[1]);
  in.read(reinterpret_cast<char*>(image.rgba.data()),
          static_cast<std::streamsize>(image.rgba.size() * sizeof(float)));
  // A file shorter than its header promises sets the stream's fail state and gives false, with
  // `image` already resized and partly filled. Extra bytes after the pixels go unnoticed.
  return static_cast<bool>(in);
}

int render(const std::string& pluginPath, const std::string& picturePath,
           const std::string& outDir) {
  host::Image picture;
  if (!loadPicture(picturePath, picture)) {
    return 1;
  }
  std::string error;
  // The context comes first because the GL calls and instances below need one. Being declared
  // before the plugin, it is also destroyed after it.
  auto context = host::GlContext::create(error);
  if (!context) {
    fail("no OpenGL context: " + error);
    return 1;
  }
  std::printf("OpenGL: %s | %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  auto plugin = loadPlugin(pluginPath);
  if (!plugin) {
    return 1;
  }
  std::filesystem::create_directories(outDir);
  for (const support::Scenario& scenario : scenarios()) {
    auto input = host::InputTexture::create(picture, host::TextureFormat::Rgba32F, error,
                                            scenario.hardwareWidth, scenario.hardwareHeight);
    auto output = host::OutputFramebuffer::create(scenario.width, scenario.height,
                                                  host::TextureFormat::Rgba32F, error);
    // A scenario that cannot be set up is reported and skipped; the others are still rendered, and
    // the exit status carries the failure.
    if (!input || !output) {
      fail(std::string(scenario.name) + ": " + error);
      continue;
    }
    FFInstanceID instance = instantiate(*plugin, scenario.width, scenario.height);
    if (!instance) {
      continue;
    }
    applySettings(*plugin, instance, scenario.settings);
    // Taken after the instance exists and has its settings, so whatever the next census adds was
    // compiled by the frame itself and not by instantiation.
    const GlObjectCensus before = takeCensus();
    const bool drawn = processFrame(*plugin, instance, *input, *output);
    const GlObjectCensus after = takeCensus();
    expect(drawn, std::string(scenario.name) + ": process OpenGL (17) failed");
    // The trail program is compiled on the first frame that needs it; a frame
    // that fell back to the inline smear would have compiled nothing.
    if (scenario.mode == support::EchoMode::Trail) {
      // Exactly one more: with one program before the frame there must be two after it.
      expect(after.programs.size() == before.programs.size() + 1,
             std::string(scenario.name) + ": the trail pass compiled no program (" +
                 describeCensus(before) + " before the frame, " + describeCensus(after) +
                 " after)");
    }
    const std::filesystem::path file =
        std::filesystem::path(outDir) / (std::string(scenario.name) + FILE_EXTENSION);
    // The picture is written even when the frame was reported as failed, so the file's presence
    // alone does not mean success.
    expect(writeRgbaFile(output->read(), file), "cannot write " + file.string());
    std::printf("rendered %s (%dx%d)\n", scenario.name, scenario.width, scenario.height);
    // Removing the only instance lets the next scenario start with nothing compiled. If it stayed,
    // a later Trail scenario would find the trail program already there and the count above would
    // not rise.
    deinstantiate(*plugin, instance);
  }
  deinitialise(*plugin);
  return failures == 0 ? 0 : 1;
}

// ---- contexts ------------------------------------------------------------------

// The largest difference of two renders, over all channels.
float largestDifference(const host::Image& a, const host::Image& b) {
  // Pictures of different sizes have no pixel-by-pixel difference; infinity makes them fail
  // whatever tolerance the caller applies.
  if (a.width != b.width || a.height != b.height) {
    return INFINITY;
  }
  float largest = 0.0f;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) {
    largest = std::max(largest, std::fabs(a.rgba[i] - b.rgba[i]));
  }
  return largest;
}

// Runs instances A and B in one context and C in another, with a census around each step to see
// what the plugin creates and releases. GL calls act on the current context, so makeCurrent() has
// to come before each group of steps, and counts are held only against the baseline taken in that
// same context.
int contexts(const std::string& pluginPath, const std::string& picturePath) {
  host::Image picture;
  if (!loadPicture(picturePath, picture)) {
    return 1;
  }
  constexpr int WIDTH = 320;
  constexpr int HEIGHT = 180;
  std::string error;
  auto first = host::GlContext::create(error);
  // Tried only when the first succeeded, so `error` still holds the reason for the first failure.
  auto second = first ? host::GlContext::create(error) : nullptr;
  if (!first || !second) {
    fail("no OpenGL context: " + error);
    return 1;
  }
  expect(first->nativeHandle() != second->nativeHandle(),
         "the two contexts have the same native handle");
  auto plugin = loadPlugin(pluginPath);
  if (!plugin) {
    return 1;
  }

  // Context one: two instances share one record.
  first->makeCurrent();
  // The baseline for the first context, taken before the plugin has made anything in it; the last
  // detach must bring the program count back to this.
  const GlObjectCensus empty = takeCensus();
  auto inputOne = host::InputTexture::create(picture, host::TextureFormat::Rgba32F, error);
  auto outputOne =
      host::OutputFramebuffer::create(WIDTH, HEIGHT, host::TextureFormat::Rgba32F, error);
  FFInstanceID a = instantiate(*plugin, WIDTH, HEIGHT);
  const GlObjectCensus afterFirst = takeCensus();
  FFInstanceID b = instantiate(*plugin, WIDTH, HEIGHT);
  const GlObjectCensus afterSecond = takeCensus();
  // Checked only after both censuses, in one place. A null instance has already been reported by
  // instantiate(), so `error` matters here mainly for the texture and the framebuffer.
  if (!a || !b || !inputOne || !outputOne) {
    fail("set-up in the first context failed: " + error);
    return 1;
  }
  expect(afterFirst.programs.size() > empty.programs.size(),
         "the first instance compiled no program (" + describeCensus(afterFirst) + ")");
  // Compares names as well as counts, so the second instance may neither add objects nor rebuild
  // the existing ones.
  expect(afterSecond == afterFirst,
         "the second instance in the same context changed its objects (" +
             describeCensus(afterFirst) + " before, " + describeCensus(afterSecond) + " after)");
  expect(processFrame(*plugin, a, *inputOne, *outputOne), "frame of instance A failed");
  // Read back before B draws, because both instances render into the same framebuffer.
  const host::Image imageA = outputOne->read();
  expect(processFrame(*plugin, b, *inputOne, *outputOne), "frame of instance B failed");
  const host::Image imageB = outputOne->read();

  // Context two: its own record, compiled there.
  second->makeCurrent();
  // The second context has its own baseline: objects made in the first are not expected to count
  // here.
  const GlObjectCensus emptyTwo = takeCensus();
  auto inputTwo = host::InputTexture::create(picture, host::TextureFormat::Rgba32F, error);
  auto outputTwo =
      host::OutputFramebuffer::create(WIDTH, HEIGHT, host::TextureFormat::Rgba32F, error);
  FFInstanceID c = instantiate(*plugin, WIDTH, HEIGHT);
  const GlObjectCensus afterThird = takeCensus();
  if (!c || !inputTwo || !outputTwo) {
    fail("set-up in the second context failed: " + error);
    return 1;
  }
  expect(afterThird.programs.size() > emptyTwo.programs.size(),
         "the instance in the second context compiled no program there (" +
             describeCensus(afterThird) + ")");
  expect(processFrame(*plugin, c, *inputTwo, *outputTwo), "frame of instance C failed");
  const host::Image imageC = outputTwo->read();
  // Within one context the same programs draw the same input, so the pictures must be equal to the
  // last bit; between the two contexts a difference of up to 1e-6 is let through.
  expect(largestDifference(imageA, imageB) == 0.0f,
         "two instances of one context drew different pictures");
  expect(largestDifference(imageA, imageC) <= 1e-6f,
         format("the two contexts drew different pictures (largest difference %g)",
                static_cast<double>(largestDifference(imageA, imageC))));

  // Tear-down: the record goes with the last instance of its context.
  first->makeCurrent();
  // A goes while B still uses the shared objects, so the census has to equal the one taken with
  // both alive. Only B's removal, the last in this context, may free them.
  deinstantiate(*plugin, a);
  expect(takeCensus() == afterSecond, "detaching one of two instances changed the shared objects");
  deinstantiate(*plugin, b);
  // Only the number of programs is held against the baseline here, not shaders or names. The
  // message takes a census of its own, with the same context still current.
  expect(takeCensus().programs.size() == empty.programs.size(),
         "the last detach in the first context left programs (" + describeCensus(takeCensus()) +
             ")");
  second->makeCurrent();
  deinstantiate(*plugin, c);
  expect(takeCensus().programs.size() == emptyTwo.programs.size(),
         "the last detach in the second context left programs");
  // Comes after the last of the three instances is gone.
  deinitialise(*plugin);
  inputOne.reset();
  outputOne.reset();
  inputTwo.reset();
  outputTwo.reset();
  if (failures == 0) {
    std::printf("two contexts, two records: first %s, second %s; the second instance in the "
                "first context compiled nothing\n",
                describeCensus(afterFirst).c_str(), describeCensus(afterThird).c_str());
  }
  return failures == 0 ? 0 : 1;
}

// ---- compare -------------------------------------------------------------------

int compare(const std::string& expectedDir, const std::string& actualDir) {
  std::vector<std::filesystem::path> files;
  // With an error code the iterator does not throw: a missing or unreadable folder yields no
  // entries and ends in the "no renders" failure below.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(expectedDir, ec)) {
    if (entry.path().extension() == FILE_EXTENSION) {
      files.push_back(entry.path());
    }
  }
  // A directory is listed in no particular order; sorting keeps the report the same from run to
  // run.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    fail("no renders in " + expectedDir);
    return 1;
  }
  // A wrong count is a failure but does not stop the comparison. The list comes from the expected
  // folder, so a picture present only in the actual one is not looked at.
  expect(files.size() == scenarios().size(),
         format("%zu renders in %s, %zu scenarios", files.size(), expectedDir.c_str(),
                scenarios().size()));
  for (const auto& file : files) {
    const std::string name = file.stem().string();
    host::Image expected;
    host::Image actual;
    if (!readRgbaFile(file, expected)) {
      fail("cannot read " + file.string());
      continue;
    }
    const auto other = std::filesystem::path(actualDir) / file.filename();
    if (!readRgbaFile(other, actual)) {
      fail("cannot read " + other.string());
      continue;
    }
    if (expected.width != actual.width || expected.height != actual.height) {
      fail(format("%s: %dx%d against %dx%d", name.c_str(), expected.width, expected.height,
                  actual.width, actual.height));
      continue;
    }
    const std::size_t pixels = static_cast<std::size_t>(expected.width) * expected.height;
    // One buffer serves all four channels. The selection below reorders it, but each channel
    // overwrites it completely first.
    std::vector<float> differences(pixels);
    for (int channel = 0; channel < 4; ++channel) {
      double sum = 0.0;
      for (std::size_t i = 0; i < pixels; ++i) {
        // Channels are interleaved: green (1) of pixel 2 is at 2 * 4 + 1 = 9.
        const float a = expected.rgba[i * 4 + channel];
        const float b = actual.rgba[i * 4 + channel];
        // A NaN on either side counts as the largest possible error.
        const float difference = std::isnan(a) || std::isnan(b) ? INFINITY : std::fabs(a - b);
        differences[i] = difference;
        // A single infinite difference makes the sum and the mean infinite, so one NaN pixel is
        // enough to fail the channel even though the percentile alone would pass over it.
        sum += difference;
      }
      const double mean = sum / static_cast<double>(pixels);
      // The smallest difference that at least 99.9 % of the pixels do not exceed.
      const std::size_t rank = std::min(pixels - 1, pixels * 999 / 1000);
      // Puts the value of that rank in its place without a full sort, leaving the rest in no
      // useful order.
      std::nth_element(differences.begin(), differences.begin() + static_cast<std::ptrdiff_t>(rank),
                       differences.end());
      const double p999 = differences[rank];
      // The reordering keeps all the values, so the maximum is still right. It is printed for
      // information and takes no part in the verdict.
      const float largest = *std::max_element(differences.begin(), differences.end());
      const bool ok = mean < MAX_MEAN_ERROR && p999 < MAX_P999_ERROR;
      std::printf("%-32s %c: mean %.3g, 99.9%% %.3g, max %.3g %s\n", name.c_str(), "RGBA"[channel],
                  mean, p999, static_cast<double>(largest), ok ? "ok" : "OUTSIDE THE BAR");
      expect(ok, format("%s channel %c outside the bar (mean %.3g, 99.9th percentile %.3g)",
                        name.c_str(), "RGBA"[channel], mean, p999));
    }
  }
  return failures == 0 ? 0 : 1;
}

// Returns the status for bad arguments, so main() can pass it straight on.
int usage() {
  std::fprintf(stderr, "usage: morvanta-hostcheck describe PLUGIN FILE\n"
                       "       morvanta-hostcheck render PLUGIN PICTURE DIR\n"
                       "       morvanta-hostcheck contexts PLUGIN PICTURE\n"
                       "       morvanta-hostcheck compare EXPECTED_DIR ACTUAL_DIR\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  // The program's own name is dropped, so args[0] is the command and the sizes below count it:
  // "describe PLUGIN FILE" makes 3. A known command with the wrong number of arguments ends in
  // usage() as an unknown one does.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "describe") {
    return describe(args[1], args[2]);
  }
  if (args.size() == 4 && args[0] == "render") {
    return render(args[1], args[2], args[3]);
  }
  if (args.size() == 3 && args[0] == "contexts") {
    return contexts(args[1], args[2]);
  }
  if (args.size() == 3 && args[0] == "compare") {
    return compare(args[1], args[2]);
  }
  return usage();
}
