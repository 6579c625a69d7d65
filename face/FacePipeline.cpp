/*
 * Runs face detection on a worker thread and gives the render smoothed positions. Frames queue in
 * submit(), work() passes them in order through detector and follower, and faceAt() waits for the
 * results it needs. One mutex guards the queue, the results and the flags, and one condition
 * variable wakes both sides.
 */
#include "face/FacePipeline.h"

#include <algorithm>

namespace face {

// thread_ is declared last in the class, so the mutex, queue and flags exist before work() can
// touch them.
FacePipeline::FacePipeline(std::unique_ptr<FaceDetector> detector, const FollowerSettings& settings)
    : detector_(std::move(detector)), follower_(settings), thread_([this] { work(); }) {}

FacePipeline::~FacePipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FacePipeline::submit(const FrameView& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(frame);
    ++submitted_;
  }
  changed_.notify_all();
}

void FacePipeline::endOfInput() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

std::optional<Face> FacePipeline::faceAt(long long frame, bool& found) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The smoothing looks SMOOTHING_RADIUS frames ahead, or up to the last.
  changed_.wait(lock, [&] {
    // Frame 10 needs index 13, so 14 results; once input has ended after 12 frames it needs only
    // index 11.
    const long long needed =
        ended_ ? std::min(frame + SMOOTHING_RADIUS, submitted_ - 1) : frame + SMOOTHING_RADIUS;
    return static_cast<long long>(followed_.size()) > needed;
  });
  found = followed_[static_cast<std::size_t>(frame)].found;
  return smoothedAt(followed_, static_cast<std::size_t>(frame), SMOOTHING_RADIUS);
}

void FacePipeline::work() {
  long long frame = 0;
  bool missed = true;
  for (;;) {
    FrameView view;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (stopping_) {
        return;
      }
      view = waiting_.front();
      waiting_.pop_front();
    }
    const std::optional<Face> locked = follower_.lockedFace();
    const bool full = !locked || missed || frame % FULL_SCAN_EVERY == 0;
    // Runs without the mutex, so submit() and faceAt() are not held up by a slow detection.
    const FollowedFrame followed =
        follower_.next(detector_->detect(view, full ? std::nullopt : locked));
    missed = !followed.found;
    ++frame;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The frames that saw the new face before it was taken show it too;
      // the render, behind by the smoothing's look-ahead, has not drawn them.
      const std::size_t first =
          followed_.size() - std::min(followed_.size(), followed.earlier.size());
      // Lines up the tails of both lists: with 5 results and 2 earlier sightings, k = 3 takes
      // earlier[0] and k = 4 takes earlier[1].
      for (std::size_t k = first; k < followed_.size(); ++k) {
        FollowedFrame& before = followed_[k];
        before.hasFace = true;
        before.found = true;
        before.segment = followed.segment;
        before.face = followed.earlier[followed.earlier.size() - (followed_.size() - k)];
      }
      followed_.push_back(followed);
    }
    changed_.notify_all();
  }
}

} // namespace face
