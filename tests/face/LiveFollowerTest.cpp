// Following a face live, from tables of scenes: where the faces are at each
// moment, a detector that answers each frame it takes some time later (and
// takes the next one only then), with a few pixels of jitter, and a render
// of 60 frames a second asking for the rows of each frame.
#include "face/LiveFollower.h"
#include "face/FaceDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace face {
namespace {

constexpr double FPS = 60.0;
const FaceRows HOME{0.5f, 0.55f, 0.45f}; // the user's own rows: the table's defaults

// Where the faces are at a moment.
using Scene = std::function<std::vector<Face>(double)>;

struct Detector {
  double latency = 0.1; // from the frame taken to its answer; one frame in flight
  double jitter = 0.0;  // of centre and height, in picture heights (sigma)
  unsigned seed = 1;
};

struct Frame {
  double time;
  FaceRows rows;
  bool following;
  std::vector<Face> truth;
};

std::vector<Frame> run(LiveFollower& follower, const Scene& scene, double seconds,
                       const Detector& detector = {}, double start = 0.0,
                       const FaceRows& home = HOME) {
  std::mt19937 random(detector.seed);
  std::normal_distribution<double> noise(0.0, detector.jitter > 0 ? detector.jitter : 1.0);
  const auto jitter = [&] { return detector.jitter > 0 ? noise(random) : 0.0; };
  std::vector<Frame> frames;
  bool busy = false;
  LiveDetection pending;
  double answerAt = 0;
  for (int k = 0; start + k / FPS < start + seconds; ++k) {
    const double t = start + k / FPS;
    if (busy && t >= answerAt) {
      follower.detected(pending);
      busy = false;
    }
    if (!busy) {
      pending = {t, scene(t)};
      for (Face& face : pending.faces) {
        face.x += jitter();
        face.y += jitter();
        face.height += jitter();
      }
      answerAt = t + detector.latency;
      busy = true;
    }
    frames.push_back({t, follower.advance(t, home), follower.following(), scene(t)});
  }
  return frames;
}

const Face A{0.3, 0.6, 0.2};
const Face B{0.75, 0.45, 0.22};

Scene still(const Face& face) {
  return [face](double) { return std::vector<Face>{face}; };
}
Scene nobody() {
  return [](double) { return std::vector<Face>{}; };
}
// `first` until `at`, then `then`.
Scene cut(Scene first, double at, Scene then) {
  return [=](double t) { return t < at ? first(t) : then(t); };
}
// Across the picture and back, as a performer sways or walks: a swing of
// half the picture's width, at most `speed` picture widths a second.
Scene moving(double speed) {
  return [speed](double t) {
    const double x = 0.5 - 0.25 * std::cos(speed / 0.25 * t);
    return std::vector<Face>{{x, 0.6 - 0.1 * (x - 0.25), 0.2}};
  };
}

double centreError(const Frame& f) {
  const Face& face = f.truth.front();
  return std::hypot(f.rows.x - face.x, f.rows.y - face.y);
}

double step(const FaceRows& a, const FaceRows& b) {
  return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.size - b.size)});
}

bool near(const FaceRows& rows, const Face& face, double tolerance) {
  const FaceRows framed = rowsFramingFace(face);
  return step(rows, framed) <= tolerance;
}

// The largest change from one frame to the next over [from, to).
double largestStep(const std::vector<Frame>& frames, double from, double to) {
  double largest = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].time >= from && frames[i].time < to) {
      largest = std::max(largest, step(frames[i - 1].rows, frames[i].rows));
    }
  }
  return largest;
}

// ---------------------------------------------------------------- following a moving face

TEST(LiveFollower, FollowsAMovingFaceClosely) {
  struct Case {
    const char* what;
    double speed; // picture widths a second
    Detector detector;
    double responsiveness;
    // The centre's distance from the face's, in the rows' units, after the
    // first second: on average, and on the worst frame (at a turn, where the
    // lead overshoots a little).
    double meanLimit;
    double largestLimit;
  };
  const Case cases[] = {
      {"a detection every 100 ms, a walk", 0.25, {0.1, 0.002}, 0.5, 0.011, 0.05},
      {"a detection every frame, a walk", 0.25, {1.0 / 60.0, 0.002}, 0.5, 0.005, 0.02},
      {"a slow detector (a third of a second), a walk", 0.25, {0.33, 0.002}, 0.5, 0.055, 0.18},
      {"every 100 ms, a quick move, set to quick", 0.6, {0.1, 0.002}, 1.0, 0.045, 0.12},
      {"every 100 ms, a walk, set to stable", 0.25, {0.1, 0.002}, 0.0, 0.012, 0.055},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveFollower follower({.responsiveness = c.responsiveness});
    const std::vector<Frame> frames = run(follower, moving(c.speed), 6.0, c.detector);
    double sum = 0;
    double largest = 0;
    int count = 0;
    for (const Frame& f : frames) {
      if (f.time >= 1.0) {
        EXPECT_TRUE(f.following) << f.time;
        sum += centreError(f);
        largest = std::max(largest, centreError(f));
        ++count;
      }
    }
    std::printf("%s: mean %.4f, largest %.4f\n", c.what, sum / count, largest);
    EXPECT_LT(sum / count, c.meanLimit);
    EXPECT_LT(largest, c.largestLimit);
  }
}

// The lead by the measured velocity makes up for the detector's delay: the
// same scene with the lead taken out (a face that stands still between
// detections would be) is followed less closely.
TEST(LiveFollower, ALeadMakesUpForTheDetectorsDelay) {
  LiveFollower follower;
  const std::vector<Frame> frames = run(follower, moving(0.25), 4.0, {0.15, 0.0});
  // The face moves right over [1, 2) seconds: the rows keep up with it, not
  // behind by the delay.
  double behind = 0;
  int count = 0;
  for (const Frame& f : frames) {
    if (f.time >= 1.0 && f.time < 1.9) {
      behind += f.truth.front().x - f.rows.x;
      ++count;
    }
  }
  // Without a lead, 150 ms of delay at 0.25 widths a second is 0.0375 behind.
  EXPECT_LT(std::fabs(behind / count), 0.012);
}

// ---------------------------------------------------------------- a still face holds still

TEST(LiveFollower, AStillFaceHoldsStillThroughTheDetectorsJitter) {
  struct Case {
    double responsiveness;
    double sizeLimit;   // peak to peak of faceSize, picture heights
    double centreLimit; // of the centre
  };
  // The jitter: 3 thousandths of the picture's height (about 1 pixel of a
  // 360-line grey copy) on centre and height, i.e. 6 thousandths peak to
  // peak on faceSize after framing (twice the height) at every detection:
  // unfiltered, about 0.036 peak to peak on the size and 0.018 on the centre.
  for (const Case& c : {Case{0.0, 0.004, 0.005}, Case{0.5, 0.01, 0.009}, Case{1.0, 0.018, 0.014}}) {
    SCOPED_TRACE(c.responsiveness);
    LiveFollower follower({.responsiveness = c.responsiveness});
    const std::vector<Frame> frames = run(follower, still(A), 8.0, {0.05, 0.003, 7});
    float minSize = 10, maxSize = -10, minX = 10, maxX = -10, minY = 10, maxY = -10;
    for (const Frame& f : frames) {
      if (f.time >= 2.0) {
        minSize = std::min(minSize, f.rows.size);
        maxSize = std::max(maxSize, f.rows.size);
        minX = std::min(minX, f.rows.x);
        maxX = std::max(maxX, f.rows.x);
        minY = std::min(minY, f.rows.y);
        maxY = std::max(maxY, f.rows.y);
      }
    }
    std::printf("responsiveness %.1f: size %.4f, x %.4f, y %.4f peak to peak\n", c.responsiveness,
                maxSize - minSize, maxX - minX, maxY - minY);
    EXPECT_LT(maxSize - minSize, c.sizeLimit);
    EXPECT_LT(maxX - minX, c.centreLimit);
    EXPECT_LT(maxY - minY, c.centreLimit);
  }
}

// ---------------------------------------------------------------- taking a face, losing it

TEST(LiveFollower, ANewFaceIsTakenOnlyOnceSeenForAWhileAndGlidedTo) {
  LiveFollower follower({.confirmSeconds = 0.2, .easeSeconds = 0.5});
  // One stray detection, then nobody: never taken.
  follower.advance(0.0, HOME);
  follower.detected({0.0, {B}});
  follower.detected({0.1, {}});
  follower.detected({0.2, {B}});
  EXPECT_FALSE(follower.following());
  EXPECT_TRUE(near(follower.advance(0.3, HOME), Face{HOME.x, HOME.y, HOME.size / 2.0}, 1e-6));
  // Seen on two detections, but over less than the confirming time: not yet.
  follower.detected({0.3, {A}});
  follower.detected({0.4, {A}});
  EXPECT_FALSE(follower.following());
  follower.detected({0.5, {A}});
  EXPECT_TRUE(follower.following());

  // From there, the glide: no frame jumps, and the face is reached.
  const std::vector<Frame> frames = run(follower, still(A), 1.5, {0.1, 0.0}, 0.5);
  const double distance = step(HOME, rowsFramingFace(A));
  // A smoothstep over 0.5 s at 60 frames a second moves at most 1.5 times its
  // mean speed: 1.5 * distance / 30 a frame.
  EXPECT_LT(largestStep(frames, 0.5, 2.0), 1.6 * distance / 30.0);
  EXPECT_TRUE(near(frames.back().rows, A, 1e-3));
}

TEST(LiveFollower, ALostFaceIsHeldThenTheWindowEasesBackHome) {
  struct Case {
    double hold;
    double detectorLatency;
  };
  for (const Case c : {Case{1.5, 0.1}, Case{0.5, 0.05}, Case{0.0, 0.1}, Case{2.0, 0.4}}) {
    SCOPED_TRACE("hold " + std::to_string(c.hold) + " s, detections every " +
                 std::to_string(c.detectorLatency) + " s");
    LiveFollower follower({.holdSeconds = c.hold, .returnSeconds = 1.0});
    const double gone = 2.0;
    const std::vector<Frame> frames =
        run(follower, cut(still(A), gone, nobody()), gone + c.hold + 3.0, {c.detectorLatency, 0});
    const Face home{HOME.x, HOME.y, HOME.size / 2.0};
    for (const Frame& f : frames) {
      SCOPED_TRACE(f.time);
      if (f.time >= 1.5 && f.time < gone + c.hold) {
        // Held where it was last seen; still followed.
        EXPECT_TRUE(near(f.rows, A, 1e-4));
        EXPECT_TRUE(f.following);
      }
      // Given up once a detection a hold's time after the last sighting
      // missed it, and home a return's time later.
      if (f.time >= gone + c.hold + 2.0 * c.detectorLatency + 1.0 / FPS) {
        EXPECT_FALSE(f.following);
      }
      if (f.time >= gone + c.hold + 2.0 * c.detectorLatency + 1.0 + 2.0 / FPS) {
        EXPECT_TRUE(near(f.rows, home, 1e-6));
      }
    }
    const double distance = step(rowsFramingFace(A), HOME);
    EXPECT_LT(largestStep(frames, 1.5, frames.back().time + 1.0), 1.6 * distance / 60.0)
        << "the way home is a glide";
  }
}

TEST(LiveFollower, AFaceFoundAgainIsGlidedToNeverJumpedTo) {
  struct Case {
    const char* what;
    Scene scene;
    double back; // when the face is back
    Face then;
  };
  const Case cases[] = {
      {"back elsewhere while held", cut(cut(still(A), 1.0, nobody()), 1.8, still(B)), 1.8, B},
      {"back in its place while held", cut(cut(still(A), 1.0, nobody()), 1.8, still(A)), 1.8, A},
      {"back on the way home", cut(cut(still(A), 1.0, nobody()), 3.0, still(B)), 3.0, B},
      {"back at home", cut(cut(still(A), 1.0, nobody()), 6.0, still(B)), 6.0, B},
      {"the performer moved beyond reach", cut(still(A), 1.0, still(B)), 1.0, B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveFollower follower({.holdSeconds = 1.0, .easeSeconds = 0.5, .returnSeconds = 1.0});
    const std::vector<Frame> frames = run(follower, c.scene, c.back + 2.0, {0.1, 0.0});
    // No frame moves more than a glide's steepest step over the longest way
    // there is here (from A to B).
    const double distance = step(rowsFramingFace(A), rowsFramingFace(B));
    EXPECT_LT(largestStep(frames, 0.5, c.back + 2.0), 1.6 * distance / 30.0);
    EXPECT_TRUE(frames.back().following);
    EXPECT_TRUE(near(frames.back().rows, c.then, 1e-3));
  }
}

// ---------------------------------------------------------------- several faces

TEST(LiveFollower, OfSeveralFacesTheNearestIsKeptOrTheLargestTaken) {
  const Face larger{0.75, 0.5, 0.3};  // someone nearer the camera, elsewhere
  const Face similar{0.7, 0.5, 0.22}; // about the performer's size
  struct Case {
    const char* what;
    FaceChoice choice;
    Face other;
    Face followed; // at the end
  };
  const Case cases[] = {
      {"nearest: a larger face elsewhere is ignored", FaceChoice::Nearest, larger, A},
      {"largest: a clearly larger face takes over", FaceChoice::Largest, larger, larger},
      {"largest: one of about the same size does not", FaceChoice::Largest, similar, A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveFollower follower({.choice = c.choice});
    const Face other = c.other;
    const Scene scene = [other](double t) {
      return t < 1.0 ? std::vector<Face>{A} : std::vector<Face>{other, A};
    };
    const std::vector<Frame> frames = run(follower, scene, 3.0, {0.1, 0.0});
    EXPECT_TRUE(frames.back().following);
    EXPECT_TRUE(near(frames.back().rows, c.followed, 1e-3));
  }
}

TEST(LiveFollower, ChoiceAndResponsivenessChangeWhileFollowing) {
  const Face larger{0.75, 0.5, 0.3};
  LiveFollower follower;
  const Scene scene = [larger](double) { return std::vector<Face>{A, larger}; };
  // Nothing followed yet: the largest is taken.
  std::vector<Frame> frames = run(follower, scene, 2.0, {0.1, 0.0});
  EXPECT_TRUE(near(frames.back().rows, larger, 1e-3));
  // Nearest keeps it; Largest too.
  LiveSettings settings = follower.settings();
  settings.choice = FaceChoice::Largest;
  settings.responsiveness = 1.0;
  follower.setSettings(settings);
  frames = run(follower, scene, 1.0, {0.1, 0.0}, 2.0);
  EXPECT_TRUE(follower.following());
  EXPECT_TRUE(near(frames.back().rows, larger, 1e-3));
}

// ---------------------------------------------------------------- detections out of step, home

TEST(LiveFollower, ADetectionOlderThanTheLastIsIgnored) {
  LiveFollower follower({.confirmSeconds = 0.1});
  follower.detected({1.0, {A}});
  follower.detected({1.2, {A}});
  ASSERT_TRUE(follower.following());
  follower.detected({1.1, {B}}); // late, and of a frame before the last
  follower.detected({0.5, {}});
  ASSERT_TRUE(follower.followedFace().has_value());
  EXPECT_DOUBLE_EQ(follower.followedFace()->x, A.x);
}

TEST(LiveFollower, AtHomeTheUsersRowsAreShownAsTheyChange) {
  LiveFollower follower;
  const FaceRows moved{0.2f, 0.3f, 0.8f};
  EXPECT_EQ(step(follower.advance(0.0, HOME), HOME), 0.0);
  EXPECT_EQ(step(follower.advance(0.016, moved), moved), 0.0);
  // Reset forgets the face at once.
  follower.detected({0.0, {A}});
  follower.detected({0.3, {A}});
  ASSERT_TRUE(follower.following());
  follower.advance(1.0, HOME);
  follower.reset();
  EXPECT_FALSE(follower.following());
  EXPECT_EQ(step(follower.advance(1.016, HOME), HOME), 0.0);
}

TEST(LiveFollower, ResponsivenessSpansADecadeOfCutoffs) {
  const SmoothingCutoffs stable = smoothingCutoffs(0.0);
  const SmoothingCutoffs quick = smoothingCutoffs(1.0);
  EXPECT_NEAR(quick.still / stable.still, 10.0, 1e-9);
  EXPECT_NEAR(quick.perSpeed / stable.perSpeed, 10.0, 1e-9);
  EXPECT_EQ(smoothingCutoffs(-3.0).still, stable.still);
  EXPECT_EQ(smoothingCutoffs(7.0).still, quick.still);
}

// ---------------------------------------------------------------- the detector's grey copy

TEST(GreyCopySize, ShortSide360LongSideAtMost640NeverEnlarged) {
  struct Case {
    int width, height;
    GreySize expected;
  };
  const Case cases[] = {
      {1920, 1080, {640, 360}}, {3840, 2160, {640, 360}}, {1280, 720, {640, 360}},
      {1440, 1080, {480, 360}}, // 4:3
      {1080, 1920, {360, 640}}, // a phone held upright
      {2560, 1080, {640, 270}}, // 21:9: the long side holds
      {320, 180, {320, 180}},   // smaller: as it is
      {641, 2, {640, 2}},       {0, 720, {0, 0}},         {1280, -1, {0, 0}},
  };
  for (const Case& c : cases) {
    const GreySize got = greyCopySize(c.width, c.height);
    EXPECT_EQ(got.width, c.expected.width) << c.width << "x" << c.height;
    EXPECT_EQ(got.height, c.expected.height) << c.width << "x" << c.height;
  }
}

} // namespace
} // namespace face
