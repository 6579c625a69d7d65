// What the GPU tests share beyond tests/support: a host's side of a context
// (a test picture and a float output), loading a plugin binary, and checks of
// what a frame drew.
#pragma once

#include "host/GlObjects.h"
#include "host/HostSession.h"
#include "host/Image.h"
#include "tests/support/GlCensus.h"

#include <GL/glew.h>

#include <array>
#include <memory>
#include <string>

namespace gputest {

// What a host keeps per context: a 64 x 64 picture (host::makeWaves) and an
// RGBA32F output.
struct HostSide {
  std::unique_ptr<host::InputTexture> picture;
  std::unique_ptr<host::OutputFramebuffer> output;
  // Made in the current context; null members (and a test failure) when not.
  static HostSide make(int outputWidth = 64, int outputHeight = 64, int hardwareWidth = 0,
                       int hardwareHeight = 0);
};

// Loads a plugin binary as a host scans it; null (and a test failure) when not.
std::unique_ptr<host::HostSession> loadPlugin(const char* path);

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
