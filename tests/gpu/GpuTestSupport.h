// What the GPU tests share beyond tests/support (whose GL fixture gives them a
// context, a host side and a loaded plugin): checks of what a frame drew.
#pragma once

#include "host/GlObjects.h"
#include "host/Image.h"
#include "tests/support/GlCensus.h"
#include "tests/support/GlFixture.h"

#include <GL/glew.h>

#include <array>

namespace gputest {

// Fills colour buffer 0 of `framebuffer` (bindings and scissor untouched).
void fill(GLuint framebuffer, const std::array<float, 4>& color);
constexpr std::array<float, 4> MAGENTA{1.0f, 0.0f, 1.0f, 1.0f};
// Texels of `image` inside the rectangle that are not exactly `color`.
int countOtherThan(const host::Image& image, const std::array<float, 4>& color, int x0, int y0,
                   int x1, int y1);

// Whether the main program drew: the default window's centre shows the graded
// face, opaque and never black, where a failed draw leaves the clear.
bool faceDrawn(const host::OutputFramebuffer& output);

} // namespace gputest
