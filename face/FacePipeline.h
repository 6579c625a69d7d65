// Face following beside the render: frames are handed over as they are
// decoded, a thread of its own detects and follows the face in them, and the
// render asks for a frame's smoothed position once the frames after it that
// the smoothing looks at have been seen.
#pragma once

#include "face/FaceDetector.h"
#include "face/FaceFollower.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace face {

// Frames on each side of a frame that its position is averaged over: enough
// to calm a detector's jitter of a few pixels, little enough to keep a quick
// turn of the head.
inline constexpr int SMOOTHING_RADIUS = 3;
// While locked, only the region around the face is searched; the whole
// picture is searched every this many frames (a larger face entering), after
// a miss, and while no face is locked.
inline constexpr int FULL_SCAN_EVERY = 30;

class FacePipeline {
public:
  FacePipeline(std::unique_ptr<FaceDetector> detector, const FollowerSettings& settings);
  // Stops the thread; frames not yet looked at are dropped.
  ~FacePipeline();
  FacePipeline(const FacePipeline&) = delete;
  FacePipeline& operator=(const FacePipeline&) = delete;

  // Hands over the next frame. Its pixels must stay as they are until
  // faceAt() has answered for the frame SMOOTHING_RADIUS frames after it
  // (or for the last frame, after endOfInput()).
  void submit(const FrameView& frame);
  // No more frames come.
  void endOfInput();
  // The followed face on frame `frame` (from 0, already submitted), waiting
  // for the detection it needs; nothing while no face has been locked.
  // `found`: whether the face was detected on that frame, not held.
  std::optional<Face> faceAt(long long frame, bool& found);

private:
  void work();

  std::unique_ptr<FaceDetector> detector_;
  FaceFollower follower_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FrameView> waiting_;
  std::vector<FollowedFrame> followed_;
  long long submitted_ = 0;
  bool ended_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace face
