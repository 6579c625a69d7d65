#include "face/LiveFollower.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace face {

namespace {

// Why a One Euro filter (Casiez, Roussel and Vogel, CHI 2012): a detector's
// box jitters by a few pixels from frame to frame, and a fixed low-pass that
// calms that jitter lags a quick move by a good part of a second; one quick
// enough for the move lets the jitter through. The One Euro filter is a
// first-order low-pass whose cutoff rises with the signal's own speed, so a
// still face is filtered hard (it holds still) and a moving one lightly (it
// is followed closely). It works on samples that arrive at any rate, which
// a detector that slows down under load needs, and its two parameters map
// onto one "stable <-> quick" setting. A critically damped spring would
// smooth as well, but at one stiffness for jitter and for moves alike.
constexpr double PI = 3.14159265358979323846;
// The derivative's own cutoff, as the filter's authors advise.
constexpr double SPEED_CUTOFF = 1.5;
// A face's size changes slowly (leaning in) while the cascade's boxes jump by
// its scale steps: the size is filtered harder than the centre.
constexpr double SIZE_CUTOFF_SHARE = 0.35;

// The detector answers a frame some time after it was shown, and the filter
// lags a moving face by its time constant: the followed centre is led by its
// measured velocity over that time, bounded so that a wrong velocity cannot
// carry the window far.
constexpr double MAX_LEAD_SECONDS = 0.5;
constexpr double MAX_LEAD_HEIGHTS = 0.5; // face heights
// Below this speed (face heights a second) the velocity is mostly jitter and
// leading by it would make a still face breathe; the lead comes in fully by
// twice it.
constexpr double LEAD_FROM_SPEED = 0.4;

// A face found again after this long unseen is glided to rather than
// filtered to: the filter's first step toward a face that moved would be a
// visible jump.
constexpr double GLIDE_AFTER_GAP = 0.3;
// In Largest mode another face takes over only when it is clearly larger:
// two faces of about one size would otherwise take turns.
constexpr double LARGER_BY = 1.2;

const FollowerSettings SAME_FACE; // the offline follower's idea of one face

double alpha(double cutoff, double dt) {
  const double tau = 1.0 / (2.0 * PI * cutoff);
  return 1.0 / (1.0 + tau / dt);
}

double smoothstep(double u) {
  return u * u * (3.0 - 2.0 * u);
}

Face lerp(const Face& a, const Face& b, double s) {
  return Face{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.height + (b.height - a.height) * s};
}

} // namespace

SmoothingCutoffs smoothingCutoffs(double responsiveness) {
  const double r = std::clamp(responsiveness, 0.0, 1.0);
  // A decade from stable to quick: 0.3 .. 3 Hz for a still face, and a
  // face moving one face height a second adds 0.5 .. 5 Hz.
  const double decade = std::pow(10.0, r);
  return {0.3 * decade, 0.5 * decade};
}

double LiveFollower::OneEuro::filter(double x, double dt, double cutoff) {
  if (!primed) {
    primed = true;
    value = x;
    speed = 0;
  } else {
    value += alpha(cutoff, dt) * (x - value);
  }
  sample = x;
  return value;
}

LiveFollower::LiveFollower(const LiveSettings& settings) : settings_(settings) {}

void LiveFollower::setSettings(const LiveSettings& settings) {
  settings_ = settings;
}

void LiveFollower::reset() {
  const LiveSettings settings = settings_;
  *this = LiveFollower(settings);
}

std::optional<Face> LiveFollower::followedFace() const {
  return state_ == State::Locked ? std::optional<Face>(seen_) : std::nullopt;
}

void LiveFollower::beginTransition(double seconds) {
  gliding_ = drawn_ && seconds > 0;
  glideFrom_ = shown_;
  glideStart_ = now_;
  glideSeconds_ = seconds;
}

void LiveFollower::take(const Face& face, double time) {
  x_ = {};
  y_ = {};
  logHeight_ = {};
  x_.filter(face.x, 0, 0);
  y_.filter(face.y, 0, 0);
  logHeight_.filter(std::log(face.height), 0, 0);
  state_ = State::Locked;
  lastSeen_ = time;
  latestMiss_ = -std::numeric_limits<double>::infinity();
  seen_ = face;
  candidate_.clear();
  beginTransition(settings_.easeSeconds);
}

void LiveFollower::update(const Face& face, double time) {
  // Two detections of one moment (or a clock that went back) carry no speed.
  const double dt = std::max(time - lastSeen_, 1e-3);
  const double h = std::exp(logHeight_.value);
  const double logH = std::log(face.height);
  // The derivatives first: the cutoff rises with the speed they say. They
  // are taken between samples, not from the filtered value, whose lag would
  // overstate a steady move's speed.
  const auto speedOf = [&](OneEuro& f, double sample) {
    f.speed += alpha(SPEED_CUTOFF, dt) * ((sample - f.sample) / dt - f.speed);
  };
  speedOf(x_, face.x);
  speedOf(y_, face.y);
  speedOf(logHeight_, logH);
  const SmoothingCutoffs c = smoothingCutoffs(settings_.responsiveness);
  lastCutoff_ = c.still + c.perSpeed * std::hypot(x_.speed, y_.speed) / h;
  x_.filter(face.x, dt, lastCutoff_);
  y_.filter(face.y, dt, lastCutoff_);
  logHeight_.filter(logH, dt,
                    SIZE_CUTOFF_SHARE * (c.still + c.perSpeed * std::fabs(logHeight_.speed)));
  lastSeen_ = time;
  seen_ = face;
}

Face LiveFollower::estimate(double now) const {
  const double h = std::exp(logHeight_.value);
  Face face{x_.value, y_.value, h};
  // Led from when the face was last seen to now (no further once a detection
  // has missed it: a lost face does not drift on), plus the filter's lag.
  const double until = latestMiss_ > lastSeen_ ? std::min(now, latestMiss_) : now;
  const double lead =
      std::min(std::max(until - lastSeen_, 0.0) + 1.0 / (2.0 * PI * lastCutoff_), MAX_LEAD_SECONDS);
  const double speed = std::hypot(x_.speed, y_.speed) / h; // face heights a second
  const double gate = std::clamp((speed - LEAD_FROM_SPEED) / LEAD_FROM_SPEED, 0.0, 1.0);
  double dx = x_.speed * lead * gate;
  double dy = y_.speed * lead * gate;
  const double reach = std::hypot(dx, dy) / h;
  if (reach > MAX_LEAD_HEIGHTS) {
    dx *= MAX_LEAD_HEIGHTS / reach;
    dy *= MAX_LEAD_HEIGHTS / reach;
  }
  face.x += dx;
  face.y += dy;
  return face;
}

bool LiveFollower::confirm(const Face* candidate, double time) {
  if (candidate == nullptr) {
    candidate_.clear();
    return false;
  }
  if (!candidate_.empty() && !sameFace(candidate_.back().face, *candidate, SAME_FACE)) {
    candidate_.clear();
  }
  candidate_.push_back({time, *candidate});
  return candidate_.size() >= 2 && time - candidate_.front().time >= settings_.confirmSeconds;
}

void LiveFollower::detected(const LiveDetection& detection) {
  if (detection.time < lastDetection_) {
    return;
  }
  lastDetection_ = detection.time;
  const double time = detection.time;
  const std::vector<Face>& faces = detection.faces;
  if (state_ != State::Locked) {
    const Face* candidate = largestFace(faces);
    if (confirm(candidate, time)) {
      take(*candidate, time);
    }
    return;
  }

  const Face* match = nearestSameFace(seen_, faces, SAME_FACE);
  // Another face than the followed one, which may take over: in Largest mode
  // a clearly larger one, and in either mode any face once the followed one
  // has been missed (the performer stepped further than a detection reaches).
  const Face* largest = largestFace(faces);
  const Face* rival = nullptr;
  if (match == nullptr) {
    rival = largest;
  } else if (settings_.choice == FaceChoice::Largest && largest != match &&
             largest->height > match->height * LARGER_BY) {
    rival = largest;
  }
  if (confirm(rival, time)) {
    take(*rival, time);
    return;
  }
  if (match != nullptr) {
    const bool missed = latestMiss_ > lastSeen_;
    if (missed && time - lastSeen_ >= GLIDE_AFTER_GAP) {
      take(*match, time);
    } else {
      update(*match, time);
    }
    return;
  }
  latestMiss_ = time;
  if (time - lastSeen_ >= settings_.holdSeconds) {
    state_ = State::Returning;
    beginTransition(settings_.returnSeconds);
  }
}

FaceRows LiveFollower::advance(double now, const FaceRows& home) {
  now_ = std::max(now, now_);
  const Face homeFace{home.x, home.y, home.size / FACE_FRAMING};
  const Face target = state_ == State::Locked ? estimate(now_) : homeFace;
  Face shown = target;
  if (gliding_) {
    const double u = (now_ - glideStart_) / glideSeconds_;
    if (u < 1.0) {
      shown = lerp(glideFrom_, target, smoothstep(std::max(u, 0.0)));
    } else {
      gliding_ = false;
    }
  }
  if (!gliding_ && state_ == State::Returning) {
    state_ = State::Home;
  }
  shown_ = shown;
  drawn_ = true;
  return rowsFramingFace(shown);
}

} // namespace face
