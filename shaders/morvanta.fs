/*{
  "DESCRIPTION": "Kiv Morvanta - red tritone face + one echo that slides left/right",
  "CREDIT": "KivCollective",
  "ISFVSN": "2",
  "CATEGORIES": ["Stylize", "Color Effect"]
}*/

// The fragment programs of Kiv Morvanta. tools/gen_plugin_sources turns this file
// into the plugin's two GLSL 4.10 texts, into a standalone ISF 2.0 file for
// ISF hosts (isf/Morvanta.fs) and into the OBS Studio filter's effect file
// (obs/data/morvanta.effect, translated to OBS's HLSL dialect). The header
// above has no INPUTS: the generator writes them, into the ISF file and as
// uniforms into every program, from the parameter table (params/ParamTable.h).
// For the plugin it writes those uniforms and the ISF names (inputImage,
// maxUV, RENDERSIZE, isf_FragNormCoord, fxOut, IMG_NORM_PIXEL) as a prelude,
// then appends the sections below; an ISF host supplies those names itself.
// A line "// ==== NAMES: what it holds ====" starts a section. NAMES is shared
// (every program), or one or more of main, trail, isf and obs joined by "+": the
// programs that carry it. Everything the trail must agree on with the inline
// smear, and everything the ISF file must agree on with the plugin, lives in
// sections they share, so they cannot drift apart.
// The sections are written in the GLSL that both desktop GLSL and GLSL ES 1.00
// (WebGL) hosts compile: images are read only through the ISF sampling macros,
// with plain identifiers or literals as their arguments, and the generator
// rejects what such hosts do not accept.

// ==== shared: camera sampling, grading and the echo key ====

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

// ==== shared: geometry of an output position and one smear tap ====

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

// ==== main: where the trail texture lies ====

uniform sampler2D fxEchoTex; // four trail values per texel, one per jitter stratum
uniform vec4 fxEchoMap;      // xy: trail origin in output pixels; zw: texels per pixel
uniform vec4 fxEchoSize;     // xy: trail texels in use; zw: 1 / allocated texture size

// The trail texel at texture coordinate tc, filtered.
vec4 echoTrailAt(vec2 tc) {
  return texture(fxEchoTex, tc);
}

// ==== isf: where the trail target lies ====

// The trail target at texture coordinate tc, filtered.
vec4 echoTrailAt(vec2 tc) {
  return IMG_NORM_PIXEL(fxTrailTarget, tc);
}

// ==== obs: where the trail texture lies ====

uniform sampler2D fxEchoTex; // four trail values per texel, one per jitter stratum
uniform vec4 fxEchoSize;     // xy: trail texels in use; zw: 1 / allocated texture size

// The trail texel at texture coordinate tc, counted from the bottom of the rows
// in use as in the plugin, filtered. OBS keeps a texture's top row first and
// the trail pass fills the top rows of its target, so tc is turned over within
// the rows in use.
vec4 echoTrailAt(vec2 tc) {
  return texture(fxEchoTex, vec2(tc.x, fxEchoSize.y * fxEchoSize.w - tc.y));
}

// ==== main+isf+obs: the output pixel ====

// The echo with its smear read from the reduced-resolution trail. The trail
// holds the taps' share of the smear for four jitter strata; this pixel reads
// the stratum its own inline jitter would fall in and adds the head, which is
// sampled here at full resolution. echoMap: xy the trail's origin in output
// pixels, zw trail texels per pixel; echoSize: xy the trail texels in use, zw
// the reciprocal of the trail texture's size.
float fxTrail(float e, vec2 px, vec4 echoMap, vec4 echoSize) {
  float m = min(floor(hash12(floor(px)) * 4.0), 3.0);
  // Clamped to the centres of the outermost used texels so the filter never
  // reaches texels this frame did not write.
  vec2 t = clamp((px - echoMap.xy) * echoMap.zw, vec2(0.5, 0.5),
                 echoSize.xy - vec2(0.5, 0.5));
  vec4 q4 = echoTrailAt(t * echoSize.zw);
  float q = m < 0.5 ? q4.r : (m < 1.5 ? q4.g : (m < 2.5 ? q4.b : q4.a));
  // The weight sum the inline loop would reach at the stratum's middle jitter.
  float jc = ((m + 0.5) * 0.25 - 0.5) * echoDither;
  float wsum =
      1.0 + float(SMEAR_TAPS) - 0.6 * echoSmear * (0.5 * (float(SMEAR_TAPS) + 1.0) + jc);
  return max(e, (e / wsum + q) * 1.6);
}

// The colour of the output pixel at uv on an output of R pixels. echoMode: 0 no
// echo, 1 smear computed here, 2 smear read from the trail (echoMap and
// echoSize as for fxTrail, read only then).
vec4 outputPixel(vec2 uv, vec2 R, float echoMode, vec4 echoMap, vec4 echoSize) {
  vec2 px = uv * R;
  vec4 outCol = blackBackground ? vec4(0.0, 0.0, 0.0, 1.0) : vec4(0.0, 0.0, 0.0, 0.0);
  FaceGeometry g = faceGeometry(uv, R);

  // The outline lies around the window, so it is drawn before the window test:
  // an anti-aliased band on the signed distance to the padded rectangle.
  if (showFrame && !fullFrame && frameThickness > 0.0) {
    vec2 bc = g.center * R;
    vec2 bh = (g.size * 0.5 + vec2(framePadX, framePadY)) * R;
    vec2 q = abs(px - bc) - bh;
    float sd = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0);
    float t = max(frameThickness * R.y, 1.0); // a thin line still covers a pixel
    float line = 1.0 - smoothstep(t * 0.5 - 0.75, t * 0.5 + 0.75, abs(sd));
    outCol = mix(outCol, vec4(frameColor.rgb, 1.0), line * frameColor.a);
  }

  // Outside the window nothing is sampled at all.
  vec2 w = g.w;
  if (w.x < 0.0 || w.x > 1.0 || w.y < 0.0 || w.y > 1.0) {
    return outCol;
  }

  // The soft ramp is edgeSoftness window heights wide on all four sides.
  float mask = 1.0;
  if (edgeSoftness > 0.0) {
    vec2 e = vec2(edgeSoftness / max(g.winAspect, 0.0001), edgeSoftness);
    vec2 a = smoothstep(vec2(0.0, 0.0), e, w) * smoothstep(vec2(0.0, 0.0), e, 1.0 - w);
    mask = a.x * a.y;
  }

  vec4 s = camAt(g.p, g.fc, g.camScale);
  float lg = shapeLuma(luma(s.rgb) * s.a);
  vec3 face = tritone(lg);
  face = mix(face, s.rgb, originalColor);

  float echo = 0.0;
  if (echoMode > 0.5) {
    float e = echoKey(camAt((g.p - g.off) / g.scl, g.fc, g.camScale));
    if (echoMode > 1.5) {
      e = fxTrail(e, px, echoMap, echoSize);
    } else if (echoSmear > 0.001) {
      // Per-pixel jitter of the tap positions turns the taps' steps into fine
      // noise instead of visible copies.
      float jit = (hash12(floor(px)) - 0.5) * echoDither;
      float acc = e;
      float wsum = 1.0;
      for (int k = 1; k <= SMEAR_TAPS; ++k) {
        vec2 tap = smearTap(g.p, g.off, g.scl, g.fc, g.camScale, k, jit);
        acc += tap.x;
        wsum += tap.y;
      }
      // The smear is boosted so it reads as a trail, but it never dims the head.
      e = max(e, acc / wsum * 1.6);
    }
    echo = 1.0 - exp(-e * echoAmount * 1.6);
  }

  // Where the graded face is bright the echo goes behind it.
  echo *= 1.0 - echoBehind * smoothstep(0.12, 0.5, lg);

  // A strong echo turns slightly white in its core.
  vec3 ecol = echoColor.rgb * echo;
  ecol += (1.0 - echoColor.rgb) * (echo * echo * echo) * 0.25;
  ecol *= echoColor.a;

  vec3 col = 1.0 - (1.0 - face) * (1.0 - clamp(ecol, 0.0, 1.0));
  return mix(outCol, vec4(col, 1.0), mask);
}

// ==== main: the plugin's main pass ====

// The plugin builds one main program per echo path from this text, with
// FX_ECHO_PATH defined as that path's number (0 no echo, 1 smear computed
// here, 2 smear read from fxEchoTex), and draws the one whose path the frame
// takes. With the path a constant the compiler drops the other paths' code:
// a CPU rasteriser runs both sides of every branch under masks, so one
// program for all paths would pay for all of them in every pixel.
vec4 fe_main() {
  return outputPixel(isf_FragNormCoord, RENDERSIZE, FX_ECHO_PATH, fxEchoMap, fxEchoSize);
}

void main() {
  fxOut = fe_main();
}

// ==== trail: the plugin's trail pass, four jittered smear trails per texel ====

void main() {
  // RENDERSIZE is the output's size, and isf_FragNormCoord the output position
  // this texel stands for, so the geometry is the main pass's own. The trail
  // viewport starts at the texture's origin, so the fragment position gives
  // the texel's index.
  FaceGeometry g = faceGeometry(isf_FragNormCoord, RENDERSIZE);
  fxOut = trailTexel(g, trailSpot(gl_FragCoord.xy));
}

// ==== isf: the frame's host-side arithmetic and the passes ====

// The passes of the ISF file, by PASSINDEX: the first two store the output's
// width and height in one-texel-thin targets, since a target pass sees its own
// size as RENDERSIZE; the third draws the trail for large windows into a
// target sized by the same budget as the plugin's; the last is the output.
const int PASS_WIDTH = 0;
const int PASS_HEIGHT = 1;
const int PASS_TRAIL = 2;

// Windows of more pixels than this get their smear from the trail.
const float TRAIL_AREA_THRESHOLD = 3686400.0;

// The output's size, as the first two passes stored it. Every texel of those
// targets holds the same value, so any filtered read gives it back, up to the
// filter's rounding.
vec2 outputSize() {
  vec2 middle = vec2(0.5, 0.5);
  float width = IMG_NORM_PIXEL(fxOutputWidth, middle).r;
  float height = IMG_NORM_PIXEL(fxOutputHeight, middle).r;
  return floor(vec2(width, height) + 0.5);
}

// The window in whole pixels of an output of R pixels: x0, y0, x1, y1, widened
// outward to whole pixels and clipped to the output; the whole output when
// fullFrame is on.
vec4 windowPixelRect(vec2 R) {
  if (fullFrame) {
    return vec4(0.0, 0.0, R.x, R.y);
  }
  float xMin = (windowX - windowWidth * 0.5) * R.x;
  float xMax = (windowX + windowWidth * 0.5) * R.x;
  float yMin = (windowY - windowHeight * 0.5) * R.y;
  float yMax = (windowY + windowHeight * 0.5) * R.y;
  vec4 rect = vec4(floor(xMin), floor(yMin), ceil(xMax), ceil(yMax));
  return clamp(rect, vec4(0.0, 0.0, 0.0, 0.0), vec4(R.x, R.y, R.x, R.y));
}

// 0 no echo, 1 smear computed per pixel, 2 smear read from the trail: the
// trail only for a window above the threshold with a smear, and only when the
// host gave the trail target its size (it is one texel otherwise).
float echoModeFor(vec4 rect, vec2 trailSize) {
  if (rect.z <= rect.x || rect.w <= rect.y || echoAmount <= 0.0 || echoColor.a <= 0.0) {
    return 0.0;
  }
  if (echoSmear <= 0.001) {
    return 1.0;
  }
  if ((rect.z - rect.x) * (rect.w - rect.y) <= TRAIL_AREA_THRESHOLD) {
    return 1.0;
  }
  if (trailSize.x < 1.5 || trailSize.y < 1.5) {
    return 1.0;
  }
  return 2.0;
}

void main() {
  if (PASSINDEX == PASS_WIDTH) {
    gl_FragColor = vec4(RENDERSIZE.x, RENDERSIZE.x, RENDERSIZE.x, 1.0);
  } else if (PASSINDEX == PASS_HEIGHT) {
    gl_FragColor = vec4(RENDERSIZE.y, RENDERSIZE.y, RENDERSIZE.y, 1.0);
  } else if (PASSINDEX == PASS_TRAIL) {
    // RENDERSIZE is the trail's size here; the texel stands for the output
    // position that the window rectangle spreads over the trail.
    vec2 R = outputSize();
    vec4 rect = windowPixelRect(R);
    vec2 uv = mix(rect.xy / R, rect.zw / R, isf_FragNormCoord);
    FaceGeometry g = faceGeometry(uv, R);
    gl_FragColor = trailTexel(g, trailSpot(gl_FragCoord.xy));
  } else {
    vec2 R = RENDERSIZE;
    vec4 rect = windowPixelRect(R);
    vec2 used = IMG_SIZE(fxTrailTarget);
    float mode = echoModeFor(rect, used);
    vec4 echoMap = vec4(rect.xy, used / max(rect.zw - rect.xy, vec2(1.0, 1.0)));
    vec4 echoSize = vec4(used, 1.0 / used);
    gl_FragColor = outputPixel(isf_FragNormCoord, R, mode, echoMap, echoSize);
  }
}
