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

private:
  struct Impl;
  explicit FaceDetector(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace face
