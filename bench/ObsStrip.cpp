// A strip of frames of the OBS filter following a face, from a real run in
// libobs (OpenGL on Mesa under Xvfb, the module loaded as OBS loads it): a
// clip of a face walking across the picture played by the clock, the camera
// picture above and the filter's output below, at five moments of the walk.
// scripts/obs-follow-strip.sh runs it and writes docs/obs-follow-strip.png.
//
// Usage: morvanta-obs-strip OUTPUT.png
#include "tests/obs/ObsHarness.h"

#include <obs.h>
#include <util/platform.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace morvanta::obstest;

constexpr int W = 640;
constexpr int H = 360;
constexpr int TILE_W = 320;
constexpr int TILE_H = 180;
constexpr int GAP = 4;
const double MOMENTS[] = {1.0, 2.5, 4.0, 5.5, 7.0}; // seconds into the walk

// The walk: from the left third to the right and back, leaning a little.
std::vector<Paste> walk(double t) {
  const double x = 0.5 - 0.25 * std::cos(2.0 * M_PI * t / 12.0);
  return {{x, 0.5 + 0.05 * std::sin(2.0 * M_PI * t / 5.0), 0.6}};
}

void paste(host::Rgba8Image& strip, const host::Rgba8Image& tile, int left, int bottom) {
  for (int y = 0; y < tile.height; ++y) {
    std::copy_n(tile.row(y), tile.width * 4, strip.row(bottom + y) + left * 4);
  }
}

// The filter's straight colour over the strip's background, as a scene
// composes it.
host::Rgba8Image overBackground(host::Rgba8Image image) {
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const int a = image.rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      image.rgba[i + c] = static_cast<std::uint8_t>((image.rgba[i + c] * a + 24 * (255 - a)) / 255);
    }
    image.rgba[i + 3] = 255;
  }
  return image;
}

int run(const std::string& output) {
  const host::Rgba8Image face = portraitFace(MORVANTA_OBS_PORTRAIT);
  if (face.width == 0) {
    std::fprintf(stderr, "morvanta-obs-strip: cannot read %s\n", MORVANTA_OBS_PORTRAIT);
    return 1;
  }
  obs_source_t* camera = createClipSource("camera", W, H, 30.0, face, walk);
  obs_source_t* followed = createClipSource("followed", W, H, 30.0, face, walk);
  obs_source_t* filter = addFilter(
      followed,
      R"({"followFace": true, "windowWidth": 0.5, "windowHeight": 0.8, "faceAnchor": 0.5})");
  // Both clips from the moment the face is first followed, so that the
  // strip's moments are of following, not of the cascade loading.
  const std::uint64_t deadline = os_gettime_ns() + 120'000'000'000ull;
  for (bool found = false; !found;) {
    renderFrame(followed, W, H, Draw::Straight);
    calldata_t call;
    calldata_init(&call);
    proc_handler_call(obs_source_get_proc_handler(filter), "get_face_follow", &call);
    found = calldata_bool(&call, "found");
    calldata_free(&call);
    if (os_gettime_ns() > deadline) {
      std::fprintf(stderr, "morvanta-obs-strip: waited 120 s for the face to be found\n");
      return 1;
    }
  }
  restartClip(camera);
  restartClip(followed);
  const int columns = static_cast<int>(std::size(MOMENTS));
  host::Rgba8Image strip =
      solidPicture(columns * TILE_W + (columns + 1) * GAP, 2 * TILE_H + 3 * GAP, 24, 24, 24, 255);
  for (int k = 0; k < columns; ++k) {
    // Drawn on, frame by frame, until the clip reaches the moment.
    host::Rgba8Image shown;
    for (;;) {
      shown = renderFrame(followed, W, H, Draw::Straight);
      if (lastClipFrame(followed).time >= MOMENTS[k]) {
        break;
      }
    }
    const host::Rgba8Image picture = renderFrame(camera, W, H, Draw::Straight);
    const int left = GAP + k * (TILE_W + GAP);
    paste(strip, scaledPicture(picture, TILE_W, TILE_H), left, 2 * GAP + TILE_H);
    paste(strip, scaledPicture(overBackground(shown), TILE_W, TILE_H), left, GAP);
  }
  removeFilter(followed, filter);
  obs_source_release(followed);
  obs_source_release(camera);
  std::string error;
  if (!host::savePngRgba8(strip, output, error)) {
    std::fprintf(stderr, "morvanta-obs-strip: %s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s\n", output.c_str());
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: morvanta-obs-strip OUTPUT.png\n");
    return 2;
  }
  const std::string failure = startObs(MORVANTA_OBS_MODULE, MORVANTA_OBS_DATA, 30);
  if (!failure.empty()) {
    std::fprintf(stderr, "morvanta-obs-strip: %s\n", failure.c_str());
    return 1;
  }
  const int status = run(argv[1]);
  stopObs();
  return status;
}
