// Small synthetic pictures whose every texel is known, for checks that need
// exact values or positions rather than a photograph, as host::Image.
#pragma once

#include "host/Image.h"

namespace support {

// Every texel the same colour.
host::Image makeSolid(int width, int height, float r, float g, float b, float a = 1.0f);
// Red rises with x and green with y, each at texel centres ((x + 0.5) / width,
// (y + 0.5) / height); blue 0.5, alpha 1. Tells position and orientation.
host::Image makeGradient(int width, int height);
// Bright and dark parts everywhere, so that echo keys, grades and trails
// vary across it; alpha 1.
host::Image makeWaves(int width, int height);
// Squares of `cell` texels alternating between `dark` and `light` grey, the
// lower-left one dark; alpha 1.
host::Image makeChecker(int width, int height, int cell, float dark = 0.0f, float light = 1.0f);
// A light disc of `radius` texels centred on texel (cx, cy) on a dark ground:
// the simplest stand-in for a lit face in front of a camera.
host::Image makeDisc(int width, int height, float cx, float cy, float radius, float ground = 0.05f,
                     float disc = 0.9f);

} // namespace support
