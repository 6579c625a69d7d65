#!/usr/bin/env python3
"""The generator's translation of the shader source into the OBS effect's
HLSL dialect, on a table of lines: what it writes for lines it can carry, and
that it refuses, naming the line, what it cannot.

Usage: check_obs_translation.py TOOLS_DIR (the folder of the generator's package)
"""

import sys

# (GLSL line, at the top level of the file, what the effect gets)
TRANSLATED = [
    ("vec2 uv = mix(a, b, fract(t));", False, "float2 uv = lerp(a, b, frac(t));"),
    ("vec4 s = IMG_NORM_PIXEL(inputImage, uvInside);", False, "float4 s = fxPicture(uvInside);"),
    ("return texture(fxEchoTex, vec2(tc.x, 1.0 - tc.y));", False,
     "return fxEchoTex.Sample(fxLinearClamp, float2(tc.x, 1.0 - tc.y));"),
    ("uniform sampler2D fxEchoTex; // vec4 in a comment stays", True,
     "uniform texture2d fxEchoTex; // vec4 in a comment stays"),
    ("const int SMEAR_TAPS = 5;", True, "#define SMEAR_TAPS 5"),
    ("const float k = 0.5;", False, "const float k = 0.5;"),
    ("float line = smoothstep(0.0, 1.0, x);", False,
     "float fx_line = smoothstep(0.0, 1.0, x);"),
    ("vec3 p3 = fract(vec3(p.x, p.y, p.x) * 0.1031);", False,
     "float3 p3 = frac(float3(p.x, p.y, p.x) * 0.1031);"),
]

REFUSED = [
    "#define TAPS 5",
    "vec2 f = gl_FragCoord.xy;",
    "float m = mod(x, 2.0);",
    "float a = atan(y, x);",
    "ivec2 n = ivec2(3, 4);",
    "mat3 m = mat3(1.0);",
    "out vec4 fxOut;",
    "in vec2 texCoord;",
    "varying vec2 texCoord;",
    "attribute vec4 position;",
    "fxOut = colour;",
    "vec2 uv = isf_FragNormCoord;",
    "vec4 s = texture2D(inputImage, uv);",
    "vec2 n = vec2(textureSize(inputImage, 0));",
    "vec2 half = vec2(0.5);",
    "vec4 s = IMG_NORM_PIXEL(fxOutputWidth, uv);",
    "vec4 s = texture(fxEchoTex, uv",
    "float w = dFdx(v);",
]


def main():
    sys.dont_write_bytecode = True
    sys.path.insert(0, sys.argv[1])
    from plugin_sources import obs as gen
    failures = 0
    for line, top, expected in TRANSLATED:
        try:
            got = gen.hlsl_line("test.fs:7", line, top)
        except gen.SourceError as err:
            print(f"FAIL: refused {line!r}: {err}")
            failures += 1
            continue
        if got != expected:
            print(f"FAIL: {line!r} became {got!r}, expected {expected!r}")
            failures += 1
    for line in REFUSED:
        try:
            got = gen.hlsl_line("test.fs:7", line, False)
        except gen.SourceError as err:
            if not str(err).startswith("test.fs:7: "):
                print(f"FAIL: refusal of {line!r} does not name the line: {err}")
                failures += 1
            continue
        print(f"FAIL: translated {line!r} into {got!r}")
        failures += 1
    if not failures:
        print(f"ok: {len(TRANSLATED)} lines translated, {len(REFUSED)} refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
