// Following one performer's face through a clip, from the boxes a face
// detector finds on each frame. Everything here is arithmetic on positions:
// no pictures, no detector, so that locking, holding and smoothing are tested
// from tables of detections.
//
// Positions are in the picture's units, as the effect's face rows count
// them: x in picture widths from the left, y in picture heights from the
// bottom, sizes in picture heights.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace face {

// A box as a detector reports it, in the pixels of the picture it searched:
// from the top-left corner, y down.
struct DetectorBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A face: its centre and its height.
struct Face {
  double x = 0;
  double y = 0;
  double height = 0;
};

// Where the face is in a detector's box. A frontal cascade's box sits on the
// brows and the upper lip: the face's centre (between nose and mouth) is a
// little below the box's, and the face, brow to chin, is about as tall as
// the box. Measured on the demo portrait.
struct BoxGeometry {
  double centreBelow = 0.145; // box heights below the box's centre
  double heightScale = 1.02;  // face heights per box height
};

// The face a box in a `width` x `height` picture shows, in picture units.
Face faceFromBox(const DetectorBox& box, int width, int height, const BoxGeometry& geometry = {});

struct FollowerSettings {
  // Frames in a row the same largest face must be seen on before it is taken:
  // one stray box never wins. A still, with one frame, takes 1.
  int framesToLock = 2;
  // Misses in a row after which the face is given up and the largest new
  // face may be taken. Until then the last position holds.
  int missesToLose = 10;
  // A detection belongs to the followed face when its centre lies within
  // this many face heights of the last one and its height within this
  // factor of the last.
  double reach = 1.0;
  double sizeFactor = 1.6;
};

// What the follower says of one frame.
struct FollowedFrame {
  bool hasFace = false; // a face was locked on this frame or earlier
  bool found = false;   // the followed face was detected on this frame
  int segment = -1;     // which lock the position belongs to; -1 before any
  Face face;            // the position: detected, or held from the last one
  // On the frame a face is locked: where it was on the frames before, which
  // saw it too but could not yet take it (oldest first). Rendering behind
  // the detector, those frames can show it as well.
  std::vector<Face> earlier;
};

class FaceFollower {
public:
  explicit FaceFollower(const FollowerSettings& settings = {}) : settings_(settings) {}

  // Takes one frame's detections (any order) and answers the frame.
  FollowedFrame next(const std::vector<Face>& detections);

  // The followed face while locked, for a detector that searches near it;
  // nothing while searching for a face to lock onto.
  std::optional<Face> lockedFace() const;

private:
  FollowerSettings settings_;
  bool locked_ = false;
  bool hasFace_ = false;
  int segment_ = -1;
  int misses_ = 0;
  Face face_;
  std::vector<Face> sightings_; // the largest face on the last frames in a row, while not locked
};

// Whether `b` can be the same face as `a` one frame later.
bool sameFace(const Face& a, const Face& b, const FollowerSettings& settings);
// Of `detections`, the one nearest `followed` (in face heights, and in size
// on a log scale) that can be the same face; null when none can.
const Face* nearestSameFace(const Face& followed, const std::vector<Face>& detections,
                            const FollowerSettings& settings);
// The largest of `detections` (the first of equals); null when there are none.
const Face* largestFace(const std::vector<Face>& detections);

// The position shown on frame `frame`: the mean of the followed positions
// from `radius` frames before to `radius` frames after, over the frames of
// the same lock only, so that a new lock (a cut to another performer) is a
// clean jump and not a glide. Nothing for a frame before any lock.
std::optional<Face> smoothedAt(const std::vector<FollowedFrame>& frames, std::size_t frame,
                               int radius);

} // namespace face
