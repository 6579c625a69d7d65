// Finds frontal faces in a frame with one of OpenCV's Haar cascades. Built
// only where OpenCV is (Linux here); elsewhere open() says this build has no
// face detector, and the tool refuses --follow-face before it starts.
#pragma once

#include "face/FaceFollower.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace face {

// Whether this build can detect faces at all.
bool faceDetectorBuilt();

// The cascade used when none is given: frontal faces, from the folder where
// Debian's opencv-data package installs OpenCV's cascades.
std::string defaultFaceModelPath();

// A frame as the tool hands it to the plugin: RGBA rows, bottom row first,
// with the picture's lower-left corner at (pictureX, pictureY). The frame
// may show the picture whole with bars around it, or only a window on it
// (the corner then lies outside, at negative coordinates): the part shown
// is searched, and faces are answered in the whole picture's units.
struct FrameView {
  const std::uint8_t* rgba = nullptr;
  int width = 0;
  int height = 0;
  int pictureX = 0;
  int pictureY = 0;
  int pictureWidth = 0;
  int pictureHeight = 0;
};

// The side of the grey copy the detector searches: enough for a face a
// tenth of the picture high, and a fixed cost whatever the input's size.
inline constexpr int WORKING_WIDTH = 640;

// A whole picture in grey, top row first, as a GPU read-back hands it over:
// `stride` bytes from one row to the next.
struct GreyView {
  const std::uint8_t* grey = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

struct GreySize {
  int width = 0;
  int height = 0;
};

// The grey copy a live front end makes of a width x height picture for the
// detector. The cascade finds faces from 24 pixels up, so the copy's short
// side of 360 finds a face a fifteenth of the picture high, as the offline
// tool's 640-wide working copy does for a 16:9 picture; its long side is
// held at 640 so that a tall or wide picture costs no more than that. A
// smaller picture is taken as it is: enlarging finds nothing more.
constexpr GreySize greyCopySize(int width, int height) {
  if (width <= 0 || height <= 0) {
    return {};
  }
  constexpr double SHORT_SIDE = 360.0;
  constexpr double LONG_SIDE = 640.0;
  const double shortSide = width < height ? width : height;
  const double longSide = width < height ? height : width;
  double scale = SHORT_SIDE / shortSide;
  if (longSide * scale > LONG_SIDE) {
    scale = LONG_SIDE / longSide;
  }
  if (scale > 1.0) {
    scale = 1.0;
  }
  const auto side = [scale](int n) {
    const int scaled = static_cast<int>(n * scale + 0.5);
    return scaled < 1 ? 1 : scaled;
  };
  return {side(width), side(height)};
}

class FaceDetector {
public:
  // Loads the cascade; nothing and a one-line reason when it cannot.
  static std::unique_ptr<FaceDetector> open(const std::string& modelPath, std::string& error);
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  // The faces in the picture, in picture units. With `near`, only a region a
  // few face heights around it is searched, for faces of about its size:
  // a small fraction of a whole scan's cost.
  std::vector<Face> detect(const FrameView& frame, const std::optional<Face>& near);
  // The same on a grey picture searched at its own size (greyCopySize).
  std::vector<Face> detect(const GreyView& frame, const std::optional<Face>& near);

private:
  struct Impl;
  explicit FaceDetector(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace face
