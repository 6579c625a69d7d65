// Following a face live, beside a render that cannot wait: the detector
// looks at a frame now and then, answers some time after that frame was
// shown, and the render asks for the face rows of every frame it draws.
// Unlike the offline follower (FaceFollower, FacePipeline) nothing here sees
// the future: each frame's rows come from the detections that have arrived
// by then.
//
// Positions are the face rows' units (picture widths from the left, picture
// heights from the bottom, sizes in picture heights); times are seconds on
// one clock of the caller's, the same for detections and frames.
#pragma once

#include "face/FaceFollower.h"
#include "face/FaceTrackFile.h"

#include <optional>
#include <vector>

namespace face {

// Which face to follow when several are in the picture.
enum class FaceChoice {
  Nearest, // the one nearest the face followed so far: a passer-by is ignored
  Largest, // the largest, taken over once it has been seen for a while
};

struct LiveSettings {
  // 0 stable .. 1 quick: how much jitter is smoothed away against how
  // closely a quick move is followed.
  double responsiveness = 0.5;
  // How long the window stays where the face was last seen before it
  // eases back to the user's own face rows.
  double holdSeconds = 1.5;
  FaceChoice choice = FaceChoice::Nearest;
  // A face not followed yet is taken only once it has been seen for this
  // long (and on two detections at least): one stray box never wins.
  double confirmSeconds = 0.2;
  // How long the window takes to glide to a face taken or found again.
  double easeSeconds = 0.5;
  // ... and back to the user's face rows once a face is given up.
  double returnSeconds = 1.0;
};

// One run of the detector: the faces on the frame shown at `time`.
struct LiveDetection {
  double time = 0;
  std::vector<Face> faces;
};

class LiveFollower {
public:
  explicit LiveFollower(const LiveSettings& settings = {});

  // Takes effect from the next frame; a face being followed stays followed.
  void setSettings(const LiveSettings& settings);
  const LiveSettings& settings() const { return settings_; }

  // A detection, as it arrives: later than the frame it looked at, and not
  // on every frame. One older than the last one taken is ignored.
  void detected(const LiveDetection& detection);

  // The rows for the frame drawn at `now`, given the user's own rows: where
  // the window returns to when no face is followed.
  FaceRows advance(double now, const FaceRows& home);

  // A face is followed now: seen within the hold time.
  bool following() const { return state_ == State::Locked; }
  // The followed face as the detector last saw it; nothing when no face is
  // followed. A detector that searches near it may use it.
  std::optional<Face> followedFace() const;

  // Forgets every face: the next frame shows the user's rows.
  void reset();

private:
  enum class State { Home, Locked, Returning };

  // A low-pass filter whose cutoff rises with the signal's speed.
  struct OneEuro {
    bool primed = false;
    double value = 0;
    double sample = 0; // the last sample taken
    double speed = 0;  // the samples' low-passed derivative, per second
    double filter(double x, double dt, double cutoff);
  };

  struct Sighting {
    double time;
    Face face;
  };

  void take(const Face& face, double time);
  void update(const Face& face, double time);
  void beginTransition(double seconds);
  Face estimate(double now) const;
  bool confirm(const Face* candidate, double time);

  LiveSettings settings_;
  State state_ = State::Home;
  // The followed face: its filtered position (x, y, log of the height), the
  // speed of its centre in face heights a second, and when it was last seen.
  OneEuro x_, y_, logHeight_;
  double lastSeen_ = 0;
  double lastDetection_ = -1e300;
  double latestMiss_ = -1e300; // the latest detection that missed it
  double lastCutoff_ = 1.0;    // Hz, the centre's last cutoff
  Face seen_;                  // its last raw detection
  std::vector<Sighting> candidate_;
  // The rows on the last frame drawn, and the glide from there.
  bool drawn_ = false;
  Face shown_;
  double now_ = 0;
  bool gliding_ = false;
  double glideStart_ = 0;
  double glideSeconds_ = 0;
  Face glideFrom_;
};

// The One Euro filter's two parameters from the responsiveness setting: the
// cutoff of a still face (Hz) and how fast it rises with speed (Hz per face
// height a second).
struct SmoothingCutoffs {
  double still;
  double perSpeed;
};
SmoothingCutoffs smoothingCutoffs(double responsiveness);

} // namespace face
