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
#include "params/ParamTable.h"
#include "tests/reference/Reference.h"
#include "tests/support/GlCensus.h"
#include "tests/support/RenderScenarios.h"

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

using support::Scenario;
using support::Setting;

// The mode a scenario's frame must choose, as the reference names it.
EchoMode expectedMode(const Scenario& scenario) {
  return static_cast<EchoMode>(static_cast<int>(scenario.mode));
}

Params paramsOf(const std::vector<Setting>& settings) {
  Params values = reference::defaultParams();
  for (const Setting& setting : settings) {
    const std::uint32_t row = support::rowOf(setting.name);
    if (row >= morvanta::PARAM_COUNT) {
      ADD_FAILURE() << "no parameter row " << setting.name;
      continue;
    }
    values[row] = setting.value;
  }
  return values;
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
    // The mode the frame chose: the one main program of the fresh record that
    // has drawn.
    const float chosenMode = support::echoPathDrawn(support::takeCensus().programs);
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
    if (expectedMode(scenario) == EchoMode::Trail) {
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
      want = reference::renderMain(values, sampled, W, H, expectedMode(scenario));
    }
    const double referenceSeconds = secondsSince(referenceStart);

    EXPECT_EQ(chosenMode, static_cast<float>(static_cast<int>(expectedMode(scenario))))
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
    const bool perPixel = !dithered(values, expectedMode(scenario));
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

INSTANTIATE_TEST_SUITE_P(Scenarios, InlineRendering, testing::ValuesIn(support::inlineScenarios()),
                         scenarioName);
INSTANTIATE_TEST_SUITE_P(LargeWindows, TrailRendering, testing::ValuesIn(support::trailScenarios()),
                         scenarioName);

} // namespace
