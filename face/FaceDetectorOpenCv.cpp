#include "face/FaceDetector.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace face {

namespace {

constexpr double SCALE_STEP = 1.1;
constexpr int MIN_NEIGHBOURS = 3;
constexpr int MIN_FACE = 24; // working pixels: smaller boxes are mostly texture
// Flat, blotchy patches (a wall, a sky) fool a cascade now and then; a face
// has eyes, brows and a mouth, and so contrast.
constexpr double MIN_GREY_DEVIATION = 25.0;
// Around a locked face: the region searched, in face boxes on each side, and
// the sizes looked for, as factors of the last box.
constexpr double NEAR_MARGIN = 1.0;
constexpr double NEAR_SMALLEST = 0.7;
constexpr double NEAR_LARGEST = 1.45;

const BoxGeometry GEOMETRY;

} // namespace

bool faceDetectorBuilt() {
  return true;
}

std::string defaultFaceModelPath() {
  const char* const folders[] = {"/usr/share/opencv4/haarcascades/",
                                 "/usr/share/opencv/haarcascades/"};
  for (const char* folder : folders) {
    const std::string path = std::string(folder) + "haarcascade_frontalface_alt2.xml";
    if (std::ifstream(path).good()) {
      return path;
    }
  }
  return std::string(folders[0]) + "haarcascade_frontalface_alt2.xml";
}

struct FaceDetector::Impl {
  cv::CascadeClassifier cascade;
  cv::Mat small; // the picture at the working size, RGBA
  cv::Mat grey;  // ... grey, top row first
};

FaceDetector::FaceDetector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FaceDetector::~FaceDetector() = default;

std::unique_ptr<FaceDetector> FaceDetector::open(const std::string& modelPath, std::string& error) {
  // Detection has a thread of its own beside the render; OpenCV's own
  // workers would only take cores from the render.
  cv::setNumThreads(1);
  auto impl = std::make_unique<Impl>();
  if (!std::ifstream(modelPath).good()) {
    error = "no face model at " + modelPath;
    return nullptr;
  }
  bool loaded = false;
  try {
    loaded = impl->cascade.load(modelPath);
  } catch (const cv::Exception&) {
    loaded = false;
  }
  if (!loaded || impl->cascade.empty()) {
    error = modelPath + " is not a face model OpenCV can load (a Haar or LBP cascade .xml)";
    return nullptr;
  }
  return std::unique_ptr<FaceDetector>(new FaceDetector(std::move(impl)));
}

namespace {

// Where the searched grey picture lies in the picture the faces are answered
// in: its top-left corner there (picture pixels from the top-left) and its
// pixels per picture pixel.
struct Placement {
  double left = 0;
  double top = 0;
  double sx = 1;
  double sy = 1;
  int pictureWidth = 0;
  int pictureHeight = 0;
};

// The faces in `grey` (upright, top row first), in picture units.
std::vector<Face> search(cv::CascadeClassifier& cascade, const cv::Mat& grey, const Placement& at,
                         const std::optional<Face>& near) {
  const int width = grey.cols;
  const int height = grey.rows;
  cv::Rect region(0, 0, width, height);
  cv::Size smallest(MIN_FACE, MIN_FACE);
  cv::Size largest;
  if (near) {
    // The last face's box in working pixels, and a region around it.
    const double box = near->height * at.pictureHeight / GEOMETRY.heightScale * at.sy;
    const double cx = (near->x * at.pictureWidth - at.left) * at.sx;
    const double cy =
        ((1.0 - near->y) * at.pictureHeight - at.top) * at.sy - box * GEOMETRY.centreBelow;
    const double half = box * (0.5 + NEAR_MARGIN);
    region = cv::Rect(cv::Point(static_cast<int>(cx - half), static_cast<int>(cy - half)),
                      cv::Point(static_cast<int>(cx + half), static_cast<int>(cy + half))) &
             cv::Rect(0, 0, width, height);
    const int low = std::max(MIN_FACE, static_cast<int>(box * NEAR_SMALLEST));
    const int high = static_cast<int>(box * NEAR_LARGEST) + 1;
    smallest = cv::Size(low, low);
    largest = cv::Size(high, high);
    if (region.width < low || region.height < low) {
      return {};
    }
  }
  std::vector<cv::Rect> boxes;
  try {
    cascade.detectMultiScale(grey(region), boxes, SCALE_STEP, MIN_NEIGHBOURS, 0, smallest, largest);
  } catch (const cv::Exception&) {
    // A cascade that loads but cannot search (a malformed --face-model):
    // no face on this frame, as on any frame without one.
    return {};
  }
  std::vector<Face> faces;
  for (cv::Rect box : boxes) {
    box.x += region.x;
    box.y += region.y;
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(grey(box), mean, deviation);
    if (deviation[0] < MIN_GREY_DEVIATION) {
      continue;
    }
    // Back to the whole picture's pixels.
    faces.push_back(faceFromBox(
        {at.left + box.x / at.sx, at.top + box.y / at.sy, box.width / at.sx, box.height / at.sy},
        at.pictureWidth, at.pictureHeight, GEOMETRY));
  }
  return faces;
}

} // namespace

std::vector<Face> FaceDetector::detect(const FrameView& frame, const std::optional<Face>& near) {
  Impl& s = *impl_;
  // The part of the picture the frame shows, in the frame's rows (bottom
  // first in memory), and where it lies in the picture, from its top-left.
  const cv::Rect shown =
      cv::Rect(frame.pictureX, frame.pictureY, frame.pictureWidth, frame.pictureHeight) &
      cv::Rect(0, 0, frame.width, frame.height);
  if (shown.empty()) {
    return {};
  }
  Placement at;
  at.left = shown.x - frame.pictureX;
  at.top = frame.pictureHeight - (shown.y + shown.height - frame.pictureY);
  at.pictureWidth = frame.pictureWidth;
  at.pictureHeight = frame.pictureHeight;
  const cv::Mat whole(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.rgba));
  const int width = WORKING_WIDTH;
  const int height = std::max(
      1, static_cast<int>(std::lround(static_cast<double>(width) * shown.height / shown.width)));
  at.sx = static_cast<double>(width) / shown.width;
  at.sy = static_cast<double>(height) / shown.height;
  cv::resize(whole(shown), s.small, cv::Size(width, height), 0, 0,
             shown.width > width ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::cvtColor(s.small, s.grey, cv::COLOR_RGBA2GRAY);
  cv::flip(s.grey, s.grey, 0); // upright, as the cascade was trained
  return search(s.cascade, s.grey, at, near);
}

std::vector<Face> FaceDetector::detect(const GreyView& frame, const std::optional<Face>& near) {
  if (frame.grey == nullptr || frame.width <= 0 || frame.height <= 0 ||
      frame.stride < frame.width) {
    return {};
  }
  const cv::Mat grey(frame.height, frame.width, CV_8UC1, const_cast<std::uint8_t*>(frame.grey),
                     static_cast<std::size_t>(frame.stride));
  Placement at;
  at.pictureWidth = frame.width;
  at.pictureHeight = frame.height;
  return search(impl_->cascade, grey, at, near);
}

} // namespace face
