// What the effect costs a host per frame, measured on the headless host: the
// built plugin loaded by path and driven through plugMain, one OpenGL context,
// a 1920 x 1080 camera picture as input and an RGBA8 output framebuffer as a
// host's layer. Every frame ends with glFinish, so the GPU's work (here Mesa's
// llvmpipe) is counted in the wall-clock time. After Google Benchmark's own
// lines the run prints one table of frame times with the ratios between them,
// the echo trail's own figures, and the trail's image difference from the
// inline smear.
#include "gpu/FrameMath.h"
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/HostSession.h"
#include "host/Image.h"
#include "params/ParamTable.h"
#include "tests/support/Mixed.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef __linux__
#include "tests/support/GlCallCounter.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using morvanta::EchoMode;
using morvanta::findParamIndex;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// CPU time of the whole process, llvmpipe's threads included: on a loaded
// machine it counts the work a frame does, where wall time also counts the
// time the frame waited for a core.
double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(file >> one >> five >> fifteen)) {
    return "unknown";
  }
  return one + " " + five + " " + fifteen;
}

// ---- the trail pass's own time ----------------------------------------------
//
// The trail pass is one draw into the echo trail framebuffer, inside the
// plugin's process call. The GL-call counting layer of the tests
// (tests/support/GlCallCounter) defines glDrawArrays in this executable, ahead
// of the system's OpenGL library, so the plugin's draws pass through it and
// through the wrapper below: a draw into any framebuffer other than the host's
// is the trail pass's, and is timed with glFinish before and after it. Before
// it nothing is pending (the previous frame ended with glFinish); after it,
// llvmpipe has to finish the trail anyway before the main pass may sample it.
// The main pass's draw is left alone, so that it stays in one batch with the
// output's clear.

struct DrawLog {
  GLuint hostFramebuffer = 0;
  int draws = 0;
  int trailDraws = 0;
  double trailSeconds = 0.0;
};
DrawLog drawLog;

#ifdef __linux__
void timeTrailDraws(support::DrawArrays draw, GLenum mode, GLint first, GLsizei count) {
  ++drawLog.draws;
  GLint target = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
  if (static_cast<GLuint>(target) == drawLog.hostFramebuffer) {
    draw(mode, first, count);
    return;
  }
  glFinish();
  const Clock::time_point start = Clock::now();
  draw(mode, first, count);
  glFinish();
  drawLog.trailSeconds += secondsSince(start);
  ++drawLog.trailDraws;
}
#endif

} // namespace

namespace {

// ---- what every benchmark shares ----------------------------------------------

struct Size {
  int width = 0;
  int height = 0;
  std::string text() const { return std::to_string(width) + "x" + std::to_string(height); }
  friend bool operator<(const Size& a, const Size& b) {
    return std::pair(a.width, a.height) < std::pair(b.width, b.height);
  }
};

constexpr Size HD{1920, 1080};
constexpr Size UHD{3840, 2160};
constexpr Size QHD{2560, 1440};        // the largest full frame drawn Inline
constexpr Size JUST_ABOVE{2561, 1440}; // one column above the trail threshold
constexpr Size UHD8K{7680, 4320};

// A textured copy of the input over the whole output: one read per pixel, the
// least any effect drawing a frame pays.
const char* const COPY_VERTEX = R"(#version 410 core
out vec2 uv;
void main() {
  // One triangle covering the viewport.
  vec2 corner = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  uv = corner;
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* const COPY_FRAGMENT = R"(#version 410 core
uniform sampler2D image;
uniform vec2 maxUV;
in vec2 uv;
out vec4 color;
void main() { color = texture(image, uv * maxUV); }
)";

// The fetch floor: the seven input reads a full-smear Inline pixel makes (the
// face sample, the echo's head and the five smear taps) at about the same
// picture positions, with next to no arithmetic: per read one affine map of
// the output position worked out per frame on the CPU, and, with `dither`
// above 0, the per-pixel jitter that scatters the taps as the effect's does.
// What the effect costs beyond this is its own arithmetic and control flow.
const char* const FLOOR_FRAGMENT = R"(#version 410 core
uniform sampler2D image;
uniform vec2 renderSize;
uniform float dither;
uniform vec4 tapMap[7];   // texture coordinate of read k = uv * xy + zw + jitter * tapJitter[k]
uniform vec2 tapJitter[7];
in vec2 uv;
out vec4 color;
float hash12(vec2 p) {
  vec3 p3 = fract(vec3(p.x, p.y, p.x) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}
void main() {
  float jit = (hash12(floor(uv * renderSize)) - 0.5) * dither;
  // Written out: a loop over the uniform arrays would index them per pixel.
  vec4 sum = texture(image, uv * tapMap[0].xy + tapMap[0].zw);
  sum += texture(image, uv * tapMap[1].xy + tapMap[1].zw);
  sum += texture(image, uv * tapMap[2].xy + tapMap[2].zw + jit * tapJitter[2]);
  sum += texture(image, uv * tapMap[3].xy + tapMap[3].zw + jit * tapJitter[3]);
  sum += texture(image, uv * tapMap[4].xy + tapMap[4].zw + jit * tapJitter[4]);
  sum += texture(image, uv * tapMap[5].xy + tapMap[5].zw + jit * tapJitter[5]);
  sum += texture(image, uv * tapMap[6].xy + tapMap[6].zw + jit * tapJitter[6]);
  color = sum * (1.0 / 7.0);
}
)";

struct FloorLocations {
  GLint image = -1, renderSize = -1, dither = -1, tapMap = -1, tapJitter = -1;
};

struct Bench {
  std::unique_ptr<host::GlContext> context;
  std::unique_ptr<host::HostSession> morvanta;
  std::unique_ptr<host::HostSession> brokenTrail; // null when the build has no such variant
  std::unique_ptr<host::InputTexture> camera;
  std::map<Size, std::unique_ptr<host::OutputFramebuffer>> outputs;
  GLuint copyProgram = 0;
  GLuint copyVertexArray = 0;
  GLint copyMaxUV = -1;
  GLint copyImage = -1;
  GLuint floorProgram = 0;
  FloorLocations floor;

  host::OutputFramebuffer& output(Size size) {
    auto& slot = outputs[size];
    if (!slot) {
      std::string error;
      slot = host::OutputFramebuffer::create(size.width, size.height, host::TextureFormat::Rgba8,
                                             error);
      if (!slot) {
        std::fprintf(stderr, "morvanta-bench: %s\n", error.c_str());
        std::exit(1);
      }
    }
    return *slot;
  }
};
Bench* bench = nullptr;

// The camera picture: the test portrait scaled to the frame's height,
// centred, its edge columns repeated to the sides.
host::Image cameraPicture(const host::Image& portrait, Size size) {
  host::Image picture(size.width, size.height);
  const float scale = static_cast<float>(portrait.height) / static_cast<float>(size.height);
  const float left =
      0.5f * (static_cast<float>(size.width) * scale - static_cast<float>(portrait.width));
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const float u = std::clamp((static_cast<float>(x) + 0.5f) * scale - left - 0.5f, 0.0f,
                                 static_cast<float>(portrait.width - 1));
      const float v = std::clamp((static_cast<float>(y) + 0.5f) * scale - 0.5f, 0.0f,
                                 static_cast<float>(portrait.height - 1));
      const int x0 = static_cast<int>(u);
      const int y0 = static_cast<int>(v);
      const int x1 = std::min(x0 + 1, portrait.width - 1);
      const int y1 = std::min(y0 + 1, portrait.height - 1);
      const float fx = u - static_cast<float>(x0);
      const float fy = v - static_cast<float>(y0);
      for (int c = 0; c < 4; ++c) {
        const float bottom = portrait.at(x0, y0)[c] * (1 - fx) + portrait.at(x1, y0)[c] * fx;
        const float top = portrait.at(x0, y1)[c] * (1 - fx) + portrait.at(x1, y1)[c] * fx;
        picture.at(x, y)[c] = bottom * (1 - fy) + top * fy;
      }
    }
  }
  return picture;
}

GLuint compileProgram(const char* fragmentText, std::string& error) {
  const auto stage = [&](GLenum kind, const char* text) -> GLuint {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[1024] = {};
      glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      error = std::string("bench shader: ") + log;
    }
    return shader;
  };
  const GLuint vertex = stage(GL_VERTEX_SHADER, COPY_VERTEX);
  const GLuint fragment = stage(GL_FRAGMENT_SHADER, fragmentText);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked && error.empty()) {
    error = "a bench program does not link";
  }
  return program;
}

bool setUp(std::string& error) {
  bench = new Bench();
  bench->context = host::GlContext::create(error);
  if (!bench->context) {
    return false;
  }
  // MORVANTA_BENCH_PLUGIN runs the same benchmarks on another build of the
  // plugin, so that two builds can be compared on one machine.
  const char* pluginPath = std::getenv("MORVANTA_BENCH_PLUGIN");
  bench->morvanta = host::HostSession::load(
      pluginPath != nullptr && *pluginPath != '\0' ? pluginPath : MORVANTA_PLUGIN_PATH, error);
  if (!bench->morvanta) {
    return false;
  }
#ifdef MORVANTA_BROKEN_TRAIL_PATH
  bench->brokenTrail = host::HostSession::load(MORVANTA_BROKEN_TRAIL_PATH, error);
  if (!bench->brokenTrail) {
    return false;
  }
#endif
  const host::Image portrait = host::loadImage(TEST_DATA_DIR "/astronaut-256.png", error);
  if (portrait.width == 0) {
    return false;
  }
  bench->camera =
      host::InputTexture::create(cameraPicture(portrait, HD), host::TextureFormat::Rgba8, error);
  if (!bench->camera) {
    return false;
  }
  bench->copyProgram = compileProgram(COPY_FRAGMENT, error);
  if (!error.empty()) {
    return false;
  }
  bench->floorProgram = compileProgram(FLOOR_FRAGMENT, error);
  if (!error.empty()) {
    return false;
  }
  const auto floorLocation = [](const char* name) {
    return glGetUniformLocation(bench->floorProgram, name);
  };
  bench->floor = {floorLocation("image"), floorLocation("renderSize"), floorLocation("dither"),
                  floorLocation("tapMap"), floorLocation("tapJitter")};
  glGenVertexArrays(1, &bench->copyVertexArray);
  bench->copyMaxUV = glGetUniformLocation(bench->copyProgram, "maxUV");
  bench->copyImage = glGetUniformLocation(bench->copyProgram, "image");
  return true;
}

// ---- one instance, as a host's layer ------------------------------------------

using Values = std::vector<std::pair<const char*, float>>;

class Layer {
public:
  Layer(host::HostSession& plugin, Size size, const Values& values)
      : plugin_(plugin), size_(size), target_(bench->output(size)) {
    const FFGLViewportStruct viewport{0, 0, static_cast<FFGLuint>(size.width),
                                      static_cast<FFGLuint>(size.height)};
    bindOutput();
    instance_ = support::instanceOf(plugin.library().call(FF_INSTANTIATE_GL, &viewport, nullptr));
    if (instance_ == nullptr) {
      return;
    }
    for (const auto& [name, value] : values) {
      plugin.setParameter(instance_, findParamIndex(name), value);
    }
    if (GLEW_ARB_pipeline_statistics_query) {
      glGenQueries(1, &shadedQuery_);
    }
  }
  ~Layer() {
    if (instance_ != nullptr) {
      plugin_.library().call(FF_DEINSTANTIATE_GL, nullptr, instance_);
    }
    if (shadedQuery_ != 0) {
      glDeleteQueries(1, &shadedQuery_);
    }
  }
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  bool ok() const { return instance_ != nullptr; }
  FFInstanceID instance() const { return instance_; }

  // One process call and glFinish; the number of draws the plugin made.
  int frame() {
    FFGLTextureStruct texture = bench->camera->record();
    FFGLTextureStruct* textures[] = {&texture};
    const ProcessOpenGLStruct process{1, textures, target_.framebuffer()};
    bindOutput();
    const int before = drawLog.draws;
    if (shadedQuery_ != 0) {
      glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, shadedQuery_);
    }
    plugin_.library().call(FF_PROCESS_OPENGL, &process, instance_);
    if (shadedQuery_ != 0) {
      glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
    }
    glFinish();
    return drawLog.draws - before;
  }

  // Fragment-shader invocations of the last frame (both passes), as the
  // driver's pipeline statistics count them; 0 when it has no such counter.
  // A GPU counts the same work, so this is the shaded cost on any device.
  GLuint64 lastShaded() const {
    GLuint64 shaded = 0;
    if (shadedQuery_ != 0) {
      glGetQueryObjectui64v(shadedQuery_, GL_QUERY_RESULT, &shaded);
    }
    return shaded;
  }

private:
  void bindOutput() {
    glBindFramebuffer(GL_FRAMEBUFFER, target_.framebuffer());
    glViewport(0, 0, size_.width, size_.height);
    drawLog.hostFramebuffer = target_.framebuffer();
  }

  host::HostSession& plugin_;
  Size size_;
  host::OutputFramebuffer& target_;
  FFInstanceID instance_ = nullptr;
  GLuint shadedQuery_ = 0;
};

// ---- what the benchmarks measure ------------------------------------------------

enum class Window { Full, Default };
const char* windowText(Window window) {
  return window == Window::Full ? "full frame" : "default window";
}
const char* modeText(EchoMode mode) {
  switch (mode) {
  case EchoMode::None:
    return "None";
  case EchoMode::Inline:
    return "Inline";
  case EchoMode::Trail:
    return "Trail";
  }
  return "?";
}

// The plugin's parameter values: the defaults, then `values`.
morvanta::ParamValues paramValuesAfter(const Values& values) {
  morvanta::ParamValues all{};
  for (std::uint32_t i = 0; i < morvanta::PARAM_COUNT; ++i) {
    all[i] = morvanta::PARAM_SPECS[i].defaultValue;
  }
  for (const auto& [name, value] : values) {
    all[findParamIndex(name)] = value;
  }
  return all;
}

// The echo mode the plugin will choose for `values` at `size` (Trail
// meaning: it runs the trail pass).
EchoMode modeChosen(Size size, const Values& values) {
  const morvanta::ParamValues all = paramValuesAfter(values);
  const morvanta::PixelRect rect = morvanta::windowPixelRect(all, size.width, size.height);
  return morvanta::chooseEchoMode(all, rect);
}

// ---- the fetch floor ------------------------------------------------------------

// The floor program's uniforms for one frame: for each of the seven reads the
// affine map from output-normalised position to texture coordinate that the
// effect's shader works out per pixel (face geometry, echo offset and scale,
// the tap's share of the smear), and how far the dither jitter moves it.
struct FloorUniforms {
  float tapMap[7][4] = {};
  float tapJitter[7][2] = {};
  float dither = 0.0f;
};

FloorUniforms floorUniforms(const morvanta::ParamValues& v, Size size,
                            const FFGLTextureStruct& texture) {
  const auto at = [&](const char* name) { return static_cast<double>(v[findParamIndex(name)]); };
  const double Rx = size.width;
  const double Ry = size.height;
  const bool full = at("fullFrame") > 0.5;
  const double sx = full ? 1.0 : at("windowWidth");
  const double sy = full ? 1.0 : at("windowHeight");
  const double cx = full ? 0.5 : at("windowX");
  const double cy = full ? 0.5 : at("windowY");
  const double aspect = (sx * Rx) / std::max(sy * Ry, 0.0001);
  // Face-local p = uv * f + g: ((uv - centre) / size + 0.5 - (faceAnchor, 0.5)) * (aspect, 1).
  const double f[2] = {aspect / sx, 1.0 / sy};
  const double g[2] = {(0.5 - cx / sx - at("faceAnchor")) * aspect, -cy / sy};
  const double camScale[2] = {at("faceSize") * Ry / Rx, at("faceSize")};
  const double fc[2] = {at("faceX"), at("faceY")};
  const double maxUV[2] = {static_cast<double>(texture.Width) / texture.HardwareWidth,
                           static_cast<double>(texture.Height) / texture.HardwareHeight};
  const double scale = std::max(at("echoScale"), 0.05);
  const double scl[2] = {scale * (1.0 + at("echoStretch")), scale};
  const double off[2] = {at("echoX") * aspect * 0.5, at("echoY")};
  const double step = at("echoSmear") / 5.0;
  // The picture point of face-local p for the copy moved the share t of the
  // way back to the face: fc + (p - off (1 - t)) / mix(scl, 1, t) * camScale;
  // the face itself is the copy at no offset and scale 1.
  const auto map = [&](double t, bool face) {
    double out[4];
    for (int a = 0; a < 2; ++a) {
      const double sc = face ? 1.0 : scl[a] + (1.0 - scl[a]) * t;
      const double o = face ? 0.0 : off[a] * (1.0 - t);
      out[a] = f[a] / sc * camScale[a] * maxUV[a];
      out[2 + a] = (fc[a] + (g[a] - o) / sc * camScale[a]) * maxUV[a];
    }
    return std::array<double, 4>{out[0], out[1], out[2], out[3]};
  };
  FloorUniforms u;
  for (int k = 0; k < 7; ++k) {
    const bool face = k == 0;
    const double t = k <= 1 ? 0.0 : (k - 1) * step; // read 1 is the head, 2..6 the taps
    const std::array<double, 4> m = map(t, face);
    for (int i = 0; i < 4; ++i) {
      u.tapMap[k][i] = static_cast<float>(m[i]);
    }
    if (k >= 2) {
      // The jitter moves a tap's t by `step` per unit: how far that moves the
      // read at the window's centre, by a central difference.
      const double h = 1e-3;
      const std::array<double, 4> up = map(t + h * step, false);
      const std::array<double, 4> down = map(t - h * step, false);
      u.tapJitter[k][0] =
          static_cast<float>(((up[0] - down[0]) * cx + (up[2] - down[2])) / (2.0 * h));
      u.tapJitter[k][1] =
          static_cast<float>(((up[1] - down[1]) * cy + (up[3] - down[3])) / (2.0 * h));
    }
  }
  u.dither = static_cast<float>(at("echoDither"));
  return u;
}

// One frame of the floor as a frame of the effect would be drawn: the
// viewport cleared, then the seven reads over the window's pixels, glFinish.
void drawFloor(Size size, const morvanta::PixelRect& window, const FloorUniforms& u) {
  host::OutputFramebuffer& target = bench->output(size);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
  glViewport(0, 0, size.width, size.height);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, size.width, size.height);
  const GLfloat background[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  glClearBufferfv(GL_COLOR, 0, background);
  glScissor(window.x0, window.y0, window.x1 - window.x0, window.y1 - window.y0);
  glUseProgram(bench->floorProgram);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, bench->camera->name());
  const FloorLocations& at = bench->floor;
  glUniform1i(at.image, 0);
  glUniform2f(at.renderSize, static_cast<float>(size.width), static_cast<float>(size.height));
  glUniform1f(at.dither, u.dither);
  glUniform4fv(at.tapMap, 7, &u.tapMap[0][0]);
  glUniform2fv(at.tapJitter, 7, &u.tapJitter[0][0]);
  glBindVertexArray(bench->copyVertexArray);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  glDisable(GL_SCISSOR_TEST);
  glFinish();
}

struct FrameCase {
  Size size;
  Window window = Window::Full;
  EchoMode mode = EchoMode::Inline;
  bool brokenTrail = false; // Inline where the plugin would run the trail pass
  Values values;
  int iterations = 1;
  int warmUp = 2;
  std::string name() const {
    return "frame/" + size.text() + "/" + (window == Window::Full ? "full" : "window") + "/" +
           modeText(mode);
  }
};

// Frames where the plugin draws in the wanted mode; nullopt when it cannot
// (the window is too small for the trail, or the build lacks the variant that
// forces Inline on a large window).
std::optional<FrameCase> frameCase(Size size, Window window, EchoMode mode) {
  FrameCase c;
  c.size = size;
  c.window = window;
  c.mode = mode;
  if (window == Window::Full) {
    c.values.emplace_back("fullFrame", 1.0f);
  }
  if (mode == EchoMode::None) {
    c.values.emplace_back("echoAmount", 0.0f);
  }
  const EchoMode chosen = modeChosen(size, c.values);
  if (mode == EchoMode::Trail && chosen != EchoMode::Trail) {
    return std::nullopt;
  }
  if (mode == EchoMode::Inline && chosen == EchoMode::Trail) {
    if (!bench->brokenTrail) {
      return std::nullopt;
    }
    c.brokenTrail = true;
  }
  return c;
}

void runFrames(benchmark::State& state, const FrameCase& c) {
  host::HostSession& plugin = c.brokenTrail ? *bench->brokenTrail : *bench->morvanta;
  Layer layer(plugin, c.size, c.values);
  if (!layer.ok()) {
    state.SkipWithError("the plugin refused the instance");
    return;
  }
  const int expectedDraws = c.mode == EchoMode::Trail ? 2 : 1;
  for (int i = 0; i < c.warmUp; ++i) {
    layer.frame(); // the first frames build the trail program and llvmpipe's shader variants
  }
  std::vector<double> frameSeconds;
  std::vector<double> frameCpu;
  const DrawLog before = drawLog;
  bool drewAsExpected = true;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const double cpu = processCpuSeconds();
    drewAsExpected = layer.frame() == expectedDraws && drewAsExpected;
    frameSeconds.push_back(secondsSince(start));
    frameCpu.push_back(processCpuSeconds() - cpu);
  }
  if (!drewAsExpected) {
    state.SkipWithError("the plugin did not draw the frames in the expected mode");
    return;
  }
  state.counters["median_ms"] = 1e3 * median(frameSeconds);
  state.counters["cpu_ms"] = 1e3 * median(frameCpu);
  state.counters["shaded_Mfragments"] = static_cast<double>(layer.lastShaded()) / 1e6;
  const int trailDraws = drawLog.trailDraws - before.trailDraws;
  if (trailDraws > 0) {
    state.counters["trail_draw_ms"] =
        1e3 * (drawLog.trailSeconds - before.trailSeconds) / trailDraws;
  }
  state.SetLabel(std::string(windowText(c.window)) + ", " + modeText(c.mode) +
                 (c.brokenTrail ? " (trail forced off)" : ""));
}

// The effect's frame against the fetch floor over the same pixels, one of
// each in turn, so that both see the same load: the machine's other work
// shifts both medians alike and their ratio stays put.
void runFloor(benchmark::State& state, const FrameCase& c) {
  Layer layer(*bench->morvanta, c.size, c.values);
  if (!layer.ok()) {
    state.SkipWithError("the plugin refused the instance");
    return;
  }
  const morvanta::ParamValues values = paramValuesAfter(c.values);
  const morvanta::PixelRect window = morvanta::windowPixelRect(values, c.size.width, c.size.height);
  const FloorUniforms uniforms = floorUniforms(values, c.size, bench->camera->record());
  for (int i = 0; i < c.warmUp; ++i) {
    layer.frame();
    drawFloor(c.size, window, uniforms);
  }
  // The floor's reads with the effect's dither jitter, scattered as its taps
  // are, and without it, where neighbouring pixels read neighbouring texels.
  FloorUniforms unjittered = uniforms;
  unjittered.dither = 0.0f;
  std::vector<double> frameSeconds, frameCpu;
  std::vector<double> floorSeconds, floorCpu, jitteredSeconds;
  bool drewAsExpected = true;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    double cpu = processCpuSeconds();
    drewAsExpected = layer.frame() == 1 && drewAsExpected;
    frameSeconds.push_back(secondsSince(start));
    frameCpu.push_back(processCpuSeconds() - cpu);
    start = Clock::now();
    cpu = processCpuSeconds();
    drawFloor(c.size, window, unjittered);
    floorSeconds.push_back(secondsSince(start));
    floorCpu.push_back(processCpuSeconds() - cpu);
    start = Clock::now();
    drawFloor(c.size, window, uniforms);
    jitteredSeconds.push_back(secondsSince(start));
  }
  if (!drewAsExpected) {
    state.SkipWithError("the plugin did not draw the frames in one pass");
    return;
  }
  state.counters["median_ms"] = 1e3 * median(frameSeconds);
  state.counters["floor_ms"] = 1e3 * median(floorSeconds);
  state.counters["over_floor"] = median(frameSeconds) / median(floorSeconds);
  state.counters["cpu_over_floor"] = median(frameCpu) / median(floorCpu);
  state.counters["jittered_floor_ms"] = 1e3 * median(jitteredSeconds);
  state.counters["over_jittered"] = median(frameSeconds) / median(jitteredSeconds);
  state.SetLabel(std::string(windowText(c.window)) + ", " + modeText(c.mode) +
                 " against the seven-read floor");
}

void runCopy(benchmark::State& state, Size size) {
  host::OutputFramebuffer& target = bench->output(size);
  const host::InputTexture& camera = *bench->camera;
  const auto draw = [&] {
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
    glViewport(0, 0, size.width, size.height);
    drawLog.hostFramebuffer = target.framebuffer();
    glUseProgram(bench->copyProgram);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, camera.name());
    glUniform1i(bench->copyImage, 0);
    const FFGLTextureStruct& record = camera.record();
    glUniform2f(bench->copyMaxUV,
                static_cast<float>(record.Width) / static_cast<float>(record.HardwareWidth),
                static_cast<float>(record.Height) / static_cast<float>(record.HardwareHeight));
    glBindVertexArray(bench->copyVertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glFinish();
  };
  draw();
  draw();
  std::vector<double> frameSeconds;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    draw();
    frameSeconds.push_back(secondsSince(start));
  }
  state.counters["median_ms"] = 1e3 * median(frameSeconds);
  state.SetLabel("textured copy, one read per pixel");
}

// GL set-up of an instance: the first in a context builds the shared record
// (compiles and links the main program, builds the quad, looks up the
// uniforms); a second one in the same context finds the record and must not
// compile. Timed by hand around the instantiate call alone.
void runInstantiate(benchmark::State& state, bool second) {
  host::HostSession& plugin = *bench->morvanta;
  const FFGLViewportStruct viewport{0, 0, static_cast<FFGLuint>(HD.width),
                                    static_cast<FFGLuint>(HD.height)};
  FFInstanceID keeper = nullptr;
  if (second) {
    keeper = support::instanceOf(plugin.library().call(FF_INSTANTIATE_GL, &viewport, nullptr));
    if (keeper == nullptr) {
      state.SkipWithError("the plugin refused the first instance");
      return;
    }
  }
  std::vector<double> seconds;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const FFInstanceID instance =
        support::instanceOf(plugin.library().call(FF_INSTANTIATE_GL, &viewport, nullptr));
    const double elapsed = secondsSince(start);
    state.SetIterationTime(elapsed);
    seconds.push_back(elapsed);
    if (instance == nullptr) {
      state.SkipWithError("the plugin refused the instance");
      break;
    }
    plugin.library().call(FF_DEINSTANTIATE_GL, nullptr, instance);
  }
  if (keeper != nullptr) {
    plugin.library().call(FF_DEINSTANTIATE_GL, nullptr, keeper);
  }
  state.counters["median_ms"] = 1e3 * median(seconds);
  state.SetLabel(second ? "second instance in the context" : "first instance in the context");
}

// ---- the trail's image against the inline smear ------------------------------------

struct Difference {
  double mean = 0.0;
  double p99 = 0.0;
  double max = 0.0;
  bool measured = false;
};

// One frame at 3840 x 2160, full frame, default parameters but echoDither,
// drawn by the plugin (Trail) and by the variant whose trail program does not
// build (Inline), into RGBA32F outputs. Per pixel the largest absolute
// difference over its four channels.
Difference trailAgainstInline(float echoDither) {
  Difference result;
  if (!bench->brokenTrail) {
    return result;
  }
  std::string error;
  auto trailOutput =
      host::OutputFramebuffer::create(UHD.width, UHD.height, host::TextureFormat::Rgba32F, error);
  auto inlineOutput =
      host::OutputFramebuffer::create(UHD.width, UHD.height, host::TextureFormat::Rgba32F, error);
  if (!trailOutput || !inlineOutput) {
    std::fprintf(stderr, "morvanta-bench: %s\n", error.c_str());
    return result;
  }
  const Values values{{"fullFrame", 1.0f}, {"echoDither", echoDither}};
  const auto render = [&](host::HostSession& plugin, host::OutputFramebuffer& target, int draws) {
    const FFGLViewportStruct viewport{0, 0, static_cast<FFGLuint>(UHD.width),
                                      static_cast<FFGLuint>(UHD.height)};
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
    glViewport(0, 0, UHD.width, UHD.height);
    drawLog.hostFramebuffer = target.framebuffer();
    const FFInstanceID instance =
        support::instanceOf(plugin.library().call(FF_INSTANTIATE_GL, &viewport, nullptr));
    if (instance == nullptr) {
      return false;
    }
    for (const auto& [name, value] : values) {
      plugin.setParameter(instance, findParamIndex(name), value);
    }
    FFGLTextureStruct texture = bench->camera->record();
    FFGLTextureStruct* textures[] = {&texture};
    const ProcessOpenGLStruct process{1, textures, target.framebuffer()};
    const int before = drawLog.draws;
    plugin.library().call(FF_PROCESS_OPENGL, &process, instance);
    glFinish();
    const bool asExpected = drawLog.draws - before == draws;
    plugin.library().call(FF_DEINSTANTIATE_GL, nullptr, instance);
    return asExpected;
  };
  if (!render(*bench->morvanta, *trailOutput, 2) ||
      !render(*bench->brokenTrail, *inlineOutput, 1)) {
    std::fprintf(stderr, "morvanta-bench: the difference frames were not drawn as Trail/Inline\n");
    return result;
  }
  const host::Image trail = trailOutput->read();
  const host::Image inlined = inlineOutput->read();
  std::vector<float> differences(static_cast<std::size_t>(UHD.width) * UHD.height);
  double sum = 0.0;
  for (std::size_t p = 0; p < differences.size(); ++p) {
    float largest = 0.0f;
    for (int c = 0; c < 4; ++c) {
      largest = std::max(largest, std::fabs(trail.rgba[p * 4 + c] - inlined.rgba[p * 4 + c]));
    }
    differences[p] = largest;
    sum += largest;
  }
  result.mean = sum / static_cast<double>(differences.size());
  const auto at99 =
      differences.begin() + static_cast<std::ptrdiff_t>(differences.size() * 99 / 100);
  std::nth_element(differences.begin(), at99, differences.end());
  result.p99 = *at99;
  result.max = *std::max_element(at99, differences.end());
  result.measured = true;
  return result;
}

// ---- collecting the runs for the table -------------------------------------------

class CollectingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        results_[run.run_name.function_name] = run;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median milliseconds of a benchmark, or of one of its counters.
  std::optional<double> value(const std::string& name, const char* counter = "median_ms") const {
    const auto found = results_.find(name);
    if (found == results_.end()) {
      return std::nullopt;
    }
    const auto value = found->second.counters.find(counter);
    if (value == found->second.counters.end()) {
      return std::nullopt;
    }
    return value->second.value;
  }

private:
  std::map<std::string, Run> results_;
};

std::string cell(std::optional<double> milliseconds) {
  char text[32];
  if (!milliseconds) {
    return "     -";
  }
  std::snprintf(text, sizeof text, "%8.1f", *milliseconds);
  return text;
}

std::string fixed(std::optional<double> value, int decimals) {
  char text[32];
  if (!value) {
    return "-";
  }
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  return text;
}

std::string ratio(std::optional<double> a, std::optional<double> b) {
  char text[32];
  if (!a || !b || *b <= 0.0) {
    return "-";
  }
  std::snprintf(text, sizeof text, "%.2f", *a / *b);
  return text;
}

// Frames of the table per benchmark: few, since llvmpipe takes a large part of
// a second per frame at 3840 x 2160 on two cores.
int iterationsFor(Size size) {
  const long pixels = static_cast<long>(size.width) * size.height;
  if (pixels <= 2100000) {
    return 12;
  }
  if (pixels <= 8300000) {
    return 5;
  }
  return 3;
}

} // namespace

int main(int argc, char** argv) {
  // Shader compiles are measured cold, as on a machine that has never run the
  // effect: Mesa's on-disk shader cache would otherwise turn the first
  // instance's compile into a cache hit.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  std::string error;
  if (!setUp(error)) {
    std::fprintf(stderr, "morvanta-bench: %s\n", error.c_str());
    return 1;
  }
#ifdef __linux__
  support::wrapDrawArrays(&timeTrailDraws);
#endif
  const std::string loadBefore = loadAverage();

  const std::vector<Size> tableSizes{HD, UHD};
  const std::vector<EchoMode> modes{EchoMode::None, EchoMode::Inline, EchoMode::Trail};
  for (const Size size : tableSizes) {
    benchmark::RegisterBenchmark(("copy/" + size.text()).c_str(),
                                 [size](benchmark::State& state) { runCopy(state, size); })
        ->Iterations(iterationsFor(size))
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    for (const Window window : {Window::Full, Window::Default}) {
      for (const EchoMode mode : modes) {
        if (const std::optional<FrameCase> c = frameCase(size, window, mode)) {
          FrameCase framed = *c;
          framed.iterations = iterationsFor(size);
          benchmark::RegisterBenchmark(
              framed.name().c_str(),
              [framed](benchmark::State& state) { runFrames(state, framed); })
              ->Iterations(framed.iterations)
              ->UseRealTime()
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
  // The frame against the fetch floor where the smear is computed per pixel.
  const std::vector<std::pair<Size, Window>> floorCases{
      {HD, Window::Full}, {QHD, Window::Full}, {HD, Window::Default}};
  for (const auto& [size, window] : floorCases) {
    if (std::optional<FrameCase> c = frameCase(size, window, EchoMode::Inline)) {
      c->iterations = iterationsFor(size);
      const FrameCase framed = *c;
      benchmark::RegisterBenchmark(("floor/" + framed.name().substr(6)).c_str(),
                                   [framed](benchmark::State& state) { runFloor(state, framed); })
          ->Iterations(framed.iterations)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  // The trail pass's own time just above the threshold and at nine times the
  // pixels: the trail has the same texels at both.
  for (const Size size : {JUST_ABOVE, UHD8K}) {
    if (std::optional<FrameCase> c = frameCase(size, Window::Full, EchoMode::Trail)) {
      c->iterations = iterationsFor(size);
      c->warmUp = size.width > UHD.width ? 1 : 2;
      const FrameCase framed = *c;
      benchmark::RegisterBenchmark(framed.name().c_str(),
                                   [framed](benchmark::State& state) { runFrames(state, framed); })
          ->Iterations(framed.iterations)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("instantiate/first",
                               [](benchmark::State& state) { runInstantiate(state, false); })
      ->Iterations(8)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("instantiate/second",
                               [](benchmark::State& state) { runInstantiate(state, true); })
      ->Iterations(200)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);

  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const Difference dithered = trailAgainstInline(0.35f);
  const Difference undithered = trailAgainstInline(0.0f);
  const std::string loadAfter = loadAverage();

  const auto frameName = [](Size size, Window window, EchoMode mode) {
    return "frame/" + size.text() + "/" + (window == Window::Full ? "full" : "window") + "/" +
           modeText(mode);
  };
  const auto frameMs = [&](Size size, Window window, EchoMode mode) {
    return reporter.value(frameName(size, window, mode));
  };

  std::printf("\nMorvanta frame times, ms per frame (median; process call + glFinish)\n");
  std::printf("renderer: %s, OpenGL %s; %u hardware threads\n",
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
              reinterpret_cast<const char*>(glGetString(GL_VERSION)),
              std::thread::hardware_concurrency());
  std::printf("load average (1, 5, 15 min): %s before, %s after\n\n", loadBefore.c_str(),
              loadAfter.c_str());
  std::printf("%-27s %8s %8s %8s %8s   %-11s %-11s %-11s\n", "output, window", "copy", "None",
              "Inline", "Trail", "None/copy", "Inline/copy", "Trail/copy");
  for (const Size size : tableSizes) {
    const std::optional<double> copy = reporter.value("copy/" + size.text());
    for (const Window window : {Window::Full, Window::Default}) {
      const auto none = frameMs(size, window, EchoMode::None);
      const auto inlined = frameMs(size, window, EchoMode::Inline);
      const auto trail = frameMs(size, window, EchoMode::Trail);
      const std::string row = size.text() + ", " + windowText(window);
      std::printf("%-27s %8s %8s %8s %8s   %-11s %-11s %-11s\n", row.c_str(),
                  window == Window::Full ? cell(copy).c_str() : "", cell(none).c_str(),
                  cell(inlined).c_str(), cell(trail).c_str(), ratio(none, copy).c_str(),
                  ratio(inlined, copy).c_str(), ratio(trail, copy).c_str());
    }
  }
  std::printf("\nCPU time per frame, ms (median; the process's, llvmpipe's threads included:\n"
              "on a loaded machine it counts the frame's work, where wall time also counts its "
              "waits)\n");
  std::printf("%-27s %8s %8s %8s\n", "output, window", "None", "Inline", "Trail");
  for (const Size size : tableSizes) {
    for (const Window window : {Window::Full, Window::Default}) {
      const auto cpu = [&](EchoMode mode) {
        return cell(reporter.value(frameName(size, window, mode), "cpu_ms"));
      };
      const std::string row = size.text() + ", " + windowText(window);
      std::printf("%-27s %8s %8s %8s\n", row.c_str(), cpu(EchoMode::None).c_str(),
                  cpu(EchoMode::Inline).c_str(), cpu(EchoMode::Trail).c_str());
    }
  }
  std::printf("\nFragments shaded per frame, millions (the driver's pipeline statistics; a GPU\n"
              "shades the same), and their share of the output's pixels\n");
  std::printf("%-27s %16s %16s %16s\n", "output, window", "None", "Inline", "Trail");
  for (const Size size : tableSizes) {
    for (const Window window : {Window::Full, Window::Default}) {
      const double pixels = static_cast<double>(size.width) * static_cast<double>(size.height);
      const auto shaded = [&](EchoMode mode) -> std::string {
        const auto millions = reporter.value(frameName(size, window, mode), "shaded_Mfragments");
        if (!millions) {
          return "-";
        }
        char text[48];
        std::snprintf(text, sizeof text, "%.2f (%3.0f%%)", *millions, 1e8 * *millions / pixels);
        return text;
      };
      const std::string row = size.text() + ", " + windowText(window);
      std::printf("%-27s %16s %16s %16s\n", row.c_str(), shaded(EchoMode::None).c_str(),
                  shaded(EchoMode::Inline).c_str(), shaded(EchoMode::Trail).c_str());
    }
  }

  const auto trail4k = frameMs(UHD, Window::Full, EchoMode::Trail);
  const auto inline4k = frameMs(UHD, Window::Full, EchoMode::Inline);
  std::printf("\nTrail / Inline at 3840x2160 full frame: %s  (Inline there: the variant whose "
              "trail program does not build)\n",
              ratio(trail4k, inline4k).c_str());
  std::printf("(The \"Fragment Shader error\" lines above are that variant's, by design.)\n");
  std::printf("'-': the plugin does not draw that mode there (the trail pass runs only for "
              "windows above 2560 x 1440 pixels).\n");
  std::printf(
      "llvmpipe runs every branch of a shader under execution masks, so the plugin draws each\n"
      "echo path with a main program of its own that holds only that path's code. These are\n"
      "the effect's costs on a machine without a GPU (the render tool's case); on a GPU, Trail\n"
      "reads 3 texels per pixel instead of 7.\n");

  std::printf(
      "\nFrame over the fetch floor: the seven input reads of an Inline pixel (face, "
      "echo head, five\nsmear taps) at about the same positions with next to no arithmetic, "
      "over the same pixels;\nframes of the effect and of the floors drawn in turn (ms, median; "
      "CPU ratio: of the process's\nCPU time per frame, which a loaded machine disturbs less; "
      "jittered floor: its reads moved\nby the effect's per-pixel dither jitter)\n");
  std::printf("%-27s %8s %8s %8s %10s %16s %8s\n", "output, window", "frame", "floor", "ratio",
              "CPU ratio", "jittered floor", "ratio");
  for (const auto& [size, window] : floorCases) {
    const std::string name = "floor/" + frameName(size, window, EchoMode::Inline).substr(6);
    const std::string row = size.text() + ", " + windowText(window);
    std::printf("%-27s %8s %8s %8s %10s %16s %8s\n", row.c_str(),
                cell(reporter.value(name)).c_str(), cell(reporter.value(name, "floor_ms")).c_str(),
                fixed(reporter.value(name, "over_floor"), 2).c_str(),
                fixed(reporter.value(name, "cpu_over_floor"), 2).c_str(),
                cell(reporter.value(name, "jittered_floor_ms")).c_str(),
                fixed(reporter.value(name, "over_jittered"), 2).c_str());
  }

  std::printf("\nEcho trail pass, full frame (trail 1403 x 789 texels at every size below)\n");
  std::printf("%-12s %10s %14s %16s\n", "output", "frame ms", "trail draw ms", "frame - trail ms");
  for (const Size size : {JUST_ABOVE, UHD, UHD8K}) {
    const std::string name = frameName(size, Window::Full, EchoMode::Trail);
    const auto frame = reporter.value(name);
    const auto trailDraw = reporter.value(name, "trail_draw_ms");
    std::optional<double> rest;
    if (frame && trailDraw) {
      rest = *frame - *trailDraw;
    }
    std::printf("%-12s %10s %14s %16s\n", size.text().c_str(), cell(frame).c_str(),
                cell(trailDraw).c_str(), cell(rest).c_str());
  }
  if (trail4k && inline4k) {
    std::printf("3840x2160: Trail frame - Inline frame = %.1f ms (trail pass plus the difference "
                "between the two main passes)\n",
                *trail4k - *inline4k);
  }
  std::printf("trail draw: the plugin's draw into the echo trail framebuffer, timed inside its "
              "process call\nwith glFinish before and after it.\n");

  const auto first = reporter.value("instantiate/first");
  const auto second = reporter.value("instantiate/second");
  std::printf("\nInstantiate (GL set-up), median: first instance in a context %s ms (compiles and "
              "links the three main programs, one per echo path), second %s us (finds the shared "
              "record, compiles nothing)\n",
              fixed(first, 1).c_str(),
              fixed(second ? std::optional(*second * 1e3) : std::nullopt, 1).c_str());

  std::printf("\nTrail image against the inline smear, 3840x2160 full frame, default parameters\n"
              "(per pixel: largest absolute difference over R, G, B, A; values 0..1)\n");
  for (const auto& [label, figures] :
       {std::pair("echoDither 0.35 (default)", dithered), std::pair("echoDither 0", undithered)}) {
    if (figures.measured) {
      std::printf("  %-26s mean %.5f   99th percentile %.4f   max %.4f\n", label, figures.mean,
                  figures.p99, figures.max);
    } else {
      std::printf("  %-26s not measured\n", label);
    }
  }
  benchmark::Shutdown();
  // Instances are gone; the hosts unload the plugins in the context.
  bench->outputs.clear();
  bench->camera.reset();
  bench->brokenTrail.reset();
  bench->morvanta.reset();
  return 0;
}
