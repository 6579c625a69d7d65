// Written after shaders/morvanta.fs, function for function and in the same
// order of operations, so that a difference from the GPU's output points at a
// real fault rather than at rounding. Keep the two in step.
#include "tests/reference/Reference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace reference {

namespace {

// ---- GLSL's vector arithmetic and built-ins, in float32 ----

Vec2 operator+(Vec2 a, Vec2 b) {
  return {a.x + b.x, a.y + b.y};
}
Vec2 operator-(Vec2 a, Vec2 b) {
  return {a.x - b.x, a.y - b.y};
}
Vec2 operator*(Vec2 a, Vec2 b) {
  // Component by component, as GLSL multiplies two vectors; the dot product is a separate
  // function.
  return {a.x * b.x, a.y * b.y};
}
Vec2 operator/(Vec2 a, Vec2 b) {
  // A zero component in b gives infinity or NaN, so faceGeometry floors its divisor at 0.0001
  // before it gets here.
  return {a.x / b.x, a.y / b.y};
}
Vec2 operator+(Vec2 a, float s) {
  return {a.x + s, a.y + s};
}
Vec2 operator*(Vec2 a, float s) {
  return {a.x * s, a.y * s};
}
Vec2 operator*(float s, Vec2 a) {
  return {s * a.x, s * a.y};
}
Vec2 operator-(float s, Vec2 a) {
  // The scalar is on the left, so 1.0f - w measures the distance from the opposite edges of the
  // window.
  return {s - a.x, s - a.y};
}

Vec3 operator+(Vec3 a, Vec3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator*(Vec3 a, Vec3 b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z};
}
Vec3 operator+(Vec3 a, float s) {
  return {a.x + s, a.y + s, a.z + s};
}
Vec3 operator*(Vec3 a, float s) {
  return {a.x * s, a.y * s, a.z * s};
}
Vec3 operator-(float s, Vec3 a) {
  return {s - a.x, s - a.y, s - a.z};
}
Vec4 operator*(Vec4 a, float s) {
  return {a.x * s, a.y * s, a.z * s, a.w * s};
}

Vec3 rgb(Vec4 c) {
  return {c.x, c.y, c.z};
}

float fract(float x) {
  // Using floor makes negative input wrap upward: -0.25 gives 0.75, where std::fmod would give
  // -0.25.
  return x - std::floor(x);
}
Vec3 fract(Vec3 v) {
  return {fract(v.x), fract(v.y), fract(v.z)};
}
Vec2 floor(Vec2 v) {
  return {std::floor(v.x), std::floor(v.y)};
}
Vec2 abs(Vec2 v) {
  return {std::fabs(v.x), std::fabs(v.y)};
}
Vec2 max(Vec2 a, Vec2 b) {
  return {std::max(a.x, b.x), std::max(a.y, b.y)};
}
float clamp(float x, float lo, float hi) {
  // The upper bound is applied last, so it wins if lo is greater than hi.
  return std::min(std::max(x, lo), hi);
}
Vec2 clamp(Vec2 v, Vec2 lo, Vec2 hi) {
  return {clamp(v.x, lo.x, hi.x), clamp(v.y, lo.y, hi.y)};
}
Vec3 clamp(Vec3 v, float lo, float hi) {
  return {clamp(v.x, lo, hi), clamp(v.y, lo, hi), clamp(v.z, lo, hi)};
}
float dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
float length(Vec2 v) {
  return std::sqrt(v.x * v.x + v.y * v.y);
}
// GLSL defines mix as x * (1 - a) + y * a.
float mix(float x, float y, float a) {
  // Keep this form: x + a * (y - x) is the same in algebra but can round differently in float32.
  return x * (1.0f - a) + y * a;
}
Vec2 mix(Vec2 x, Vec2 y, float a) {
  return {mix(x.x, y.x, a), mix(x.y, y.y, a)};
}
Vec2 mix(Vec2 x, Vec2 y, Vec2 a) {
  return {mix(x.x, y.x, a.x), mix(x.y, y.y, a.y)};
}
Vec3 mix(Vec3 x, Vec3 y, float a) {
  return {mix(x.x, y.x, a), mix(x.y, y.y, a), mix(x.z, y.z, a)};
}
Vec4 mix(Vec4 x, Vec4 y, float a) {
  return {mix(x.x, y.x, a), mix(x.y, y.y, a), mix(x.z, y.z, a), mix(x.w, y.w, a)};
}
float smoothstep(float e0, float e1, float x) {
  // The edges must differ, or this divides by zero. For edges 0 and 0.55, x = 0.275 gives t = 0.5
  // and a result of 0.5.
  float t = clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
Vec2 smoothstep(Vec2 e0, Vec2 e1, Vec2 x) {
  return {smoothstep(e0.x, e1.x, x.x), smoothstep(e0.y, e1.y, x.y)};
}

// ---- The shared part of both programs (the "shared" sections) ----

constexpr int SMEAR_TAPS = 5;

float luma(Vec3 c) {
  // The weights add up to 1, so a grey keeps its own value.
  return dot(c, Vec3{0.299f, 0.587f, 0.114f});
}

// IMG_NORM_PIXEL(inputImage, uvIn)
Vec4 imgNormPixel(const InputTexture& input, Vec2 uvIn) {
  // Scales from the picture to the texture that holds it: with maxUV.x at 0.5, the picture's right
  // edge at uvIn.x = 1 is read at 0.5.
  return sampleLinear(*input.image, uvIn * input.maxUV);
}

// Reads the input at offset q from the point fc. Positions outside the picture give zero in all
// four channels, alpha included, so the edge texels do not smear outward.
Vec4 camAt(const Uniforms& u, const InputTexture& input, Vec2 q, Vec2 fc, Vec2 camScale) {
  if (u.flipFace) {
    // Mirrors about fc rather than about the middle of the picture, because the offset is negated
    // before fc is added.
    q.x = -q.x;
  }
  Vec2 uv = fc + q * camScale;
  // Decided on the unclamped position; after the clamp in the next line each position would count
  // as inside.
  float inside = (uv.x >= 0.0f && uv.x <= 1.0f && uv.y >= 0.0f && uv.y <= 1.0f) ? 1.0f : 0.0f;
  Vec4 s = imgNormPixel(input, clamp(uv, Vec2{0.0f, 0.0f}, Vec2{1.0f, 1.0f}));
  return s * inside;
}

float shapeLuma(const Uniforms& u, float l) {
  // Contrast turns about 0.5, so mid grey moves with brightness alone.
  l = clamp((l - 0.5f) * u.contrast + 0.5f + u.brightness, 0.0f, 1.0f);
  // Stretches what lies above the black cut back to 0..1. With a cut of 0.06, 0.5 becomes 0.44 /
  // 0.94, about 0.468. The floor of 0.001 keeps the divisor positive as the cut nears 1.
  return clamp((l - u.blackCut) / std::max(1.0f - u.blackCut, 0.001f), 0.0f, 1.0f);
}

Vec3 tritone(const Uniforms& u, float l) {
  // The two ramps overlap between 0.5 and 0.55: the highlight starts to come in just before the
  // face colour is fully reached.
  Vec3 c = mix(rgb(u.shadowColor), rgb(u.faceColor), smoothstep(0.0f, 0.55f, l));
  return mix(c, rgb(u.highlightColor), smoothstep(0.5f, 1.0f, l));
}

float echoKey(const Uniforms& u, Vec4 s) {
  float l = shapeLuma(u, luma(rgb(s)) * s.w);
  // The cap at 0.98 leaves at least 0.02 between the two smoothstep edges below, even when the
  // upper one is held at 1. A threshold of 0.3 gives a ramp from 0.3 to 0.52.
  float t = clamp(u.echoThreshold, 0.0f, 0.98f);
  return smoothstep(t, std::min(t + 0.22f, 1.0f), l) * (0.55f + 0.45f * l);
}

// Everything smearTap and the main pass need to place face and echo: w is the position in the
// window, 0 to 1 inside it, and p is the same position from the anchor in units of window height.
// off and scl are in p's units.
struct FaceGeometry {
  Vec2 size, center;
  float winAspect;
  Vec2 w, p, camScale, fc, off, scl;
};

FaceGeometry faceGeometry(const Uniforms& u, Vec2 uv, Vec2 R) {
  FaceGeometry g{};
  if (u.fullFrame) {
    g.size = {1.0f, 1.0f};
    g.center = {0.5f, 0.5f};
  } else {
    g.size = {u.windowWidth, u.windowHeight};
    g.center = {u.windowX, u.windowY};
  }
  // Width over height of the window in pixels: 0.6 by 0.45 of a 1920 x 1080 output is 1152 / 486,
  // about 2.37.
  g.winAspect = (g.size.x * R.x) / std::max(g.size.y * R.y, 0.0001f);
  g.w = (uv - g.center) / max(g.size, Vec2{0.0001f, 0.0001f}) + 0.5f;
  // Multiplying x by the aspect makes one unit of p the same number of pixels both ways, so
  // scaling does not distort the face.
  g.p = (g.w - Vec2{u.faceAnchor, 0.5f}) * Vec2{g.winAspect, 1.0f};
  g.camScale = u.faceSize * Vec2{R.y / R.x, 1.0f};
  g.fc = {u.faceX, u.faceY};
  // p.x spans winAspect across the window, so the factor 0.5 makes echoX count half window widths:
  // 0.6 shifts the echo by 0.3 of the width. echoY counts whole window heights.
  g.off = {u.echoX * g.winAspect * 0.5f, u.echoY};
  // Stretch widens x alone: scale 1.15 with stretch 0.5 gives 1.725 by 1.15. The floor of 0.05
  // keeps the scale, later a divisor, away from zero.
  g.scl = std::max(u.echoScale, 0.05f) * Vec2{1.0f + u.echoStretch, 1.0f};
  return g;
}

// Answers (key * weight, weight) of smear tap k at jitter jit.
Vec2 smearTap(const Uniforms& u, const InputTexture& input, const FaceGeometry& g, int k,
              float jit) {
  // With no jitter and a smear of 0.45, taps 1 to 5 fall at t = 0.09, 0.18, 0.27, 0.36 and 0.45.
  float t = (static_cast<float>(k) + jit) / static_cast<float>(SMEAR_TAPS) * u.echoSmear;
  // The smear runs from the echo's place at t = 0 toward the face's own at t = 1, with the scale
  // moving to 1 along the way.
  Vec2 o = g.off * (1.0f - t);
  Vec2 sc = mix(g.scl, Vec2{1.0f, 1.0f}, t);
  float wk = 1.0f - 0.6f * t;
  // The offset is subtracted and the scale divided out because this maps an output position back
  // to the input; a larger sc draws a larger echo.
  return {echoKey(u, camAt(u, input, (g.p - o) / sc, g.fc, g.camScale)) * wk, wk};
}

// ---- The trail section ----

float fxTrailQ(const Uniforms& u, const InputTexture& input, const FaceGeometry& g, float jit) {
  float acc = 0.0f;
  // The weight starts at 1 while the sum starts at 0: this leaves room for the unsmeared echo tap,
  // which MainProgram::fxTrail adds later as e / wsum.
  float wsum = 1.0f;
  for (int k = 1; k <= SMEAR_TAPS; ++k) {
    Vec2 tap = smearTap(u, input, g, k, jit);
    acc += tap.x;
    wsum += tap.y;
  }
  return acc / wsum;
}

void requireInput(const InputTexture& input) {
  // Sizes are checked as well as the pointer because sampleLinear clamps indices to 0..size - 1,
  // which has no valid range for an empty image.
  if (input.image == nullptr || input.image->width <= 0 || input.image->height <= 0) {
    throw std::invalid_argument("reference: the input texture is empty");
  }
}

} // namespace

Params defaultParams() {
  Params values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = morvanta::PARAM_SPECS[i].defaultValue;
  }
  return values;
}

// Rows are found by name, so reordering PARAM_SPECS does not disturb this function as long as each
// colour's four rows stay together.
Uniforms uniformsFrom(const Params& values) {
  auto value = [&](const char* name) {
    std::uint32_t index = morvanta::findParamIndex(name);
    // An unknown name shows as an index past the table. It is a logic_error because the names are
    // fixed in this function, not given by the caller.
    if (index >= morvanta::PARAM_COUNT) {
      throw std::logic_error(std::string("reference: no parameter row for ") + name);
    }
    return values[index];
  };
  auto on = [&](const char* name) { return value(name) > 0.5f; };
  auto color = [&](const char* name) {
    std::uint32_t i = morvanta::findParamIndex(name);
    if (i + 3 >= morvanta::PARAM_COUNT) {
      throw std::logic_error(std::string("reference: no colour rows for ") + name);
    }
    // Takes the named row and the three after it as red, green, blue and alpha, in that order.
    return Vec4{values[i], values[i + 1], values[i + 2], values[i + 3]};
  };
  Uniforms u{};
  u.echoX = value("echoX");
  u.echoY = value("echoY");
  u.echoScale = value("echoScale");
  u.echoStretch = value("echoStretch");
  u.echoSmear = value("echoSmear");
  u.echoColor = color("echoColor");
  u.echoAmount = value("echoAmount");
  u.echoThreshold = value("echoThreshold");
  u.echoBehind = value("echoBehind");
  u.echoDither = value("echoDither");
  u.faceX = value("faceX");
  u.faceY = value("faceY");
  u.faceSize = value("faceSize");
  u.faceAnchor = value("faceAnchor");
  u.flipFace = on("flipFace");
  u.faceColor = color("faceColor");
  u.highlightColor = color("highlightColor");
  u.shadowColor = color("shadowColor");
  u.contrast = value("contrast");
  u.brightness = value("brightness");
  u.blackCut = value("blackCut");
  u.originalColor = value("originalColor");
  u.fullFrame = on("fullFrame");
  u.windowX = value("windowX");
  u.windowY = value("windowY");
  u.windowWidth = value("windowWidth");
  u.windowHeight = value("windowHeight");
  u.edgeSoftness = value("edgeSoftness");
  u.showFrame = on("showFrame");
  u.frameColor = color("frameColor");
  u.frameThickness = value("frameThickness");
  u.framePadX = value("framePadX");
  u.framePadY = value("framePadY");
  u.blackBackground = on("blackBackground");
  return u;
}

Vec4 sampleLinear(const host::Image& texture, Vec2 coord) {
  const int w = texture.width;
  const int h = texture.height;
  // Clamped before the conversion to int so that far-off coordinates cannot
  // overflow; every index beyond an edge ends up on the edge texel anyway.
  const float x = clamp(coord.x * static_cast<float>(w) - 0.5f, -1.0f, static_cast<float>(w));
  const float y = clamp(coord.y * static_cast<float>(h) - 0.5f, -1.0f, static_cast<float>(h));
  // floor rather than a plain cast: -0.5 has to become -1 with a fraction of 0.5, where truncation
  // would give 0 and a negative weight.
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const float a = x - fx;
  const float b = y - fy;
  const int i0 = std::clamp(static_cast<int>(fx), 0, w - 1);
  // Built from the unclamped fx. At coord.x = 0, fx is -1, so i0 and i1 both land on texel 0;
  // adding 1 to i0 instead would blend in texel 1.
  const int i1 = std::clamp(static_cast<int>(fx) + 1, 0, w - 1);
  const int j0 = std::clamp(static_cast<int>(fy), 0, h - 1);
  const int j1 = std::clamp(static_cast<int>(fy) + 1, 0, h - 1);
  const float* t00 = texture.at(i0, j0);
  const float* t10 = texture.at(i1, j0);
  const float* t01 = texture.at(i0, j1);
  const float* t11 = texture.at(i1, j1);
  Vec4 out;
  for (int c = 0; c < 4; ++c) {
    // The four weights add up to 1, so a flat area keeps its value apart from rounding.
    out[c] = (1.0f - a) * (1.0f - b) * t00[c] + a * (1.0f - b) * t10[c] + (1.0f - a) * b * t01[c] +
             a * b * t11[c];
  }
  return out;
}

float roundToHalf(float value, HalfRounding rounding) {
  // Zero keeps its sign, and infinity and NaN pass through, since the exponent arithmetic below is
  // meant for finite nonzero values.
  if (!std::isfinite(value) || value == 0.0f) {
    return value;
  }
  const float magnitude = std::fabs(value);
  constexpr float largest = 65504.0f;
  // Rounding toward zero stops at the largest finite half, so this test has to come before the one
  // that returns infinity.
  if (rounding == HalfRounding::TowardZero && magnitude >= largest) {
    return std::copysign(largest, value);
  }
  // Halfway between the largest half and the next step rounds to infinity.
  if (magnitude >= 65520.0f) {
    return std::copysign(INFINITY, value);
  }
  int exponent = 0;
  std::frexp(magnitude, &exponent); // magnitude in [2^(exponent-1), 2^exponent)
  // Ten fraction bits below the leading one; subnormal halves share the
  // spacing 2^-24 of the smallest normal binade.
  const int step = std::max(exponent - 11, -24);
  // For 0.1 the exponent is -3 and the step 2^-14, so scaled is 1638.4. Both modes give 1638
  // steps, which is about 0.0999756.
  const float scaled = std::ldexp(magnitude, -step); // exact: a power-of-two scale
  // nearbyint follows the current floating-point rounding mode, so the result counts on that being
  // left at its default.
  const float steps = rounding == HalfRounding::TowardZero ? std::trunc(scaled)
                                                           : std::nearbyint(scaled); // ties to even
  // If rounding carries up to 2048 steps, the result is the next power of two, which a half holds
  // exactly, so no second adjustment is needed.
  return std::copysign(std::ldexp(steps, step), value);
}

float hash12(Vec2 p) {
  Vec3 p3 = fract(Vec3{p.x, p.y, p.x} * 0.1031f);
  // d is worked out from the old p3 in full before it is added to the three components; updating
  // them one at a time would change the hash.
  const float d = dot(p3, Vec3{p3.y, p3.z, p3.x} + 33.33f);
  p3 = p3 + Vec3{d, d, d};
  return fract((p3.x + p3.y) * p3.z);
}

// ---- Trail program ----

TrailProgram::TrailProgram(const Params& values, InputTexture input, int W, int H, PixelRect rect,
                           int J, int K)
    : u_(uniformsFrom(values)),
      input_(input), renderSize_{static_cast<float>(W), static_cast<float>(H)}, J_(J), K_(K) {
  requireInput(input);
  // All four sizes are divisors, W and H here and in faceGeometry, J and K in texel().
  if (W <= 0 || H <= 0 || J <= 0 || K <= 0) {
    throw std::invalid_argument("reference: empty output or trail");
  }
  const float w = static_cast<float>(W);
  const float h = static_cast<float>(H);
  // Pixel edges become shares of the output: x from 192 to 1728 of 1920 gives 0.1 to 0.9.
  rect_ = {static_cast<float>(rect.x0) / w, static_cast<float>(rect.y0) / h,
           static_cast<float>(rect.x1) / w, static_cast<float>(rect.y1) / h};
}

// The four channels are not a colour: each holds the same smear at a different jitter, and the
// main pass picks one of them per pixel.
Vec4 TrailProgram::fragment(Vec2 fragNormCoord, Vec2 fragCoord) const {
  const Vec2 R = renderSize_;
  const FaceGeometry g = faceGeometry(u_, fragNormCoord, R);
  // The added offset keeps this noise from repeating the main pass's, which hashes its own pixel
  // position without one.
  const float r = hash12(floor(fragCoord) + Vec2{41.0f, 289.0f});
  if (u_.echoDither < 0.0005f) {
    // With dither practically off, one evaluation fills all channels, so it does not matter which
    // one the main pass picks.
    const float v = fxTrailQ(u_, input_, g, 0.0f);
    return {v, v, v, v};
  }
  Vec4 trail;
  for (int c = 0; c < 4; ++c) {
    // Each channel covers its own quarter of -0.5..0.5: channel 2 with r = 0.5 gives 0.625 - 0.5 =
    // 0.125, or 0.04375 at a dither of 0.35.
    const float jit = ((static_cast<float>(c) + r) * 0.25f - 0.5f) * u_.echoDither;
    trail[c] = fxTrailQ(u_, input_, g, jit);
  }
  return trail;
}

Vec4 TrailProgram::texel(int i, int j) const {
  // The trail vertex program: isf_FragNormCoord = mix(fxRect.xy, fxRect.zw, vUV),
  // vUV running 0..1 across the J x K viewport.
  const Vec2 vUV{(static_cast<float>(i) + 0.5f) / static_cast<float>(J_),
                 (static_cast<float>(j) + 0.5f) / static_cast<float>(K_)};
  const Vec2 uv = mix(Vec2{rect_.x, rect_.y}, Vec2{rect_.z, rect_.w}, vUV);
  // The two positions count differently: uv is a place in the whole output, while the second
  // argument counts trail texels and feeds the hash.
  return fragment(uv, {static_cast<float>(i) + 0.5f, static_cast<float>(j) + 0.5f});
}

Trail renderTrail(const Params& values, InputTexture input, int W, int H, PixelRect rect, int J,
                  int K, int allocWidth, int allocHeight, HalfRounding rounding) {
  if (J > allocWidth || K > allocHeight) {
    throw std::invalid_argument("reference: the trail does not fit its texture");
  }
  // The rectangle's width and height are divisors for echoMap below, so neither may be zero.
  if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) {
    throw std::invalid_argument("reference: empty window rectangle");
  }
  const TrailProgram program(values, input, W, H, rect, J, K);
  Trail trail;
  trail.texture = host::Image(allocWidth, allocHeight);
  trail.J = J;
  trail.K = K;
  for (int j = 0; j < K; ++j) {
    for (int i = 0; i < J; ++i) {
      const Vec4 v = program.texel(i, j);
      float* out = trail.texture.at(i, j);
      for (int c = 0; c < 4; ++c) {
        // Rounded at the write, before any filtering, because the main pass blends texels that
        // have already lost precision.
        out[c] = roundToHalf(v[c], rounding);
      }
    }
  }
  // As the frame sets them: the texel densities in double precision, the
  // reciprocals of the allocated size in single precision.
  trail.echoMap = {static_cast<float>(rect.x0), static_cast<float>(rect.y0),
                   static_cast<float>(static_cast<double>(J) / (rect.x1 - rect.x0)),
                   static_cast<float>(static_cast<double>(K) / (rect.y1 - rect.y0))};
  trail.echoSize = {static_cast<float>(J), static_cast<float>(K),
                    1.0f / static_cast<float>(allocWidth), 1.0f / static_cast<float>(allocHeight)};
  return trail;
}

// ---- Main program ----

MainProgram::MainProgram(const Params& values, InputTexture input, int W, int H, EchoMode mode,
                         const Trail* trail)
    : u_(uniformsFrom(values)),
      input_(input), renderSize_{static_cast<float>(W), static_cast<float>(H)}, mode_(mode),
      trail_(trail) {
  requireInput(input);
  if (W <= 0 || H <= 0) {
    throw std::invalid_argument("reference: empty output");
  }
  // The trail is kept as a pointer, so it must outlive this program; so must the input image.
  if (mode == EchoMode::Trail && (trail == nullptr || trail->texture.width <= 0)) {
    throw std::invalid_argument("reference: EchoMode::Trail needs the trail");
  }
}

float MainProgram::fxTrail(float e, Vec2 px) const {
  const Vec4& map = trail_->echoMap;
  const Vec4& size = trail_->echoSize;
  // Turns the pixel's hash into a channel number: 0.6 gives 2. The min holds it at 3 should the
  // hash round up to 1.
  const float m = std::min(std::floor(hash12(floor(px)) * 4.0f), 3.0f);
  // Maps the pixel to trail texels and stays half a texel inside the used J x K area, so that
  // filtering does not blend in the zeros beyond it.
  const Vec2 t = clamp((px - Vec2{map.x, map.y}) * Vec2{map.z, map.w}, Vec2{0.5f, 0.5f},
                       Vec2{size.x, size.y} - Vec2{0.5f, 0.5f});
  const Vec4 q4 = sampleLinear(trail_->texture, t * Vec2{size.z, size.w});
  const float q = m < 0.5f ? q4.x : (m < 1.5f ? q4.y : (m < 2.5f ? q4.z : q4.w));
  // The middle of the chosen channel's jitter range. The trail's own r for that texel is not known
  // here, so 0.5 stands in for it.
  const float jc = ((m + 0.5f) * 0.25f - 0.5f) * u_.echoDither;
  const float taps = static_cast<float>(SMEAR_TAPS);
  // The sum of the weights 1 + (1 - 0.6t) over the five taps, in closed form. With a smear of 0.45
  // and jc = 0 it is 6 - 0.6 * 0.45 * 3 = 5.19.
  const float wsum = 1.0f + taps - 0.6f * u_.echoSmear * (0.5f * (taps + 1.0f) + jc);
  // e / wsum puts back the tap the trail left out. Taking the larger value means the smear can add
  // to the sharp echo but not dim it.
  return std::max(e, (e / wsum + q) * 1.6f);
}

Vec4 MainProgram::fragment(Vec2 uv) const {
  const Uniforms& u = u_;
  const Vec2 R = renderSize_;
  const Vec2 px = uv * R;
  Vec4 outCol = u.blackBackground ? Vec4{0.0f, 0.0f, 0.0f, 1.0f} : Vec4{0.0f, 0.0f, 0.0f, 0.0f};
  const FaceGeometry g = faceGeometry(u, uv, R);

  if (u.showFrame && !u.fullFrame && u.frameThickness > 0.0f) {
    const Vec2 bc = g.center * R;
    // The padding is added to the half size, so it applies on both sides: 0.04 of a 1920-pixel
    // width moves each vertical line out by 76.8 pixels.
    const Vec2 bh = (g.size * 0.5f + Vec2{u.framePadX, u.framePadY}) * R;
    const Vec2 q = abs(px - bc) - bh;
    // Signed distance to the padded box in pixels: the first term counts outside it, the second is
    // negative inside, and the outline lies where sd is near 0.
    const float sd = length(max(q, Vec2{0.0f, 0.0f})) + std::min(std::max(q.x, q.y), 0.0f);
    // At least one pixel, so a thin frame does not vanish at small output sizes. 0.006 of 1080 is
    // 6.48 pixels.
    const float t = std::max(u.frameThickness * R.y, 1.0f);
    const float line = 1.0f - smoothstep(t * 0.5f - 0.75f, t * 0.5f + 0.75f, std::fabs(sd));
    const Vec4 lineColor{u.frameColor.x, u.frameColor.y, u.frameColor.z, 1.0f};
    outCol = mix(outCol, lineColor, line * u.frameColor.w);
  }

  const Vec2 w = g.w;
  // Comes after the outline, which may lie outside the window: such pixels keep the outline or
  // background and skip the input reads.
  if (w.x < 0.0f || w.x > 1.0f || w.y < 0.0f || w.y > 1.0f) {
    return outCol;
  }

  float mask = 1.0f;
  // Zero softness has to skip this block, since smoothstep with equal edges would divide by zero.
  if (u.edgeSoftness > 0.0f) {
    // Dividing x by the window's aspect gives the soft edge the same width in pixels on all four
    // sides.
    const Vec2 e{u.edgeSoftness / std::max(g.winAspect, 0.0001f), u.edgeSoftness};
    const Vec2 a = smoothstep(Vec2{0.0f, 0.0f}, e, w) * smoothstep(Vec2{0.0f, 0.0f}, e, 1.0f - w);
    mask = a.x * a.y;
  }

  const Vec4 s = camAt(u, input_, g.p, g.fc, g.camScale);
  const float lg = shapeLuma(u, luma(rgb(s)) * s.w);
  Vec3 face = tritone(u, lg);
  face = mix(face, rgb(s), u.originalColor);

  const float modeValue = static_cast<float>(static_cast<int>(mode_)); // FX_ECHO_PATH
  float echo = 0.0f;
  if (modeValue > 0.5f) {
    // The sharp echo, taken at the full offset and scale. Both smear paths build on it.
    float e = echoKey(u, camAt(u, input_, (g.p - g.off) / g.scl, g.fc, g.camScale));
    if (modeValue > 1.5f) {
      e = fxTrail(e, px);
    } else if (u.echoSmear > 0.001f) {
      const float jit = (hash12(floor(px)) - 0.5f) * u.echoDither;
      // Starts from the sharp tap with weight 1, so the average covers six taps. The trail path
      // reaches the same average through e / wsum.
      float acc = e;
      float wsum = 1.0f;
      for (int k = 1; k <= SMEAR_TAPS; ++k) {
        const Vec2 tap = smearTap(u, input_, g, k, jit);
        acc += tap.x;
        wsum += tap.y;
      }
      e = std::max(e, acc / wsum * 1.6f);
    }
    // The exponential keeps the echo below 1 however strong the gain: e = 1 with an amount of 1
    // gives 1 - exp(-1.6), about 0.80.
    echo = 1.0f - std::exp(-e * u.echoAmount * 1.6f);
  }

  // Bright parts of the face hide the echo: at lg of 0.5 or more and echoBehind of 0.75, a quarter
  // of it remains.
  echo *= 1.0f - u.echoBehind * smoothstep(0.12f, 0.5f, lg);

  Vec3 ecol = rgb(u.echoColor) * echo;
  // Pushes strong echo toward white. The cube keeps this small for weak echo: at 0.5 it adds about
  // 0.03 of the colour's complement, at 1 a quarter.
  ecol = ecol + (1.0f - rgb(u.echoColor)) * (echo * echo * echo) * 0.25f;
  ecol = ecol * u.echoColor.w;

  // A screen blend: 0.5 over 0.5 gives 0.75, so the echo brightens the face without passing 1.
  // ecol is clamped first, because a value above 1 would flip the sign of its factor.
  const Vec3 col = 1.0f - (1.0f - face) * (1.0f - clamp(ecol, 0.0f, 1.0f));
  // The window is opaque where the mask is 1; along soft edges, colour and alpha both fade to the
  // outline or background already in outCol.
  return mix(outCol, Vec4{col.x, col.y, col.z, 1.0f}, mask);
}

Vec4 MainProgram::pixel(int x, int y) const {
  // The half pixel moves to the centre, which is where a GPU evaluates the fragment.
  const Vec2 uv{(static_cast<float>(x) + 0.5f) / renderSize_.x,
                (static_cast<float>(y) + 0.5f) / renderSize_.y};
  return fragment(uv);
}

host::Image renderMain(const Params& values, InputTexture input, int W, int H, EchoMode mode,
                       const Trail* trail) {
  // Built once for the whole image, so the name lookups and argument checks are not repeated for
  // each pixel.
  const MainProgram program(values, input, W, H, mode, trail);
  host::Image out(W, H);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const Vec4 v = program.pixel(x, y);
      float* p = out.at(x, y);
      p[0] = v.x;
      p[1] = v.y;
      p[2] = v.z;
      p[3] = v.w;
    }
  }
  return out;
}

} // namespace reference
