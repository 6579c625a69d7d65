#include "face/FaceFollower.h"

#include <algorithm>
#include <cmath>

namespace face {

Face faceFromBox(const DetectorBox& box, int width, int height, const BoxGeometry& geometry) {
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  const double centreDown = box.y + box.height * (0.5 + geometry.centreBelow);
  return Face{(box.x + box.width * 0.5) / w, 1.0 - centreDown / h,
              box.height * geometry.heightScale / h};
}

bool sameFace(const Face& a, const Face& b, const FollowerSettings& settings) {
  const double ratio = b.height / a.height;
  return std::hypot(b.x - a.x, b.y - a.y) <= settings.reach * a.height &&
         ratio <= settings.sizeFactor && ratio >= 1.0 / settings.sizeFactor;
}

namespace {

// How far `b` is from `a`: the centres' distance in face heights plus how
// many times one is larger, on a log scale.
double distance(const Face& a, const Face& b) {
  return std::hypot(b.x - a.x, b.y - a.y) / a.height + std::fabs(std::log(b.height / a.height));
}

} // namespace

const Face* nearestSameFace(const Face& followed, const std::vector<Face>& detections,
                            const FollowerSettings& settings) {
  const Face* nearest = nullptr;
  for (const Face& detection : detections) {
    if (sameFace(followed, detection, settings) &&
        (!nearest || distance(followed, detection) < distance(followed, *nearest))) {
      nearest = &detection;
    }
  }
  return nearest;
}

const Face* largestFace(const std::vector<Face>& detections) {
  const auto largest =
      std::max_element(detections.begin(), detections.end(),
                       [](const Face& a, const Face& b) { return a.height < b.height; });
  return largest == detections.end() ? nullptr : &*largest;
}

FollowedFrame FaceFollower::next(const std::vector<Face>& detections) {
  FollowedFrame frame;
  if (locked_) {
    const Face* nearest = nearestSameFace(face_, detections, settings_);
    if (nearest) {
      face_ = *nearest;
      misses_ = 0;
      frame.found = true;
    } else if (++misses_ >= settings_.missesToLose) {
      locked_ = false;
      sightings_.clear();
    }
  }
  // Searching, including on the frame the followed face was given up: its
  // detections count as the first sighting of the next face.
  if (!locked_) {
    const Face* largest = largestFace(detections);
    if (largest == nullptr) {
      sightings_.clear();
    } else {
      if (!sightings_.empty() && !sameFace(sightings_.back(), *largest, settings_)) {
        sightings_.clear();
      }
      sightings_.push_back(*largest);
      if (static_cast<int>(sightings_.size()) >= settings_.framesToLock) {
        locked_ = true;
        hasFace_ = true;
        ++segment_;
        face_ = *largest;
        misses_ = 0;
        frame.found = true;
        frame.earlier.assign(sightings_.begin(), sightings_.end() - 1);
        sightings_.clear();
      }
    }
  }
  frame.hasFace = hasFace_;
  frame.segment = segment_;
  frame.face = face_;
  return frame;
}

std::optional<Face> FaceFollower::lockedFace() const {
  return locked_ ? std::optional<Face>(face_) : std::nullopt;
}

std::optional<Face> smoothedAt(const std::vector<FollowedFrame>& frames, std::size_t frame,
                               int radius) {
  if (frame >= frames.size() || !frames[frame].hasFace) {
    return std::nullopt;
  }
  // The window shrinks evenly on both sides near the ends of a lock and of
  // the clip: a lopsided window would lag (or lead) a moving face.
  const int segment = frames[frame].segment;
  const auto inLock = [&](std::size_t i) {
    return i < frames.size() && frames[i].hasFace && frames[i].segment == segment;
  };
  Face sum = frames[frame].face;
  int count = 1;
  for (std::size_t k = 1; k <= static_cast<std::size_t>(radius) && k <= frame; ++k) {
    if (!inLock(frame - k) || !inLock(frame + k)) {
      break;
    }
    for (const std::size_t i : {frame - k, frame + k}) {
      sum.x += frames[i].face.x;
      sum.y += frames[i].face.y;
      sum.height += frames[i].face.height;
    }
    count += 2;
  }
  return Face{sum.x / count, sum.y / count, sum.height / count};
}

} // namespace face
