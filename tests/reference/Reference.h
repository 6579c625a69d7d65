// A CPU reference of the plugin's two fragment programs, for the render tests:
// the main program (window, outline, tritone face, echo in every echo mode) and
// the echo trail program, written formula for formula after the GLSL in float32,
// with the texture reads done as OpenGL does them (GL_LINEAR, GL_CLAMP_TO_EDGE)
// and the trail stored as an RGBA16F texture stores it.
//
// Images are host::Image: linear RGBA floats, row 0 at the bottom, so pixel
// (x, y) of an image is the fragment whose gl_FragCoord is (x + 0.5, y + 0.5).
//
// Where a GPU legitimately differs: the dither hash turns last-bit differences
// of its arithmetic (compilers may reorder or fuse the dot product) into a
// different jitter, and so a different smear, at a few percent of the pixels;
// compare dithered output in aggregate, and output with echoDither 0 pixel by
// pixel (on llvmpipe within 2e-4 in every mode). How RGBA16F rounds is
// the implementation's choice too, hence HalfRounding.
#pragma once

#include "host/Image.h"
#include "params/ParamTable.h"

#include <array>

namespace reference {

// The parameter values, indexed as PARAM_SPECS.
using Params = std::array<float, morvanta::PARAM_COUNT>;

// PARAM_SPECS' defaults, the values a fresh instance starts with.
Params defaultParams();

struct Vec2 {
  float x = 0.0f, y = 0.0f;
};
struct Vec3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};
struct Vec4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
  float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
  float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
};

// The frame's echo mode: which main program draws it (the echo path the
// program was built for, FX_ECHO_PATH in its text).
enum class EchoMode : int { None = 0, Inline = 1, Trail = 2 };

// The parameter uniforms as the programs see them: a colour's four rows joined
// into one vec4, a Bool row true when its value is above 0.5.
struct Uniforms {
  float echoX, echoY, echoScale, echoStretch, echoSmear;
  Vec4 echoColor;
  float echoAmount, echoThreshold, echoBehind, echoDither;
  float faceX, faceY, faceSize, faceAnchor;
  bool flipFace;
  Vec4 faceColor, highlightColor, shadowColor;
  float contrast, brightness, blackCut, originalColor;
  bool fullFrame;
  float windowX, windowY, windowWidth, windowHeight, edgeSoftness;
  bool showFrame;
  Vec4 frameColor;
  float frameThickness, framePadX, framePadY;
  bool blackBackground;
};
Uniforms uniformsFrom(const Params& values);

// texture() on a GL_TEXTURE_2D with GL_LINEAR filtering and GL_CLAMP_TO_EDGE
// wrapping: texel centres at (i + 0.5) / size, bilinear between the four
// nearest texels, indices clamped to the texture.
Vec4 sampleLinear(const host::Image& texture, Vec2 coord);

// How a float written to an RGBA16F texel is rounded to half precision. OpenGL
// leaves the choice to the implementation: IEEE round to nearest (ties to
// even) is the usual one; Mesa's llvmpipe rounds toward zero.
enum class HalfRounding { NearestEven, TowardZero };

// The value an RGBA16F texel holds after `value` is written to it.
float roundToHalf(float value, HalfRounding rounding = HalfRounding::NearestEven);

// The shaders' hash of an integer position into 0..1.
float hash12(Vec2 p);

// The window pixel rectangle: pixels x0 <= x < x1, y0 <= y < y1 of the output.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The input every draw samples: the host's texture at its hardware size, the
// picture in its lower-left corner filling the share maxUV of it.
struct InputTexture {
  const host::Image* image = nullptr;
  Vec2 maxUV{1.0f, 1.0f};
};

// The echo trail texture as the main pass reads it, with the two pass uniforms
// the frame derives from it.
struct Trail {
  host::Image texture; // the allocated texels; the used J x K at the origin, the rest 0
  int J = 0, K = 0;
  Vec4 echoMap;  // fxEchoMap: (x0, y0, J / (x1 - x0), K / (y1 - y0))
  Vec4 echoSize; // fxEchoSize: (J, K, 1 / allocated width, 1 / allocated height)
};

// The trail program drawn over J x K texels for the window rectangle `rect` of
// a W x H output.
class TrailProgram {
public:
  TrailProgram(const Params& values, InputTexture input, int W, int H, PixelRect rect, int J,
               int K);
  // The program at a fragment: isf_FragNormCoord and gl_FragCoord as given.
  Vec4 fragment(Vec2 fragNormCoord, Vec2 fragCoord) const;
  // The program at the centre of trail texel (i, j), before half rounding.
  Vec4 texel(int i, int j) const;

private:
  Uniforms u_;
  InputTexture input_;
  Vec2 renderSize_;
  Vec4 rect_; // fxRect
  int J_, K_;
};

// Draws the trail program into an allocWidth x allocHeight RGBA16F texture
// (cleared to 0, J x K texels written) and fills in fxEchoMap and fxEchoSize as
// the frame sets them.
Trail renderTrail(const Params& values, InputTexture input, int W, int H, PixelRect rect, int J,
                  int K, int allocWidth, int allocHeight,
                  HalfRounding rounding = HalfRounding::NearestEven);

// The main program over a W x H output. In EchoMode::Trail `trail` must be
// given; it is not read in the other modes.
class MainProgram {
public:
  MainProgram(const Params& values, InputTexture input, int W, int H, EchoMode mode,
              const Trail* trail = nullptr);
  // The program at isf_FragNormCoord = fragNormCoord.
  Vec4 fragment(Vec2 fragNormCoord) const;
  // The program at the centre of output pixel (x, y).
  Vec4 pixel(int x, int y) const;

private:
  float fxTrail(float e, Vec2 px) const;

  Uniforms u_;
  InputTexture input_;
  Vec2 renderSize_;
  EchoMode mode_;
  const Trail* trail_;
};

// Every pixel of a W x H output drawn by the main program.
host::Image renderMain(const Params& values, InputTexture input, int W, int H, EchoMode mode,
                       const Trail* trail = nullptr);

} // namespace reference
