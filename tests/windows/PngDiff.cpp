// morvanta-pngdiff EXPECTED ACTUAL [LEVELS]: whether two PNG stills have the
// same size and agree within LEVELS/255 (default 1) in every channel of every
// pixel; says the largest difference and how many values differ at all.
// Exit status 0 when they agree, 1 when not, 2 for bad arguments or files.
#include "host/Image.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: morvanta-pngdiff EXPECTED ACTUAL [LEVELS]\n");
    return 2;
  }
  const long allowed = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
  std::string error;
  const host::Image expected = host::loadImage(argv[1], error);
  const host::Image actual = expected.width > 0 ? host::loadImage(argv[2], error) : host::Image();
  if (expected.width == 0 || actual.width == 0) {
    std::fprintf(stderr, "FAIL: %s\n", error.c_str());
    return 2;
  }
  if (expected.width != actual.width || expected.height != actual.height) {
    std::fprintf(stderr, "FAIL: %s is %dx%d, %s is %dx%d\n", argv[1], expected.width,
                 expected.height, argv[2], actual.width, actual.height);
    return 1;
  }
  long largest = 0;
  std::size_t largestAt = 0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < expected.rgba.size(); ++i) {
    // Both hold c / 255 for 8-bit values c.
    const long levels = std::lround(std::fabs(expected.rgba[i] - actual.rgba[i]) * 255.0f);
    differing += levels > 0 ? 1 : 0;
    if (levels > largest) {
      largest = levels;
      largestAt = i;
    }
  }
  const std::size_t pixel = largestAt / 4;
  std::printf("%dx%d: largest difference %ld/255 (channel %c of pixel %zu,%zu), %zu of %zu values "
              "differ\n",
              actual.width, actual.height, largest, "RGBA"[largestAt % 4],
              pixel % static_cast<std::size_t>(actual.width),
              pixel / static_cast<std::size_t>(actual.width), differing, actual.rgba.size());
  if (largest > allowed) {
    std::fprintf(stderr, "FAIL: %s and %s differ by more than %ld/255\n", argv[1], argv[2],
                 allowed);
    return 1;
  }
  return 0;
}
