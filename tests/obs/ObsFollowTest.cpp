// Following a face live in real libobs: clips played by the clock (a real
// face pasted on a plain background, moving, cut away and back, two faces,
// a still face), the filter following them, and what it reports through
// its get_face_follow procedure checked against where the face is on each
// frame drawn. Detection may be slow on a loaded machine: every wait keys
// on what the filter reports (its detections, found), bounded, and the
// checks hold for whatever follows a detection, not for its rate.
#include "face/FaceDetector.h"
#include "obs/FaceFollowStage.h"
#include "params/ParamTable.h"
#include "tests/obs/ObsHarness.h"

#include <gtest/gtest.h>

#include <obs.h>
#include <util/platform.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace morvanta::obstest {
namespace {

constexpr int W = 640;
constexpr int H = 360;
constexpr double FPS = 30.0;
// The user's own rows in these tests, where the window returns.
constexpr double HOME_X = 0.5;
constexpr double HOME_Y = 0.55;
constexpr double HOME_SIZE = 0.45;

// What get_face_follow answers.
struct Follow {
  bool found = false;
  double x = 0;
  double y = 0;
  double size = 0;
  long long detections = 0;
};

Follow followOf(obs_source_t* filter) {
  calldata_t call;
  calldata_init(&call);
  const bool called =
      proc_handler_call(obs_source_get_proc_handler(filter), "get_face_follow", &call);
  EXPECT_TRUE(called) << "the filter has no get_face_follow";
  Follow f;
  f.found = calldata_bool(&call, "found");
  f.x = calldata_float(&call, "face_x");
  f.y = calldata_float(&call, "face_y");
  f.size = calldata_float(&call, "face_size");
  f.detections = calldata_int(&call, "detections");
  calldata_free(&call);
  return f;
}

// The portrait's part around its face: what the clips paste.
const host::Rgba8Image& faceCrop() {
  static const host::Rgba8Image crop = portraitFace(MORVANTA_OBS_PORTRAIT);
  return crop;
}

// Where the face is in a paste, as the detector sees it: its centre's offset
// from the paste's centre and its height, in paste heights. Measured once on
// a frame composed here (the crop pasted on the clips' background), with the
// same OpenCV cascade the filter uses.
struct FaceInPaste {
  double dx = 0;
  double dy = 0;
  double height = 0;
};

const FaceInPaste& faceInPaste() {
  static const FaceInPaste measured = [] {
    const double pasteHeight = 0.6;
    const int side = static_cast<int>(pasteHeight * H);
    const host::Rgba8Image scaled = scaledPicture(faceCrop(), side, side);
    host::Rgba8Image frame = solidPicture(W, H, 82, 92, 107, 255);
    const int left = W / 2 - side / 2;
    const int bottom = H / 2 - side / 2;
    for (int y = 0; y < side; ++y) {
      std::copy_n(scaled.row(y), side * 4, frame.row(bottom + y) + left * 4);
    }
    std::string error;
    auto detector = face::FaceDetector::open(face::defaultFaceModelPath(), error);
    EXPECT_TRUE(detector) << error;
    FaceInPaste f;
    if (detector) {
      const std::vector<face::Face> faces =
          detector->detect(face::FrameView{frame.rgba.data(), W, H, 0, 0, W, H}, std::nullopt);
      EXPECT_EQ(faces.size(), 1u) << "the cascade finds the pasted face";
      if (!faces.empty()) {
        const double centreX = (left + side / 2.0) / W;
        const double centreY = (bottom + side / 2.0) / H;
        f = {(faces[0].x - centreX) * W / side, (faces[0].y - centreY) * H / side,
             faces[0].height * H / side};
      }
    }
    return f;
  }();
  return measured;
}

// The face rows that frame a paste's face: where the followed centre should
// be, and the faceSize of the tool's framing.
struct Where {
  double x, y, size;
};
Where faceOf(const Paste& paste) {
  const FaceInPaste& f = faceInPaste();
  const double side = paste.height * H; // pixels, the paste being square
  return {paste.x + f.dx * side / W, paste.y + f.dy * side / H,
          face::FACE_FRAMING * f.height * paste.height};
}

// The centre's distance from the face's, in picture heights.
double heightsApart(const Follow& follow, const Where& where) {
  return std::hypot((follow.x - where.x) * W / H, follow.y - where.y);
}

std::string followJson(const std::string& more = "") {
  char text[256];
  std::snprintf(text, sizeof text,
                R"({"followFace": true, "faceX": %.9g, "faceY": %.9g, "faceSize": %.9g%s%s})",
                HOME_X, HOME_Y, HOME_SIZE, more.empty() ? "" : ", ", more.c_str());
  return text;
}

// OBS hands a video source's new settings to it on its video thread's next
// tick. That thread needs the graphics context for its own frame, which the
// tests' drawing hardly ever lets go of: they wait here, without drawing,
// until the video thread has begun two more frames, the first of them after
// the update and so having applied it.
void setSettings(obs_source_t* filter, const std::string& json) {
  obs_data_t* settings = obs_data_create_from_json(json.c_str());
  obs_source_update(filter, settings);
  obs_data_release(settings);
  const std::uint64_t ticked = obs_get_video_frame_time();
  const std::uint64_t deadline = os_gettime_ns() + 60'000'000'000ull;
  int ticks = 0;
  for (std::uint64_t last = ticked; ticks < 2;) {
    const std::uint64_t now = obs_get_video_frame_time();
    if (now != last) {
      last = now;
      ++ticks;
    }
    if (os_gettime_ns() > deadline) {
      ADD_FAILURE() << "waited 60 s for OBS's video thread to begin two frames; it began " << ticks;
      return;
    }
    std::this_thread::yield();
  }
}

// One frame drawn and what the filter and the clip say of it.
struct Drawn {
  double wall; // seconds since the clip started, when it was drawn
  ClipFrame clip;
  Follow follow;
};

struct Player {
  obs_source_t* clip;
  obs_source_t* filter;
  std::uint64_t start = os_gettime_ns();

  Drawn draw() const {
    renderFrame(clip, W, H, Draw::Straight);
    return {static_cast<double>(os_gettime_ns() - start) * 1e-9, lastClipFrame(clip),
            followOf(filter)};
  }
  // Draws frames until `done` says so, at most `limit` seconds; the frames.
  std::vector<Drawn> until(const std::function<bool(const Drawn&)>& done, double limit,
                           const char* what) const {
    std::vector<Drawn> frames;
    const std::uint64_t deadline = os_gettime_ns() + static_cast<std::uint64_t>(limit * 1e9);
    for (;;) {
      frames.push_back(draw());
      if (done(frames.back())) {
        return frames;
      }
      if (os_gettime_ns() > deadline) {
        ADD_FAILURE() << "waited " << limit << " s for " << what << "; it did not come ("
                      << frames.back().follow.detections << " detections, found "
                      << frames.back().follow.found << ")";
        return frames;
      }
    }
  }
  // Draws frames until the clip shows its frame at `time` or later.
  std::vector<Drawn> untilClip(double time, const char* what) const {
    return until([time](const Drawn& d) { return d.clip.time >= time; }, time + 120.0, what);
  }
};

// A clip and a following filter on it, taken down at the end.
struct Scene {
  obs_source_t* clip;
  obs_source_t* filter;
  Scene(ClipScript script, const std::string& json) {
    clip = createClipSource("clip", W, H, FPS, faceCrop(), std::move(script));
    filter = addFilter(clip, json);
  }
  ~Scene() {
    removeFilter(clip, filter);
    obs_source_release(clip);
  }
  Player player() const { return {clip, filter}; }
};

constexpr double PASTE = 0.6; // the pasted crop's height: a face about a quarter of the picture

// The face's first detection can take a while on a loaded machine (the
// cascade loads first): bounded generously.
constexpr double FIRST_FOUND_LIMIT = 120.0;

// ---------------------------------------------------------------- properties

TEST(ObsFollow, PropertiesSitAfterTheTablesAndFollowingIsOffByDefault) {
  ASSERT_TRUE(face::faceDetectorBuilt());
  obs_properties_t* props = obs_get_source_properties("morvanta_filter");
  obs_property_t* group = obs_properties_get(props, obs::FOLLOW_GROUP);
  ASSERT_NE(group, nullptr);
  obs_properties_t* content = obs_property_group_content(group);
  struct Expected {
    const char* key;
    obs_property_type type;
  };
  for (const Expected& e : {Expected{obs::FOLLOW_FACE, OBS_PROPERTY_BOOL},
                            Expected{obs::FOLLOW_RESPONSE, OBS_PROPERTY_FLOAT},
                            Expected{obs::FOLLOW_HOLD, OBS_PROPERTY_FLOAT},
                            Expected{obs::FOLLOW_CHOICE, OBS_PROPERTY_LIST},
                            Expected{obs::SHOW_DETECTION, OBS_PROPERTY_BOOL},
                            Expected{obs::FOLLOW_RESET, OBS_PROPERTY_BUTTON}}) {
    obs_property_t* p = obs_properties_get(content, e.key);
    ASSERT_NE(p, nullptr) << e.key;
    EXPECT_EQ(obs_property_get_type(p), e.type) << e.key;
    EXPECT_TRUE(obs_property_enabled(p)) << e.key;
  }
  EXPECT_STREQ(obs_property_description(obs_properties_get(content, obs::SHOW_DETECTION)),
               "Show detection");
  EXPECT_EQ(obs_properties_get(content, "followUnavailable"), nullptr)
      << "this machine has the detector and its models";
  obs_properties_destroy(props);
  obs_data_t* defaults = obs_get_source_defaults("morvanta_filter");
  EXPECT_FALSE(obs_data_get_bool(defaults, obs::FOLLOW_FACE));
  obs_data_release(defaults);

  // A saved scene without the settings: nothing followed, nothing detected,
  // the user's rows drawn.
  Scene scene(
      [](double) {
        return std::vector<Paste>{{0.3, 0.5, PASTE}};
      },
      R"({"faceX": 0.61, "faceY": 0.4, "faceSize": 0.7})");
  for (int i = 0; i < 10; ++i) {
    const Drawn d = scene.player().draw();
    EXPECT_FALSE(d.follow.found);
    EXPECT_EQ(d.follow.detections, 0);
    EXPECT_FLOAT_EQ(static_cast<float>(d.follow.x), 0.61f);
    EXPECT_FLOAT_EQ(static_cast<float>(d.follow.y), 0.4f);
    EXPECT_FLOAT_EQ(static_cast<float>(d.follow.size), 0.7f);
  }
  EXPECT_EQ(takeLoggedProblems(), "");
}

// ---------------------------------------------------------------- a moving face, a still one

TEST(ObsFollow, FollowsAFaceMovingAcross) {
  // Across the picture and back in 8 seconds, at most about a sixth of its
  // width a second: a performer walking slowly or swaying.
  const ClipScript across = [](double t) {
    return std::vector<Paste>{{0.5 - 0.2 * std::cos(2.0 * M_PI * t / 8.0), 0.5, PASTE}};
  };
  Scene scene(across, followJson());
  const Player player = scene.player();
  const std::vector<Drawn> first = player.until([](const Drawn& d) { return d.follow.found; },
                                                FIRST_FOUND_LIMIT, "the face to be found");
  ASSERT_TRUE(first.back().follow.found);
  // From a second after it is found, for six seconds of the clip.
  const double from = first.back().clip.time + 1.0;
  player.untilClip(from, "the clip to reach a second after the face was found");
  const std::vector<Drawn> frames = player.untilClip(from + 6.0, "six seconds of the clip");
  std::size_t near = 0;
  double largest = 0;
  for (const Drawn& d : frames) {
    const double apart = heightsApart(d.follow, faceOf(d.clip.pastes.front()));
    near += apart <= 0.05 ? 1 : 0;
    largest = std::max(largest, apart);
  }
  const long long detections = frames.back().follow.detections - frames.front().follow.detections;
  std::printf("moving face: %zu of %zu frames within 0.05 picture heights (largest %.3f), %lld "
              "detections\n",
              near, frames.size(), largest, detections);
  EXPECT_GE(near, frames.size() * 8 / 10);
  EXPECT_GT(detections, 0);
  EXPECT_EQ(takeLoggedProblems(), "");
}

TEST(ObsFollow, AStillFaceHoldsStill) {
  const Paste paste{0.35, 0.45, PASTE};
  Scene scene([paste](double) { return std::vector<Paste>{paste}; }, followJson());
  const Player player = scene.player();
  // Found, then three more detections: the glide to it is over.
  const long long found = player
                              .until([](const Drawn& d) { return d.follow.found; },
                                     FIRST_FOUND_LIMIT, "the face to be found")
                              .back()
                              .follow.detections;
  const double glideEnd = player.draw().wall + 1.0;
  player.until(
      [&](const Drawn& d) { return d.follow.detections >= found + 3 && d.wall >= glideEnd; },
      FIRST_FOUND_LIMIT, "three more detections and the glide's end");
  const std::vector<Drawn> frames =
      player.until([start = player.draw().follow.detections](
                       const Drawn& d) { return d.follow.detections >= start + 10; },
                   FIRST_FOUND_LIMIT, "ten detections of the still face");
  double minSize = 10, maxSize = 0, minX = 10, maxX = 0, minY = 10, maxY = 0;
  for (const Drawn& d : frames) {
    EXPECT_TRUE(d.follow.found);
    minSize = std::min(minSize, d.follow.size);
    maxSize = std::max(maxSize, d.follow.size);
    minX = std::min(minX, d.follow.x);
    maxX = std::max(maxX, d.follow.x);
    minY = std::min(minY, d.follow.y);
    maxY = std::max(maxY, d.follow.y);
  }
  std::printf("still face over %zu frames: size %.4f .. %.4f, x %.4f .. %.4f, y %.4f .. %.4f\n",
              frames.size(), minSize, maxSize, minX, maxX, minY, maxY);
  // A tenth of a percent of the picture: under a pixel at 1080 lines.
  EXPECT_LT(maxSize - minSize, 0.002) << "the window breathes";
  EXPECT_LT(maxX - minX, 0.002);
  EXPECT_LT(maxY - minY, 0.002);
  const Where where = faceOf(paste);
  EXPECT_LT(heightsApart(frames.back().follow, where), 0.03);
  EXPECT_NEAR(frames.back().follow.size, where.size, 0.05);
  EXPECT_EQ(takeLoggedProblems(), "");
}

// ---------------------------------------------------------------- losing a face, finding it again

double step(const Follow& a, const Follow& b) {
  return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.size - b.size)});
}

// How far the rows moved from one drawn frame to the next, at most, against
// how far a glide of `seconds` over `distance` may move in the time between
// them: a smoothstep's steepest is 1.5 times its mean speed. The filter
// takes its time inside the drawing of a frame, the test its own after it:
// the time between frames i - 1 and i as the filter saw it is within the
// test's time from frame i - 2 to frame i. Below 1 is a glide; a jump is
// more, however quickly or slowly the machine draws.
double jumpiness(const std::vector<Drawn>& frames, double distance, double seconds) {
  double worst = 0;
  for (std::size_t i = 2; i < frames.size(); ++i) {
    const double dt = frames[i].wall - frames[i - 2].wall;
    const double allowed = distance * std::min(1.0, 1.6 * dt / seconds) + 1e-3;
    worst = std::max(worst, step(frames[i - 1].follow, frames[i].follow) / allowed);
  }
  return worst;
}

double rowsApart(const Follow& a, const Where& b) {
  return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.size - b.size)});
}

TEST(ObsFollow, ALostFaceIsHeldThenLeftForHomeAndAFaceBackIsGlidedTo) {
  // The face at A; a cut to nobody at 4 s; a face at B from 9 s on. The hold
  // is one second, the return home one, so the window is home well before 9 s
  // on a quick machine; on a slow one, wherever the return has got to.
  const Paste a{0.3, 0.5, PASTE};
  const Paste b{0.68, 0.55, PASTE * 0.8};
  const double gone = 4.0;
  const double back = 9.0;
  const ClipScript script = [=](double t) {
    if (t < gone) {
      return std::vector<Paste>{a};
    }
    return t < back ? std::vector<Paste>{} : std::vector<Paste>{b};
  };
  Scene scene(script, followJson(R"("followHold": 1.0)"));
  const Player player = scene.player();
  player.until([](const Drawn& d) { return d.follow.found; }, FIRST_FOUND_LIMIT,
               "the face to be found");
  // However long the face took to be found, the clip starts again from it:
  // the face where it was, the cut four seconds on.
  restartClip(scene.clip);
  std::vector<Drawn> before = player.untilClip(gone, "the cut");
  const Follow held = before[before.size() - 2].follow; // the last frame with the face
  EXPECT_LT(heightsApart(held, faceOf(a)), 0.03);

  // Held: still followed, the rows where the face was, until given up.
  const std::vector<Drawn> holding = player.until([](const Drawn& d) { return !d.follow.found; },
                                                  FIRST_FOUND_LIMIT, "the face to be given up");
  for (const Drawn& d : holding) {
    // Within a tenth of a percent: the last detections before the cut (of
    // the region around the face or of the whole picture) differ by as much.
    EXPECT_LT(rowsApart(d.follow, {held.x, held.y, held.size}), 0.002) << "at " << d.clip.time;
  }
  // The hold counts from the last frame the detector saw the face on,
  // which may be some of its runs before the cut on a loaded machine: the
  // window is given up no sooner than the hold less a quarter second (a
  // first miss giving it up would be a frame or two after the cut).
  EXPECT_GE(holding.back().clip.time - gone, 1.0 - 0.25) << "given up before the hold";

  // Home: the user's rows, reached by a glide, before the face is back.
  const Where home{HOME_X, HOME_Y, HOME_SIZE};
  const std::vector<Drawn> returning =
      player.until([&](const Drawn& d) { return rowsApart(d.follow, home) < 1e-6; },
                   back - holding.back().clip.time + 0.5, "the window to return home");
  for (const Drawn& d : returning) {
    EXPECT_FALSE(d.follow.found);
  }
  const double homeDistance = rowsApart(held, home);
  EXPECT_LT(jumpiness(returning, homeDistance, 1.0), 1.0) << "the way home is a glide, not a jump";

  // Found again at B: glided to, never jumped to.
  player.untilClip(back, "the face to come back");
  const std::vector<Drawn> again =
      player.until([&](const Drawn& d) { return rowsApart(d.follow, faceOf(b)) < 0.01; },
                   FIRST_FOUND_LIMIT, "the window to reach the face found again");
  EXPECT_TRUE(again.back().follow.found);
  const double distance = rowsApart(returning.back().follow, faceOf(b));
  std::printf("held %zu frames, home in %zu, the face again in %zu; jumpiness %.2f and %.2f\n",
              holding.size(), returning.size(), again.size(),
              jumpiness(returning, homeDistance, 1.0), jumpiness(again, distance, 0.5));
  EXPECT_LT(jumpiness(again, distance, 0.5), 1.0) << "the face found again is jumped to";
  EXPECT_EQ(takeLoggedProblems(), "");
}

// ---------------------------------------------------------------- two faces, settings while
// running

TEST(ObsFollow, OfTwoFacesTheFollowedOneIsKeptOrTheLargestTakenAsSetWhileRunning) {
  // The performer alone first; from 2 s a larger face beside them.
  const Paste performer{0.28, 0.5, PASTE * 0.8};
  const Paste larger{0.72, 0.5, PASTE * 1.15};
  const ClipScript script = [=](double t) {
    return t < 2.0 ? std::vector<Paste>{performer} : std::vector<Paste>{performer, larger};
  };
  Scene scene(script, followJson());
  const Player player = scene.player();
  player.until([](const Drawn& d) { return d.follow.found; }, FIRST_FOUND_LIMIT,
               "the face to be found");
  restartClip(scene.clip); // the performer alone again, however long that took
  player.untilClip(2.0, "the second face");
  // Kept on the performer for ten detections of both faces.
  const long long start = player.draw().follow.detections;
  const std::vector<Drawn> both =
      player.until([&](const Drawn& d) { return d.follow.detections >= start + 10; },
                   FIRST_FOUND_LIMIT, "ten detections of both faces");
  for (const Drawn& d : both) {
    EXPECT_LT(heightsApart(d.follow, faceOf(performer)), 0.05);
  }

  // Largest, while running: the larger face is taken.
  setSettings(scene.filter, followJson(R"("followChoice": 1)"));
  // The size the cascade gives a face differs a little with its scale from
  // the one measured: the centre is held closely, the size less so.
  const Where taken = faceOf(larger);
  player.until(
      [&](const Drawn& d) {
        return heightsApart(d.follow, taken) < 0.02 && std::fabs(d.follow.size - taken.size) < 0.04;
      },
      FIRST_FOUND_LIMIT, "the larger face to be taken");

  // Show detection on: a box drawn on the output around the face as the
  // window shows it (green for the followed face), where there was none.
  struct Green {
    std::size_t count = 0;
    double x = 0; // their centroid, in output pixels from the lower left
    double y = 0;
  };
  const auto green = [&] {
    const host::Rgba8Image out = renderFrame(scene.clip, W, H, Draw::Straight);
    Green g;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const std::uint8_t* p = out.row(y) + x * 4;
        if (p[0] < 80 && p[1] > 220 && p[2] < 80) {
          ++g.count;
          g.x += x;
          g.y += y;
        }
      }
    }
    if (g.count > 0) {
      g.x /= static_cast<double>(g.count);
      g.y /= static_cast<double>(g.count);
    }
    return g;
  };
  EXPECT_EQ(green().count, 0u);
  setSettings(scene.filter, followJson(R"("followChoice": 1, "showDetection": true)"));
  // The window frames the face at twice its height, so its box is half the
  // window's height, and centred where the window shows the face point.
  const auto row = [](const char* name) { return PARAM_SPECS[findParamIndex(name)].defaultValue; };
  const double side = row("windowHeight") * H / face::FACE_FRAMING;
  const Green box = green();
  EXPECT_GT(box.count, static_cast<std::size_t>(4 * 2 * side * 0.8)) << "a box around the face";
  EXPECT_LT(box.count, static_cast<std::size_t>(4 * 4 * side * 1.2)) << "one box";
  EXPECT_NEAR(box.x, (row("windowX") + (row("faceAnchor") - 0.5) * row("windowWidth")) * W,
              0.03 * W);
  EXPECT_NEAR(box.y, row("windowY") * H, 0.03 * H);

  // Following off: the user's rows on the next frame, nothing found.
  setSettings(scene.filter,
              R"({"followFace": false, "faceX": 0.4, "faceY": 0.6, "faceSize": 0.3})");
  const Drawn off = player.draw();
  EXPECT_FALSE(off.follow.found);
  EXPECT_FLOAT_EQ(static_cast<float>(off.follow.x), 0.4f);
  EXPECT_FLOAT_EQ(static_cast<float>(off.follow.y), 0.6f);
  EXPECT_FLOAT_EQ(static_cast<float>(off.follow.size), 0.3f);
  EXPECT_EQ(green().count, 0u) << "no box while following is off";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(player.draw().follow.detections, off.follow.detections) << "no detections while off";
  }

  // On again: following starts afresh and finds a face.
  setSettings(scene.filter, followJson(R"("followChoice": 1)"));
  player.until([](const Drawn& d) { return d.follow.found; }, FIRST_FOUND_LIMIT,
               "the face to be found once following is on again");

  // The Reset button: the count starts again, nothing followed until found.
  obs_properties_t* props = obs_source_properties(scene.filter);
  obs_property_t* reset = obs_properties_get(props, obs::FOLLOW_RESET);
  ASSERT_NE(reset, nullptr);
  const long long beforeReset = player.draw().follow.detections;
  ASSERT_GT(beforeReset, 2);
  obs_property_button_clicked(reset, scene.filter);
  obs_properties_destroy(props);
  const Drawn afterReset = player.draw();
  EXPECT_FALSE(afterReset.follow.found);
  EXPECT_LE(afterReset.follow.detections, 1);
  player.until([](const Drawn& d) { return d.follow.found; }, FIRST_FOUND_LIMIT,
               "the face to be found after a reset");
  EXPECT_EQ(takeLoggedProblems(), "");
}

// ---------------------------------------------------------------- teardown

// Filters made and destroyed with following on, each while its detector is
// searching a frame (handed over on the frame before): the thread is joined
// without a deadlock, nothing is left behind. Under AddressSanitizer
// (tests/sanitizers/run.sh asan) nothing may leak or be touched after it is
// freed; everywhere, libobs's count of its allocations must come back to
// zero (checked when libobs shuts down).
TEST(ObsFollowChurn, FiftyFollowingFiltersDestroyedWhileDetecting) {
  obs_source_t* clip = createClipSource("clip", W, H, FPS, faceCrop(), [](double t) {
    return std::vector<Paste>{{0.4 + 0.1 * std::sin(t), 0.5, PASTE}};
  });
  for (int n = 0; n < 50; ++n) {
    SCOPED_TRACE("filter " + std::to_string(n));
    obs_source_t* filter =
        addFilter(clip, followJson(n % 2 == 0 ? R"("showDetection": true)" : ""));
    const Player player{clip, filter};
    if (n % 10 == 0) {
      // Now and then, after a detection has been answered; the others are
      // destroyed while the detector is still loading or searching.
      player.until([](const Drawn& d) { return d.follow.detections > 0; }, FIRST_FOUND_LIMIT,
                   "a detection");
    }
    player.draw();
    player.draw();
    removeFilter(clip, filter);
  }
  obs_source_release(clip);
  EXPECT_EQ(takeLoggedProblems(), "");
}

} // namespace
} // namespace morvanta::obstest
