#!/usr/bin/env python3
"""The generator's portability rules for the ISF file's program, on a table of
lines that ISF hosts reject and lines they accept.

Usage: check_portable_rules.py TOOLS_DIR (the folder of the generator's package)
"""

import sys

REJECTED = [
    "#version 410 core",
    "#define TAPS 5",
    "vec4 s = texture(inputImage, uv);",
    "vec4 s = texture2D(inputImage, uv);",
    "vec2 n = vec2(textureSize(inputImage, 0));",
    "switch (mode) {",
    "out vec4 fxOut;",
    "uniform float fxEchoMode;",
    "in vec2 uvIn;",
    "varying vec2 isf_FragNormCoord;",
    "attribute vec4 position;",
    "fxOut = colour;",
    "float half = 0.5;",
    "vec4 s = IMG_NORM_PIXEL(inputImage, clamp(uv, 0.0, 1.0));",
    "vec4 s = IMG_NORM_PIXEL(inputImage, uv * 0.5);",
    "vec2 n = IMG_SIZE(inputImage, uv);",
    "float x = 1.0; // read through IMG_NORM_PIXEL",
    "/* a block comment */",
]
ACCEPTED = [
    "vec4 s = IMG_NORM_PIXEL(inputImage, uvInside);",
    "vec4 s = IMG_PIXEL(fxOutputWidth, middle);",
    "vec2 used = IMG_SIZE(fxTrailTarget);",
    "vec2 texture2 = vec2(0.5, 0.5); // a name, not a read",
    "float inside = (uv.x >= 0.0) ? 1.0 : 0.0; // the picture's inside",
    "gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);",
]


def main():
    sys.dont_write_bytecode = True
    sys.path.insert(0, sys.argv[1])
    from plugin_sources import isf as gen
    failures = 0
    for line in REJECTED:
        try:
            gen.check_portable("test.fs", [(1, line)])
        except gen.SourceError:
            continue
        print(f"FAIL: accepted {line!r}")
        failures += 1
    for line in ACCEPTED:
        try:
            gen.check_portable("test.fs", [(1, line)])
        except gen.SourceError as err:
            print(f"FAIL: rejected {line!r}: {err}")
            failures += 1
    if not failures:
        print(f"ok: {len(REJECTED)} lines rejected, {len(ACCEPTED)} accepted")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
