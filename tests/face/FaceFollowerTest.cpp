// Following a face from tables of detections, and the face track file.
#include "face/FaceFollower.h"
#include "face/FaceTrackFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace face {
namespace {

TEST(FaceFromBox, CentreIsBelowTheBoxCentreAndYCountsFromTheBottom) {
  // A 100-pixel box at (270, 40) in a 640 x 360 picture.
  const Face face = faceFromBox({270, 40, 100, 100}, 640, 360, {0.145, 1.02});
  EXPECT_NEAR(face.x, 320.0 / 640.0, 1e-12);
  // The box's centre is 40 + 50 = 90 pixels from the top, and the first setting lowers it by 0.145
  // of the box's 100 pixels, 14.5. Subtracting from 1 turns the distance from the top into one
  // from the bottom.
  EXPECT_NEAR(face.y, 1.0 - (90.0 + 14.5) / 360.0, 1e-12);
  // The second setting scales the box: 1.02 * 100 = 102 pixels, given as a share of the picture's
  // height.
  EXPECT_NEAR(face.height, 102.0 / 360.0, 1e-12);
}

// Each frame's detections, and what the follower should say of it.
struct Step {
  std::vector<Face> detections;
  bool hasFace;
  bool found;
  Face expected; // checked when hasFace
};

// Feeds the table to the follower one frame at a time, so each row depends on the state left by
// the rows above it. The expected face is compared only where hasFace is set; elsewhere a row may
// leave it empty.
void follow(FaceFollower& follower, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const FollowedFrame frame = follower.next(steps[i].detections);
    EXPECT_EQ(frame.hasFace, steps[i].hasFace);
    EXPECT_EQ(frame.found, steps[i].found);
    if (steps[i].hasFace) {
      EXPECT_DOUBLE_EQ(frame.face.x, steps[i].expected.x);
      EXPECT_DOUBLE_EQ(frame.face.y, steps[i].expected.y);
      EXPECT_DOUBLE_EQ(frame.face.height, steps[i].expected.height);
    }
  }
}

// The tests rest on how these relate: A and A2 are close and alike in size, so they count as one
// face; FAR is larger than both but well out of their reach; SMALL is smaller than both.
const Face A{0.3, 0.6, 0.2};           // the performer
const Face A2{0.32, 0.61, 0.21};       // the performer one frame later
const Face SMALL{0.8, 0.4, 0.08};      // someone at the back
const Face FAR{0.8, 0.5, 0.22};        // a larger face elsewhere
const Face NEAR_SMALL{0.31, 0.6, 0.1}; // in the performer's place, half the size
const Face NEAR_LARGE{0.31, 0.6, 0.4}; // in the performer's place, twice the size

// The empty third frame breaks the run begun by A, so the fourth counts as a first sighting again.
// The order of the detections changes from row to row, showing that size decides and not the place
// in the list.
TEST(FaceFollower, LocksOntoTheLargestFaceSeenTwiceInARow) {
  FaceFollower follower;
  follow(follower, {
                       {{}, false, false, {}},
                       {{SMALL, A}, false, false, {}}, // seen once: not yet
                       {{}, false, false, {}},         // gone again: start over
                       {{A, SMALL}, false, false, {}},
                       {{SMALL, A2}, true, true, A2}, // twice in a row: locked
                   });
}

TEST(FaceFollower, ALockSaysWhereTheFaceWasOnTheFramesThatSawItFirst) {
  FaceFollower follower({.framesToLock = 3});
  follower.next({FAR});
  follower.next({A});
  EXPECT_TRUE(follower.next({A2}).earlier.empty());
  const FollowedFrame locked = follower.next({A2, SMALL});
  // Three frames are needed to lock, so two come before the locking one, oldest first. FAR is not
  // among them: A was out of its reach and started a new run.
  ASSERT_EQ(locked.earlier.size(), 2u);
  EXPECT_DOUBLE_EQ(locked.earlier[0].x, A.x);
  EXPECT_DOUBLE_EQ(locked.earlier[1].x, A2.x);
  // The earlier faces come with the locking frame alone, so a caller has to fill in the past at
  // that moment.
  EXPECT_TRUE(follower.next({A2}).earlier.empty());
}

// A is 0.5 away from FAR, beyond reach, so the run restarts at A and A2 completes it on the third
// frame.
TEST(FaceFollower, AOneFrameStrayBoxIsNeverTaken) {
  FaceFollower follower;
  follow(follower, {
                       {{FAR}, false, false, {}},
                       {{A}, false, false, {}}, // the largest moved: not the same face
                       {{A2}, true, true, A2},
                   });
}

// With a single frame no second sighting can confirm the face, so framesToLock = 1 must lock at
// once.
TEST(FaceFollower, AStillLocksOnItsOneFrame) {
  FaceFollower follower({.framesToLock = 1});
  follow(follower, {{{SMALL, A}, true, true, A}});
}

TEST(FaceFollower, FollowsTheNearestFaceNotTheLargest) {
  FaceFollower follower;
  follow(follower, {
                       {{A}, false, false, {}},
                       {{A}, true, true, A},
                       {{FAR, A2}, true, true, A2},     // a larger face elsewhere is ignored
                       {{A, A2}, true, true, A2},       // of two near ones, the nearer
                       {{FAR, SMALL}, true, false, A2}, // neither is the performer: held
                       // In its place but of another size: not the performer either.
                       {{NEAR_SMALL}, true, false, A2},
                       {{NEAR_LARGE}, true, false, A2},
                   });
}

// A is 0.2 high, so its reach is 0.2: 0.19 away passes and 0.21 does not. Sizes are tried both
// multiplied and divided by 1.55 and 1.65, since the limit of 1.6 holds for growing and shrinking
// alike. No case sits exactly on a limit, where rounding would decide.
TEST(FaceFollower, SameFaceIsNearAndOfASimilarSizeBothWays) {
  const FollowerSettings settings; // reach 1 face height, sizes within 1.6 times
  const struct {
    Face later;
    bool same;
  } cases[] = {
      {A, true},
      {A2, true},
      {Face{0.3 + 0.19, 0.6, 0.2}, true},  // just within reach
      {Face{0.3 + 0.21, 0.6, 0.2}, false}, // just beyond
      {Face{0.3, 0.6, 0.2 * 1.55}, true},
      {Face{0.3, 0.6, 0.2 * 1.65}, false},
      {Face{0.3, 0.6, 0.2 / 1.55}, true},
      {Face{0.3, 0.6, 0.2 / 1.65}, false},
      {NEAR_SMALL, false},
      {NEAR_LARGE, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameFace(A, c.later, settings), c.same)
        << c.later.x << ", " << c.later.y << ", " << c.later.height;
  }
}

TEST(FaceFollower, EachLockIsASegmentOfItsOwn) {
  FaceFollower follower({.framesToLock = 2, .missesToLose = 2});
  const std::vector<std::vector<Face>> detections = {
      {}, {A}, {A}, {A2}, {}, {}, {FAR}, {FAR}, {FAR}, {}, {}, {A}, {A},
  };
  // The number is -1 until the first lock and then stays until the next one. Two misses lose A at
  // frame 5, yet frame 6, where FAR is seen once, still says 0; frame 7 locks FAR as segment 1.
  const std::vector<int> segments = {-1, -1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2};
  std::vector<int> got;
  for (const std::vector<Face>& frame : detections) {
    got.push_back(follower.next(frame).segment);
  }
  EXPECT_EQ(got, segments);
}

// A sighting clears the count of misses, so A2 after two misses earns three more. The frame of the
// third miss already counts as FAR's first sighting, and the old face is still reported until FAR
// locks.
TEST(FaceFollower, HoldsThroughMissesThenTakesTheNewLargestFace) {
  FaceFollower follower({.framesToLock = 2, .missesToLose = 3});
  follow(follower, {
                       {{A}, false, false, {}},
                       {{A}, true, true, A},
                       {{}, true, false, A},
                       {{FAR}, true, false, A},
                       {{A2}, true, true, A2}, // back before the run of misses ended
                       {{}, true, false, A2},
                       {{}, true, false, A2},
                       {{FAR}, true, false, A2}, // third miss: lost, FAR seen once
                       {{FAR}, true, true, FAR}, // seen twice: the new lock
                   });
  EXPECT_TRUE(follower.lockedFace().has_value());
}

TEST(FaceFollower, LockedFaceIsOfferedOnlyWhileLocked) {
  FaceFollower follower({.framesToLock = 2, .missesToLose = 1});
  EXPECT_FALSE(follower.lockedFace());
  follower.next({A});
  follower.next({A});
  ASSERT_TRUE(follower.lockedFace());
  EXPECT_DOUBLE_EQ(follower.lockedFace()->x, A.x);
  follower.next({});
  EXPECT_FALSE(follower.lockedFace());
}

// A frame with a face whose height and y are fixed, so that the smoothing tests vary x alone.
FollowedFrame at(double x, int segment = 0, bool found = true) {
  return FollowedFrame{true, found, segment, Face{x, 0.5, 0.2}, {}};
}

TEST(SmoothedAt, AStraightPanKeepsItsPlaceAndJitterIsCalmed) {
  std::vector<FollowedFrame> pan;
  std::vector<FollowedFrame> shaky;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(-0.01, 0.01);
  for (int i = 0; i < 40; ++i) {
    pan.push_back(at(0.1 + 0.01 * i));
    shaky.push_back(at(0.5 + jitter(random)));
  }
  double rawMotion = 0;
  double smoothMotion = 0;
  // On a straight pan an even window averages to its own centre: frame 1 takes frames 0 to 2,
  // 0.10, 0.11 and 0.12, giving 0.11. A lopsided window of frames 0 to 4 would give 0.12.
  for (std::size_t i = 0; i < pan.size(); ++i) {
    // No lag anywhere, the ends included: the window shrinks evenly there.
    EXPECT_NEAR(smoothedAt(pan, i, 3)->x, pan[i].face.x, 1e-12) << i;
    // Keeps to frames 4 to 35, where both this frame and the one before have full windows of 7;
    // the shrunken ones near the ends calm less.
    if (i > 3 && i + 4 < shaky.size()) {
      rawMotion += std::fabs(shaky[i].face.x - shaky[i - 1].face.x);
      smoothMotion += std::fabs(smoothedAt(shaky, i, 3)->x - smoothedAt(shaky, i - 1, 3)->x);
    }
  }
  // Moving a 7-frame mean on by one swaps one value for another, so its step is a seventh of the
  // difference between two draws. About 1/7 of the raw motion is expected, and 1/4 leaves room for
  // chance.
  EXPECT_LT(smoothMotion, rawMotion / 4);
}

TEST(SmoothedAt, AnImpulseReachesExactlyRadiusFramesEachWay) {
  // One frame 0.7 away among frames at 0.2: with radius 3 it is averaged
  // into the 7 frames centred on it and into no other.
  std::vector<FollowedFrame> frames;
  for (int i = 0; i < 21; ++i) {
    frames.push_back(at(i == 10 ? 0.9 : 0.2));
  }
  for (std::size_t i = 3; i + 3 < frames.size(); ++i) {
    const double expected = i >= 7 && i <= 13 ? 0.2 + 0.7 / 7 : 0.2;
    EXPECT_NEAR(smoothedAt(frames, i, 3)->x, expected, 1e-12) << "frame " << i;
  }
}

TEST(SmoothedAt, ANewLockJumpsAndNothingBeforeTheFirstLock) {
  std::vector<FollowedFrame> frames = {FollowedFrame{}, at(0.2),    at(0.2),   at(0.2),
                                       at(0.8, 1),      at(0.8, 1), at(0.8, 1)};
  EXPECT_FALSE(smoothedAt(frames, 0, 3));
  // The window must stop at the change of segment: averaging all six faces around frame 3 would
  // give 0.5, a place where no face was.
  EXPECT_DOUBLE_EQ(smoothedAt(frames, 3, 3)->x, 0.2);
  EXPECT_DOUBLE_EQ(smoothedAt(frames, 4, 3)->x, 0.8);
  // One past the last of the seven frames gives no face.
  EXPECT_FALSE(smoothedAt(frames, 7, 3));
}

TEST(FaceTrackFile, WrittenRowsReadBackAsTheSameFloats) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(0.0f, 1.5f);
  std::string text = std::string(FACE_TRACK_HEADER) + "\n";
  std::vector<FaceRows> written;
  for (long long frame = 0; frame < 200; ++frame) {
    written.push_back({value(random), value(random), value(random)});
    // The line brings its own line end; only the header needs one added above.
    text += faceTrackLine(frame, written.back());
  }
  std::vector<FaceTrackRow> rows;
  std::string error;
  ASSERT_TRUE(parseFaceTrack(text, rows, error)) << error;
  ASSERT_EQ(rows.size(), written.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].frame, static_cast<long long>(i));
    // Compared exactly, so the text must carry enough digits to restore each float bit for bit.
    EXPECT_EQ(rows[i].rows.x, written[i].x);
    EXPECT_EQ(rows[i].rows.y, written[i].y);
    EXPECT_EQ(rows[i].rows.size, written[i].size);
  }
}

TEST(FaceTrackFile, ARowHoldsUntilTheNextAndEditsByHandAreRead) {
  std::vector<FaceTrackRow> rows;
  std::string error;
  // Spaces around fields, Windows line ends, a blank line and an exponent are all accepted.
  ASSERT_TRUE(parseFaceTrack(
      " frame , faceX,faceY,faceSize\r\n\r\n5, 0.25,0.5,0.3\r\n9,1,0.75,1e-1\n", rows, error))
      << error;
  const FaceTrack track(rows);
  EXPECT_EQ(track.at(0).x, 0.25f); // before the first row: the first
  // Rows are held, not blended: blending between frames 5 and 9 would give 0.8125 here.
  EXPECT_EQ(track.at(8).x, 0.25f);
  EXPECT_EQ(track.at(9).size, 0.1f);
  EXPECT_EQ(track.at(1000).y, 0.75f); // after the last: the last
  EXPECT_EQ(track.lastFrame(), 9);
}

TEST(FaceTrackFile, MistakesNameTheirLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "the file is empty; it needs the header frame,faceX,faceY,faceSize"},
      {"frame,x,y,size\n0,1,1,1\n", "line 1: the first line must be the header"},
      {"frame,faceX,faceY,faceSize\n", "the file has a header but no rows"},
      {"frame,faceX,faceY,faceSize\n0,0.5,0.5\n", "line 2: needs a frame number from 0"},
      {"frame,faceX,faceY,faceSize\n-1,0.5,0.5,0.4\n", "line 2: needs a frame number from 0"},
      {"frame,faceX,faceY,faceSize\n0,0.5,nan,0.4\n", "line 2: needs a frame number from 0"},
      {"frame,faceX,faceY,faceSize\n0,0.5,0.5x,0.4\n", "line 2: needs a frame number from 0"},
      {"frame,faceX,faceY,faceSize\n3,0.5,0.5,0.4\n\n3,0.5,0.5,0.4\n",
       "line 4: frame 3 comes after frame 3; frames must rise"},
  };
  for (const auto& c : cases) {
    std::vector<FaceTrackRow> rows;
    std::string error;
    EXPECT_FALSE(parseFaceTrack(c.text, rows, error)) << c.text;
    // Matches the start of the message only, so the table can leave out how it goes on.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

} // namespace
} // namespace face
