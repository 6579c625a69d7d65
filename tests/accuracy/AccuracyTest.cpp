// The built plugin's output, drawn through plugMain by the headless host into
// an RGBA32F framebuffer from an RGBA32F portrait, held against the CPU
// reference of the fragment programs. One table of inline and echo-less
// scenarios at moderate sizes, and a small one of large windows that take the
// reduced-resolution trail pass.
//
// The bar is an aggregate one, per channel: the mean absolute error and the
// 99.9th percentile of the absolute error. Pixel-exact agreement is not to be
// had: the dither hash turns last-bit differences in the GPU's arithmetic into
// a different jitter at a few percent of the pixels. The measured figures of
// every scenario go to stdout and to the test's properties, pass or fail.
#include "gpu/FrameMath.h"
#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "host/HostSession.h"
#include "host/Image.h"
#include "plugin/ParamSpecs.h"
#include "tests/reference/Reference.h"
#include "tests/support/GlCensus.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using reference::EchoMode;
using reference::Params;

constexpr double MEAN_BAR = 5e-4;
constexpr double P999_BAR = 4e-3;
// Without dither every pixel takes the same tap positions on both sides, so
// each pixel must agree, not just the aggregate; llvmpipe stays within 3e-4
// (the trail's half floats included).
constexpr double PIXEL_BAR = 1e-3;

// Whether the hash's jitter reaches the output: only through an inline or
// trail smear with a nonzero dither.
bool dithered(const Params& values, EchoMode mode) {
  return mode != EchoMode::None && values[morvanta::findParamIndex("echoDither")] > 0.0f &&
         values[morvanta::IDX_ECHO_SMEAR] > 0.001f;
}

// ---- Scenarios ---------------------------------------------------------------

// One parameter value; "name.g", "name.b" and "name.a" address a colour's
// green, blue and alpha rows.
struct Setting {
  const char* name;
  float value;
};

struct Scenario {
  const char* name; // the test's name
  int width, height;
  std::vector<Setting> settings;
  EchoMode mode;                             // the mode the frame must choose
  int hardwareWidth = 0, hardwareHeight = 0; // 0: the picture's own size
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

std::uint32_t rowOf(const std::string& setting) {
  static const char* const CHANNELS = "rgba";
  std::string name = setting;
  std::uint32_t channel = 0;
  const std::size_t dot = setting.find('.');
  if (dot != std::string::npos) {
    name = setting.substr(0, dot);
    channel = static_cast<std::uint32_t>(std::string(CHANNELS).find(setting[dot + 1]));
  }
  return morvanta::findParamIndex(name) + channel;
}

Params paramsOf(const std::vector<Setting>& settings) {
  Params values = reference::defaultParams();
  for (const Setting& setting : settings) {
    const std::uint32_t row = rowOf(setting.name);
    if (row >= morvanta::PARAM_COUNT) {
      ADD_FAILURE() << "no parameter row " << setting.name;
      continue;
    }
    values[row] = setting.value;
  }
  return values;
}

// Frames the astronaut's face; most rows start from it so that the window
// shows the portrait's detail rather than the suit below it.
std::vector<Setting> onTheFace(std::vector<Setting> more) {
  std::vector<Setting> settings{{"faceX", 0.44f}, {"faceY", 0.75f}};
  settings.insert(settings.end(), more.begin(), more.end());
  return settings;
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table{
      {"Defaults", 384, 216, {}, EchoMode::Inline},
      {"OnTheFace", 384, 216, onTheFace({}), EchoMode::Inline},
      {"FullFrameSoftEdge", 384, 216,
       onTheFace({{"fullFrame", 1.0f}, {"edgeSoftness", 0.15f}, {"showFrame", 1.0f}}),
       EchoMode::Inline},
      {"FlipFace", 384, 216, onTheFace({{"flipFace", 1.0f}}), EchoMode::Inline},
      {"OriginalColor", 384, 216, onTheFace({{"originalColor", 0.7f}}), EchoMode::Inline},
      // Premultiplied by the soft edge's coverage, the outline showing below it.
      {"TransparentBackgroundSoftEdge", 384, 216,
       onTheFace({{"blackBackground", 0.0f}, {"edgeSoftness", 0.2f}, {"frameColor.a", 0.6f}}),
       EchoMode::Inline},
      {"BlackBackgroundNoOutline", 384, 216,
       onTheFace({{"blackBackground", 1.0f}, {"showFrame", 0.0f}, {"edgeSoftness", 0.1f}}),
       EchoMode::Inline},
      // The outline's centre line on the window's edge, its inner half showing
      // through the soft edge.
      {"OutlineWithoutPads", 384, 216,
       onTheFace({{"framePadX", 0.0f},
                  {"framePadY", 0.0f},
                  {"frameThickness", 0.02f},
                  {"edgeSoftness", 0.08f}}),
       EchoMode::Inline},
      {"OutlineSubPixel", 384, 216, onTheFace({{"frameThickness", 0.002f}}), EchoMode::Inline},
      {"OutlineThick", 384, 216,
       onTheFace({{"frameThickness", 0.04f},
                  {"frameColor", 0.2f},
                  {"frameColor.g", 0.9f},
                  {"frameColor.a", 0.8f}}),
       EchoMode::Inline},
      // Past the right and the bottom edge of the viewport.
      {"WindowClippedAtViewportEdge", 400, 240,
       onTheFace(
           {{"windowX", 1.0f}, {"windowWidth", 0.5f}, {"windowY", 0.1f}, {"windowHeight", 0.5f}}),
       EchoMode::Inline},
      {"EchoAmountZero", 384, 216, onTheFace({{"echoAmount", 0.0f}}), EchoMode::None},
      {"EchoColorAlphaZero", 384, 216, onTheFace({{"echoColor.a", 0.0f}}), EchoMode::None},
      {"EchoWithoutSmear", 384, 216, onTheFace({{"echoSmear", 0.0f}}), EchoMode::Inline},
      {"InlineWithoutDither", 384, 216, onTheFace({{"echoDither", 0.0f}}), EchoMode::Inline},
      {"InlineFullDither", 384, 216, onTheFace({{"echoDither", 1.0f}, {"echoAmount", 2.0f}}),
       EchoMode::Inline},
      // The last tap reaches the face; the echo on a different side and height.
      {"EchoSmearOne", 384, 216,
       onTheFace({{"echoSmear", 1.0f},
                  {"echoX", -0.8f},
                  {"echoY", 0.2f},
                  {"echoScale", 0.6f},
                  {"echoStretch", 1.5f},
                  {"echoBehind", 0.2f},
                  {"echoThreshold", 0.1f}}),
       EchoMode::Inline},
      // A host that rounds textures up: the picture fills part of the texture,
      // the rest is magenta. The window reaches past the picture's top and
      // right, where the picture's share of the texture must end.
      {"PictureInLargerTexture", 384, 216,
       onTheFace({{"faceY", 0.85f}, {"faceSize", 0.6f}, {"faceAnchor", 0.1f}}), EchoMode::Inline,
       320, 300},
      // Face-local positions far outside the picture, face and echo taps alike;
      // the window extends past the picture on three sides.
      {"FaceOutsideThePicture",
       384,
       216,
       {{"faceX", 0.05f},
        {"faceY", 0.95f},
        {"faceSize", 1.2f},
        {"echoX", 1.0f},
        {"echoY", 0.4f},
        {"echoSmear", 0.8f},
        {"windowWidth", 0.9f},
        {"windowHeight", 0.8f}},
       EchoMode::Inline},
      // The main program's own smear threshold: at 0.001 the head alone, just
      // above it the smear (without dither, so every pixel is held).
      {"SmearAtItsThreshold", 384, 216, onTheFace({{"echoSmear", 0.001f}, {"echoDither", 0.0f}}),
       EchoMode::Inline},
      {"SmearJustAboveItsThreshold", 384, 216,
       onTheFace({{"echoSmear", 0.0011f}, {"echoDither", 0.0f}}), EchoMode::Inline},
      // A threshold of 1 keys as 0.98 does: the key's edges never meet.
      {"EchoThresholdOne", 384, 216,
       onTheFace({{"echoThreshold", 1.0f},
                  {"contrast", 2.0f},
                  {"brightness", 0.3f},
                  {"echoDither", 0.0f}}),
       EchoMode::Inline},
      // The draw is confined to the window and its outline: looks where they
      // reach furthest, or least.
      {"OutlineFarOutsideTheWindow", 384, 216,
       onTheFace({{"frameThickness", 0.04f},
                  {"framePadX", 0.12f},
                  {"framePadY", 0.2f},
                  {"windowWidth", 0.4f},
                  {"windowHeight", 0.3f}}),
       EchoMode::Inline},
      {"OutlinePastTheViewport", 384, 216,
       onTheFace({{"frameThickness", 0.03f}, {"framePadX", 0.5f}, {"framePadY", 0.5f}}),
       EchoMode::Inline},
      {"OutlineOnePixelTiny", 384, 216,
       onTheFace({{"frameThickness", 0.0001f},
                  {"windowWidth", 0.02f},
                  {"windowHeight", 0.02f},
                  {"framePadX", 0.01f},
                  {"framePadY", 0.0f}}),
       EchoMode::Inline},
      {"SoftEdgeAtTheViewportEdge", 384, 216,
       onTheFace({{"windowX", 0.0f},
                  {"windowY", 1.0f},
                  {"edgeSoftness", 0.25f},
                  {"showFrame", 0.0f},
                  {"blackBackground", 1.0f}}),
       EchoMode::Inline},
      {"WideOutputGraded", 640, 360,
       onTheFace({{"contrast", 2.2f},
                  {"brightness", 0.1f},
                  {"blackCut", 0.3f},
                  {"faceAnchor", 0.6f},
                  {"faceSize", 0.3f},
                  {"echoX", 0.3f}}),
       EchoMode::Inline},
  };
  return table;
}

// Windows above 2560 x 1440 pixels with a smear: the trail pass draws first.
const std::vector<Scenario>& trailScenarios() {
  static const std::vector<Scenario> table{
      {"FullFrameDithered", 2600, 1450, onTheFace({{"fullFrame", 1.0f}}), EchoMode::Trail},
      {"LargeWindowWithoutDither", 2700, 1560,
       onTheFace({{"windowWidth", 0.97f},
                  {"windowHeight", 0.96f},
                  {"windowX", 0.49f},
                  {"echoDither", 0.0f},
                  {"echoSmear", 0.8f}}),
       EchoMode::Trail},
  };
  return table;
}

// ---- The frame's geometry, from its documented formulas ----------------------

// The window widened outward to whole pixels, in single precision, clipped to
// the viewport.
reference::PixelRect windowRect(const Params& values, int W, int H) {
  if (values[morvanta::IDX_FULL_FRAME] > 0.5f) {
    return {0, 0, W, H};
  }
  const float x = values[morvanta::IDX_WINDOW_X];
  const float y = values[morvanta::IDX_WINDOW_Y];
  const float w = values[morvanta::IDX_WINDOW_WIDTH];
  const float h = values[morvanta::IDX_WINDOW_HEIGHT];
  const float fw = static_cast<float>(W);
  const float fh = static_cast<float>(H);
  const auto edge = [](float value, int limit) {
    return std::clamp(static_cast<int>(value), 0, limit);
  };
  return {edge(std::floor((x - w * 0.5f) * fw), W), edge(std::floor((y - h * 0.5f) * fh), H),
          edge(std::ceil((x + w * 0.5f) * fw), W), edge(std::ceil((y + h * 0.5f) * fh), H)};
}

struct TrailGeometry {
  int J = 0, K = 0;                    // trail texels in use
  int allocWidth = 0, allocHeight = 0; // the echo trail texture on a fresh context
};

// About 1105920 texels in the window's aspect; a fresh texture rounded up to
// multiples of 64; both bounded by the context's texture size limit.
TrailGeometry trailGeometry(const reference::PixelRect& rect, int maxTextureSize) {
  const double width = rect.x1 - rect.x0;
  const double height = rect.y1 - rect.y0;
  const double s = std::sqrt(1105920.0 / (width * height));
  TrailGeometry g;
  g.J = std::clamp(static_cast<int>(std::ceil(width * s)), 1, maxTextureSize);
  g.K = std::clamp(static_cast<int>(std::ceil(height * s)), 1, maxTextureSize);
  g.allocWidth = std::min((g.J + 63) & ~63, maxTextureSize);
  g.allocHeight = std::min((g.K + 63) & ~63, maxTextureSize);
  return g;
}

// ---- Comparison --------------------------------------------------------------

struct Agreement {
  std::array<double, 4> mean{};
  std::array<double, 4> p999{};
  std::array<double, 4> max{};
  int worstX = 0, worstY = 0; // the pixel of the largest error in any channel
};

Agreement compare(const host::Image& got, const host::Image& want) {
  Agreement a;
  const std::size_t pixels = static_cast<std::size_t>(got.width) * got.height;
  std::vector<float> errors(pixels);
  double worst = -1.0;
  for (int c = 0; c < 4; ++c) {
    double sum = 0.0;
    for (std::size_t i = 0; i < pixels; ++i) {
      float e = std::fabs(got.rgba[i * 4 + c] - want.rgba[i * 4 + c]);
      if (std::isnan(e)) {
        e = INFINITY;
      }
      errors[i] = e;
      sum += e;
      if (e > worst) {
        worst = e;
        a.worstX = static_cast<int>(i % got.width);
        a.worstY = static_cast<int>(i / got.width);
      }
    }
    a.mean[c] = sum / static_cast<double>(pixels);
    const auto rank =
        static_cast<std::ptrdiff_t>(std::ceil(0.999 * static_cast<double>(pixels))) - 1;
    std::nth_element(errors.begin(), errors.begin() + rank, errors.end());
    a.p999[c] = errors[static_cast<std::size_t>(rank)];
    a.max[c] = *std::max_element(errors.begin() + rank, errors.end());
  }
  return a;
}

std::string figures(const std::array<double, 4>& v) {
  char text[96];
  std::snprintf(text, sizeof text, "%.2e %.2e %.2e %.2e", v[0], v[1], v[2], v[3]);
  return text;
}

std::string pixelText(const host::Image& image, int x, int y) {
  const float* p = image.at(x, y);
  char text[96];
  std::snprintf(text, sizeof text, "(%.5f, %.5f, %.5f, %.5f)", p[0], p[1], p[2], p[3]);
  return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- The host side -----------------------------------------------------------

const host::Image& portrait() {
  static const host::Image image = [] {
    std::string error;
    host::Image loaded = host::loadImage(TEST_DATA_DIR "/astronaut-256.png", error);
    EXPECT_GT(loaded.width, 0) << error;
    return loaded;
  }();
  return image;
}

// The texture as the reference samples it: the picture in the lower-left
// corner, the host's opaque magenta around it.
host::Image hardwareImage(const host::Image& picture, int width, int height) {
  host::Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::array<float, 4> magenta{1.0f, 0.0f, 1.0f, 1.0f};
      const float* source =
          x < picture.width && y < picture.height ? picture.at(x, y) : magenta.data();
      std::copy(source, source + 4, image.at(x, y));
    }
  }
  return image;
}

class Rendering : public testing::TestWithParam<Scenario> {
protected:
  void SetUp() override {
    std::string error;
    context_ = host::GlContext::create(error);
    ASSERT_NE(context_, nullptr) << error;
    ASSERT_GT(portrait().width, 0);
    session_ = host::HostSession::load(MORVANTA_PLUGIN_PATH, error);
    ASSERT_NE(session_, nullptr) << error;
  }
  void TearDown() override {
    if (session_) {
      EXPECT_EQ(session_->stateFaults(), std::vector<std::string>{});
      EXPECT_EQ(session_->logLines(), std::vector<std::string>{});
    }
    session_.reset();
    context_.reset();
  }

  // Draws one frame of the scenario through the plugin and the reference and
  // holds them against each other.
  void renderAndCompare(const Scenario& scenario) {
    const int W = scenario.width;
    const int H = scenario.height;
    const Params values = paramsOf(scenario.settings);
    const host::Image& picture = portrait();
    std::string error;
    auto input = host::InputTexture::create(picture, host::TextureFormat::Rgba32F, error,
                                            scenario.hardwareWidth, scenario.hardwareHeight);
    ASSERT_NE(input, nullptr) << error;
    auto output = host::OutputFramebuffer::create(W, H, host::TextureFormat::Rgba32F, error);
    ASSERT_NE(output, nullptr) << error;

    const auto pluginStart = std::chrono::steady_clock::now();
    const FFInstanceID instance =
        session_->instantiate({0, 0, static_cast<FFUInt32>(W), static_cast<FFUInt32>(H)});
    ASSERT_NE(instance, nullptr);
    for (std::uint32_t row = 0; row < morvanta::PARAM_COUNT; ++row) {
      ASSERT_EQ(session_->setParameter(instance, row, values[row]), FF_SUCCESS)
          << morvanta::PARAM_SPECS[row].uniformName;
    }
    ASSERT_EQ(session_->processFrame(instance, *input, *output), FF_SUCCESS);
    glFinish();
    const double pluginSeconds = secondsSince(pluginStart);
    const host::Image got = output->read();
    // The mode the frame chose stays in the main program's uniform.
    const GLuint mainProgram =
        support::programWithUniform(support::takeCensus().programs, "fxEchoMode");
    const float chosenMode = support::uniformValue(mainProgram, "fxEchoMode")[0];
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    EXPECT_EQ(session_->deinstantiate(instance), FF_SUCCESS);

    const auto referenceStart = std::chrono::steady_clock::now();
    const host::Image texture =
        hardwareImage(picture, static_cast<int>(input->record().HardwareWidth),
                      static_cast<int>(input->record().HardwareHeight));
    const reference::InputTexture sampled{
        &texture,
        {static_cast<float>(picture.width) / static_cast<float>(texture.width),
         static_cast<float>(picture.height) / static_cast<float>(texture.height)}};
    host::Image want;
    std::string trailText;
    if (scenario.mode == EchoMode::Trail) {
      const reference::PixelRect rect = windowRect(values, W, H);
      const TrailGeometry g = trailGeometry(rect, std::clamp(maxTextureSize, 256, 4096));
      // llvmpipe rounds RGBA16F writes toward zero.
      const reference::Trail trail =
          reference::renderTrail(values, sampled, W, H, rect, g.J, g.K, g.allocWidth, g.allocHeight,
                                 reference::HalfRounding::TowardZero);
      want = reference::renderMain(values, sampled, W, H, EchoMode::Trail, &trail);
      trailText = " window " + std::to_string(rect.x1 - rect.x0) + "x" +
                  std::to_string(rect.y1 - rect.y0) + " trail " + std::to_string(g.J) + "x" +
                  std::to_string(g.K) + " in " + std::to_string(g.allocWidth) + "x" +
                  std::to_string(g.allocHeight);
    } else {
      want = reference::renderMain(values, sampled, W, H, scenario.mode);
    }
    const double referenceSeconds = secondsSince(referenceStart);

    EXPECT_EQ(chosenMode, static_cast<float>(static_cast<int>(scenario.mode)))
        << "the frame chose another echo mode";
    expectBackgroundOutsideTheShadedBox(values, want);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    const Agreement a = compare(got, want);

    std::ostringstream line;
    line << scenario.name << " " << W << "x" << H << trailText << ": mean " << figures(a.mean)
         << " | p99.9 " << figures(a.p999) << " | max " << figures(a.max)
         << " | instance and frame " << pluginSeconds << " s, reference " << referenceSeconds
         << " s";
    std::printf("[ figures  ] %s\n", line.str().c_str());
    std::fflush(stdout);
    RecordProperty("figures", line.str());

    const std::string worst = line.str() + "\nworst pixel (" + std::to_string(a.worstX) + ", " +
                              std::to_string(a.worstY) + "): plugin " +
                              pixelText(got, a.worstX, a.worstY) + ", reference " +
                              pixelText(want, a.worstX, a.worstY);
    const bool perPixel = !dithered(values, scenario.mode);
    const char* const CHANNELS[4] = {"red", "green", "blue", "alpha"};
    for (int c = 0; c < 4; ++c) {
      EXPECT_LT(a.mean[c], MEAN_BAR) << CHANNELS[c] << " mean error; " << worst;
      EXPECT_LT(a.p999[c], P999_BAR) << CHANNELS[c] << " 99.9th percentile; " << worst;
      if (perPixel) {
        EXPECT_LT(a.max[c], PIXEL_BAR) << CHANNELS[c] << " largest error without dither; " << worst;
      }
    }
  }

  // The frame shades only its box and leaves the clear's background around
  // it; the reference paints every pixel, so it shows whether the box ever
  // cuts away a pixel of the window, its soft edge or its outline.
  static void expectBackgroundOutsideTheShadedBox(const Params& values, const host::Image& want) {
    const int W = want.width;
    const int H = want.height;
    const morvanta::PixelRect window = morvanta::windowPixelRect(values, W, H);
    const morvanta::PixelRect box = morvanta::shadedBox(values, window, W, H);
    const float alpha = values[morvanta::IDX_BLACK_BACKGROUND] > 0.5f ? 1.0f : 0.0f;
    int painted = 0;
    std::string first;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        if (x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1) {
          continue;
        }
        const float* p = want.at(x, y);
        if (p[0] != 0.0f || p[1] != 0.0f || p[2] != 0.0f || p[3] != alpha) {
          if (painted++ == 0) {
            char where[32];
            std::snprintf(where, sizeof where, "(%d, %d) ", x, y);
            first = where + pixelText(want, x, y);
          }
        }
      }
    }
    EXPECT_EQ(painted, 0) << "pixels painted outside the shaded box (" << box.x0 << ", " << box.y0
                          << ", " << box.x1 << ", " << box.y1 << "), first " << first;
  }

  std::unique_ptr<host::GlContext> context_;
  std::unique_ptr<host::HostSession> session_;
};

std::string scenarioName(const testing::TestParamInfo<Scenario>& info) {
  return info.param.name;
}

class InlineRendering : public Rendering {};
class TrailRendering : public Rendering {};

TEST_P(InlineRendering, MatchesTheReference) {
  renderAndCompare(GetParam());
}

// Large outputs: each case times its plugin frame and its reference.
TEST_P(TrailRendering, MatchesTheReference) {
  renderAndCompare(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, InlineRendering, testing::ValuesIn(scenarios()), scenarioName);
INSTANTIATE_TEST_SUITE_P(LargeWindows, TrailRendering, testing::ValuesIn(trailScenarios()),
                         scenarioName);

} // namespace
