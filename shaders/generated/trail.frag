#version 410 core
// Generated from shaders/morvanta.fs by tools/gen_plugin_sources; do not edit.

uniform sampler2D inputImage;
uniform vec2 maxUV;
uniform vec2 RENDERSIZE;

uniform float echoX;
uniform float echoY;
uniform float echoScale;
uniform float echoStretch;
uniform float echoSmear;
uniform vec4 echoColor;
uniform float echoAmount;
uniform float echoThreshold;
uniform float echoBehind;
uniform float echoDither;
uniform float faceX;
uniform float faceY;
uniform float faceSize;
uniform float faceAnchor;
uniform bool flipFace;
uniform vec4 faceColor;
uniform vec4 highlightColor;
uniform vec4 shadowColor;
uniform float contrast;
uniform float brightness;
uniform float blackCut;
uniform float originalColor;
uniform bool fullFrame;
uniform float windowX;
uniform float windowY;
uniform float windowWidth;
uniform float windowHeight;
uniform float edgeSoftness;
uniform bool showFrame;
uniform vec4 frameColor;
uniform float frameThickness;
uniform float framePadX;
uniform float framePadY;
uniform bool blackBackground;

in vec2 isf_FragNormCoord;
out vec4 fxOut;

// Samples the picture at picture coordinates: the picture may fill only
// part of its texture.
#define IMG_NORM_PIXEL(img, uvIn) texture(img, (uvIn) * maxUV)

// Taps of the smear behind the head tap.
const int SMEAR_TAPS = 5;

// A cheap hash of an integer position into 0..1: only for dither, so it needs
// no quality beyond hiding the pixel grid.
float hash12(vec2 p) {
  vec3 p3 = fract(vec3(p.x, p.y, p.x) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}

// BT.601 weights: camera pictures are graded as video, not as linear light.
float luma(vec3 c) {
  return dot(c, vec3(0.299, 0.587, 0.114));
}

// The camera at a face-local position. The mirror is applied last, after any
// echo offset, so the echo keeps its side when the face is flipped. Outside the
// picture the sample is transparent black rather than a stretched edge texel;
// the texture is read in both cases so every call costs the same.
vec4 camAt(vec2 q, vec2 fc, vec2 camScale) {
  if (flipFace) {
    q.x = -q.x;
  }
  vec2 uv = fc + q * camScale;
  float inside = (uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0) ? 1.0 : 0.0;
  // Some hosts split a macro's arguments at every comma, so the clamp is
  // taken first.
  vec2 uvInside = clamp(uv, 0.0, 1.0);
  vec4 s = IMG_NORM_PIXEL(inputImage, uvInside);
  return s * inside;
}

// Contrast, brightness and black cut, shared by the face grade and the echo
// key so that the echo follows what the face shows.
float shapeLuma(float l) {
  l = clamp((l - 0.5) * contrast + 0.5 + brightness, 0.0, 1.0);
  return clamp((l - blackCut) / max(1.0 - blackCut, 0.001), 0.0, 1.0);
}

// The ramps overlap between 0.5 and 0.55 so the face colour never shows as a
// hard band between shadow and highlight.
vec3 tritone(float l) {
  vec3 c = mix(shadowColor.rgb, faceColor.rgb, smoothstep(0.0, 0.55, l));
  return mix(c, highlightColor.rgb, smoothstep(0.5, 1.0, l));
}

// Soft luminance key of a camera sample. A transparent input pixel counts as
// dark; the threshold stays below 1 so the ramp never collapses to a step.
float echoKey(vec4 s) {
  float l = shapeLuma(luma(s.rgb) * s.a);
  float t = clamp(echoThreshold, 0.0, 0.98);
  return smoothstep(t, min(t + 0.22, 1.0), l) * (0.55 + 0.45 * l);
}

// Where an output position lies in the window and relative to the face, and
// where the echo copy sits. The main pass evaluates it per pixel, the trail pass
// per trail texel; both must see the same numbers.
struct FaceGeometry {
  vec2 size;       // window size, output-normalised
  vec2 center;     // window centre, output-normalised
  float winAspect; // window width over height, in pixels
  vec2 w;          // position in the window, 0..1 across it
  vec2 p;          // face-local position, in window heights
  vec2 camScale;   // picture units per window height
  vec2 fc;         // picture point shown at the face anchor
  vec2 off;        // echo displacement, in window heights
  vec2 scl;        // echo scale, across and up
};

FaceGeometry faceGeometry(vec2 uv, vec2 R) {
  FaceGeometry g;
  if (fullFrame) {
    g.size = vec2(1.0, 1.0);
    g.center = vec2(0.5, 0.5);
  } else {
    g.size = vec2(windowWidth, windowHeight);
    g.center = vec2(windowX, windowY);
  }
  g.winAspect = (g.size.x * R.x) / max(g.size.y * R.y, 0.0001);
  g.w = (uv - g.center) / max(g.size, vec2(0.0001, 0.0001)) + 0.5;
  g.p = (g.w - vec2(faceAnchor, 0.5)) * vec2(g.winAspect, 1.0);
  // Scaled by the output's aspect so that a region square in face-local units
  // is square in a picture shaped like the output.
  g.camScale = faceSize * vec2(R.y / R.x, 1.0);
  g.fc = vec2(faceX, faceY);
  // echoX = +-1 is half a window width, whatever the window's shape.
  g.off = vec2(echoX * g.winAspect * 0.5, echoY);
  g.scl = max(echoScale, 0.05) * vec2(1.0 + echoStretch, 1.0);
  return g;
}

// Smear tap k (1..SMEAR_TAPS) at jitter jit: the echo copy moved the fraction t
// of the way back toward the face, in offset and in scale. Farther taps weigh
// less so the ghost fades toward the face. Answers (key * weight, weight).
vec2 smearTap(vec2 p, vec2 off, vec2 scl, vec2 fc, vec2 camScale, int k, float jit) {
  float t = (float(k) + jit) / float(SMEAR_TAPS) * echoSmear;
  vec2 o = off * (1.0 - t);
  vec2 sc = mix(scl, vec2(1.0, 1.0), t);
  float wk = 1.0 - 0.6 * t;
  return vec2(echoKey(camAt((p - o) / sc, fc, camScale)) * wk, wk);
}

// The taps' share of the smear for one jitter, without the head: the head is
// sampled by the main pass at full resolution. The head's weight 1 is still
// counted, so the main pass only has to add its own share.
float fxTrailQ(vec2 p, vec2 off, vec2 scl, vec2 fc, vec2 camScale, float jit) {
  float acc = 0.0;
  float wsum = 1.0;
  for (int k = 1; k <= SMEAR_TAPS; ++k) {
    vec2 tap = smearTap(p, off, scl, fc, camScale, k, jit);
    acc += tap.x;
    wsum += tap.y;
  }
  return acc / wsum;
}

// One trail texel: the smear trails of four jitters, one per channel. r is the
// texel's random spot inside each jitter stratum.
vec4 trailTexel(FaceGeometry g, float r) {
  if (echoDither < 0.0005) {
    float v = fxTrailQ(g.p, g.off, g.scl, g.fc, g.camScale, 0.0);
    return vec4(v, v, v, v);
  }
  // One random spot, at the same place r, inside each of the four strata of
  // the jitter range; neighbouring texels take different spots, so the
  // filtered trail is smooth and shows no bands.
  vec4 trail;
  for (int c = 0; c < 4; ++c) {
    float jit = ((float(c) + r) * 0.25 - 0.5) * echoDither;
    trail[c] = fxTrailQ(g.p, g.off, g.scl, g.fc, g.camScale, jit);
  }
  return trail;
}

// The random spot of trail texel (i, j), given the texel's fragment position:
// the offset keeps the texel hash apart from the pixel hash.
float trailSpot(vec2 fragCoord) {
  return hash12(floor(fragCoord) + vec2(41.0, 289.0));
}

void main() {
  // RENDERSIZE is the output's size, and isf_FragNormCoord the output position
  // this texel stands for, so the geometry is the main pass's own. The trail
  // viewport starts at the texture's origin, so the fragment position gives
  // the texel's index.
  FaceGeometry g = faceGeometry(isf_FragNormCoord, RENDERSIZE);
  fxOut = trailTexel(g, trailSpot(gl_FragCoord.xy));
}
