// A build without OpenCV: no face detector.
#include "face/FaceDetector.h"

namespace face {

// Empty, yet it must be defined here: destroying a unique_ptr<Impl> needs the complete type.
struct FaceDetector::Impl {};

bool faceDetectorBuilt() {
  return false;
}

std::string defaultFaceModelPath() {
  return {};
}

FaceDetector::FaceDetector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FaceDetector::~FaceDetector() = default;

// Never makes an object, and the constructor is private, so the detect() overloads below are there
// for callers to link against.
std::unique_ptr<FaceDetector> FaceDetector::open(const std::string&, std::string& error) {
  error = "this build has no face detector (it was built without OpenCV)";
  return nullptr;
}

std::vector<Face> FaceDetector::detect(const FrameView&, const std::optional<Face>&) {
  return {};
}

std::vector<Face> FaceDetector::detect(const GreyView&, const std::optional<Face>&) {
  return {};
}

} // namespace face
