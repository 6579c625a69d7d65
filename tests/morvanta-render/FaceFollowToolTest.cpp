// --follow-face end to end: the built tool, OpenCV's cascade from opencv-data
// and ffmpeg, on a small clip made here from the test portrait with a known
// face path, a stretch without a face, and a cut to a larger shot.
#include "face/FaceDetector.h"
#include "face/FaceTrackFile.h"
#include "morvanta-render/os/Subprocess.h"
#include "tests/morvanta-render/ScratchFolderTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace render {
namespace {

namespace fs = std::filesystem;

const std::string TOOL = MORVANTA_RENDER_PATH;
const std::string PORTRAIT = std::string(TEST_DATA_DIR) + "/astronaut-256.png";

// Where the face is in the 256-pixel portrait, top-left origin: the centre
// between nose and mouth, and its height from brows to chin.
constexpr double FACE_X = 113;
constexpr double FACE_Y = 64;

struct Outcome {
  int code = -1;
  std::string err;
};

Outcome runProgram(const std::vector<std::string>& argv) {
  std::string error;
  std::unique_ptr<Subprocess> child =
      Subprocess::start(argv, Subprocess::Stream::Null, Subprocess::Stream::Pipe, error);
  EXPECT_TRUE(child) << error;
  Outcome run;
  if (child) {
    std::string out;
    readAll(child->stdoutFd(), out);
    child->closeStdout();
    child->wait(error);
    run.code = child->exitCode();
    run.err = child->errorOutput();
  }
  return run;
}

Outcome runTool(std::vector<std::string> args) {
  args.insert(args.begin(), TOOL);
  return runProgram(args);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<face::FaceTrackRow> readLog(const std::string& path) {
  std::vector<face::FaceTrackRow> rows;
  std::string error;
  EXPECT_TRUE(face::parseFaceTrack(fileText(path), rows, error)) << path << ": " << error;
  return rows;
}

// The clip: 320 x 240 at 30 fps, 90 frames over a fine texture. Frames 0-44:
// the portrait 112 pixels high pans down and right; 45-59: no face; 60-89:
// the portrait 150 pixels high pans left.
constexpr int W = 320;
constexpr int H = 240;
constexpr int FRAMES = 90;

struct Shot {
  bool face = false;
  double left = 0; // the portrait's top-left corner, pixels from the top-left
  double top = 0;
  double side = 0;
};

Shot shotAt(int frame) {
  const double t = frame / 30.0;
  if (frame < 45) {
    return {true, 10 + 60 * t, 20 + 20 * t, 112};
  }
  if (frame < 60) {
    return {};
  }
  return {true, 150 - 40 * (t - 2), 40, 150};
}

void makeClip(const std::string& path) {
  const std::string filters =
      "[1:v]split[a][b];[a]scale=112:112[small];[b]scale=150:150[large];"
      "[0:v][small]overlay=x='10+60*t':y='20+20*t':enable='lt(t,1.49)'[v1];"
      "[v1][large]overlay=x='150-40*(t-2)':y=40:enable='gte(t,1.99)',format=yuv420p";
  const Outcome made = runProgram(
      {"ffmpeg",
       "-hide_banner",
       "-nostdin",
       "-v",
       "error",
       "-y",
       "-f",
       "lavfi",
       "-i",
       "color=c=gray:s=320x240:r=30,geq=lum='128+50*sin(X/5)*cos(Y/7)+30*sin((X+Y)/23)':cb=128:"
       "cr=128",
       "-framerate",
       "30",
       "-loop",
       "1",
       "-i",
       PORTRAIT,
       "-filter_complex",
       filters,
       "-frames:v",
       std::to_string(FRAMES),
       "-c:v",
       "libx264",
       "-crf",
       "18",
       path});
  ASSERT_EQ(made.code, 0) << made.err;
}

class FaceFollowToolTest : public ScratchFolderTest {
protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    if (!face::faceDetectorBuilt()) {
      GTEST_SKIP() << "built without OpenCV";
    }
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
};

TEST_F(FaceFollowToolTest, FollowsAMovingFaceHoldsWithoutOneAndTheLogDrivesTheSameRender) {
  const std::string clip = path("clip.mp4");
  makeClip(clip);
  const Outcome followed = runTool(
      {clip, "-o", path("followed.mp4"), "--follow-face", "--face-log", path("followed.csv")});
  ASSERT_EQ(followed.code, 0) << followed.err;
  const std::vector<face::FaceTrackRow> rows = readLog(path("followed.csv"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(FRAMES));

  int faceFrames = 0;
  int close = 0;
  double followedMotion = 0;
  double trueMotion = 0;
  for (int frame = 0; frame < FRAMES; ++frame) {
    EXPECT_EQ(rows[frame].frame, frame);
    const Shot shot = shotAt(frame);
    if (!shot.face) {
      continue;
    }
    ++faceFrames;
    const double scale = shot.side / 256.0;
    const double x = (shot.left + FACE_X * scale) / W;
    const double y = 1.0 - (shot.top + FACE_Y * scale) / H;
    // Apart in picture heights, both ways.
    const double apart =
        std::hypot((rows[frame].rows.x - x) * W / H, static_cast<double>(rows[frame].rows.y) - y);
    close += apart <= 0.05 ? 1 : 0;
    // The framing: twice the face's height, brows to chin about 0.19 of
    // the portrait.
    EXPECT_NEAR(rows[frame].rows.size, 2 * 0.19 * shot.side / H, 0.05) << frame;
    if (frame > 0 && shotAt(frame - 1).face) {
      const Shot before = shotAt(frame - 1);
      trueMotion += std::hypot((shot.left - before.left) / H, (shot.top - before.top) / H);
      followedMotion +=
          std::hypot((rows[frame].rows.x - rows[frame - 1].rows.x) * W / H,
                     static_cast<double>(rows[frame].rows.y - rows[frame - 1].rows.y));
    }
  }
  EXPECT_GE(close, faceFrames * 85 / 100) << "frames with the centre within 0.05 of the face";
  // No shake: the window moves about as far as the face does.
  EXPECT_LT(followedMotion, trueMotion * 1.25) << "true path " << trueMotion;
  // Without a face the window holds where it was (after the smoothing's
  // few frames), until the next shot.
  for (int frame = 49; frame < 60; ++frame) {
    EXPECT_EQ(rows[frame].rows.x, rows[48].rows.x) << frame;
    EXPECT_EQ(rows[frame].rows.y, rows[48].rows.y) << frame;
  }
  std::istringstream said(followed.err);
  std::string last;
  for (std::string line; std::getline(said, line);) {
    last = line;
  }
  int found = 0;
  ASSERT_EQ(
      std::sscanf(last.c_str(), "morvanta-render: a face was found on %d of 90 frames", &found), 1)
      << followed.err;
  EXPECT_GE(found, faceFrames * 85 / 100);
  EXPECT_LE(found, FRAMES - 15 + 3); // the shot without a face is not found but held

  // The log drives a render of its own and comes back unchanged.
  const Outcome tracked = runTool({clip, "-o", path("tracked.mp4"), "--face-track",
                                   path("followed.csv"), "--face-log", path("tracked.csv")});
  ASSERT_EQ(tracked.code, 0) << tracked.err;
  EXPECT_EQ(fileText(path("tracked.csv")), fileText(path("followed.csv")));

  // A span is followed on its own frames, one log row per frame rendered,
  // numbered as the clip's frames: 30 to 44.
  const Outcome span = runTool({clip, "-o", path("span.mp4"), "--start", "1", "--duration", "0.5",
                                "--follow-face", "--face-log", path("span.csv")});
  ASSERT_EQ(span.code, 0) << span.err;
  const std::vector<face::FaceTrackRow> spanRows = readLog(path("span.csv"));
  ASSERT_EQ(spanRows.size(), 15u);
  int near = 0;
  int spanFaces = 0;
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(spanRows[k].frame, 30 + k);
    if (shotAt(30 + k).face) {
      ++spanFaces;
      near += std::hypot((spanRows[k].rows.x - rows[30 + k].rows.x) * W / H,
                         static_cast<double>(spanRows[k].rows.y - rows[30 + k].rows.y)) <= 0.05;
    }
  }
  EXPECT_GE(near, spanFaces * 85 / 100) << "rows within 0.05 of the whole clip's, of " << spanFaces;

  // Tracks go by the clip's frames. The whole clip's log drives a span with
  // its own rows for those frames (and so logs them back as they were); a
  // track of frames 30 to 59 drives those frames, and one that does not
  // cover the frames rendered is said to.
  std::string part = std::string(face::FACE_TRACK_HEADER) + "\n";
  for (int frame = 30; frame < 60; ++frame) {
    part += face::faceTrackLine(frame, rows[frame].rows);
  }
  {
    std::ofstream out(path("part.csv"), std::ios::binary);
    out << part;
  }
  struct TrackCase {
    std::vector<std::string> args;
    std::string track;
    std::string log;  // the log the render writes back
    std::string note; // said of the track; empty: nothing
  };
  const TrackCase tracks[] = {
      {{"--start", "1", "--duration", "1"}, "followed.csv", part, ""},
      {{"--start", "30f", "--duration", "30f"}, "part.csv", part, ""},
      {{"--start", "20f", "--duration", "20f"},
       "part.csv",
       "",
       "part.csv has rows for input frames 30 to 59; the render shows frames 20 to 39: its first "
       "row holds before frame 30"},
      {{},
       "part.csv",
       "",
       "part.csv has rows for input frames 30 to 59; the render shows frames 0 to 89: its first "
       "row "
       "holds before frame 30, its last after frame 59"},
  };
  for (const TrackCase& t : tracks) {
    std::vector<std::string> args = {clip,          "-o",         path("t.mp4"), "--face-track",
                                     path(t.track), "--face-log", path("t.csv")};
    args.insert(args.end(), t.args.begin(), t.args.end());
    const Outcome run = runTool(args);
    ASSERT_EQ(run.code, 0) << run.err;
    if (!t.log.empty()) {
      EXPECT_EQ(fileText(path("t.csv")), t.log) << t.track;
    }
    EXPECT_EQ(run.err.find("has rows for input frames") != std::string::npos, !t.note.empty())
        << run.err;
    if (!t.note.empty()) {
      EXPECT_NE(run.err.find(t.note), std::string::npos) << run.err;
    }
  }

  // --frames N follows the first N frames only, as if the clip ended there:
  // the smoothing looks no further ahead than the render goes.
  const std::string cut = path("cut.mp4");
  ASSERT_EQ(runProgram({"ffmpeg", "-v", "error", "-y", "-i", clip, "-frames:v", "40", "-c:v",
                        "libx264", "-qp", "0", cut})
                .code,
            0);
  const Outcome first = runTool({clip, "-o", path("first.mp4"), "--follow-face", "--frames", "40",
                                 "--face-log", path("first.csv")});
  ASSERT_EQ(first.code, 0) << first.err;
  const Outcome cutRun =
      runTool({cut, "-o", path("cutrun.mp4"), "--follow-face", "--face-log", path("cut.csv")});
  ASSERT_EQ(cutRun.code, 0) << cutRun.err;
  EXPECT_EQ(fileText(path("first.csv")), fileText(path("cut.csv")));
}

TEST_F(FaceFollowToolTest, AStillIsFramedOnceInItsPictureUnitsWhateverTheFrame) {
  const Outcome plain = runTool(
      {PORTRAIT, "-o", path("plain.png"), "--follow-face", "--face-log", path("plain.csv")});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.err.find("a face was found on 1 of 1 frame\n"), std::string::npos) << plain.err;
  const std::vector<face::FaceTrackRow> rows = readLog(path("plain.csv"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0].rows.x, FACE_X / 256, 0.02);
  EXPECT_NEAR(rows[0].rows.y, 1 - FACE_Y / 256, 0.02);
  // The picture is the one the logged rows give, set by hand: the face is
  // followed on the first (here the only) frame too, not drawn at the rows'
  // defaults.
  const auto number = [](float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return std::string(text);
  };
  const Outcome set = runTool(
      {PORTRAIT, "-o", path("set.png"), "--set", "faceX=" + number(rows[0].rows.x), "--set",
       "faceY=" + number(rows[0].rows.y), "--set", "faceSize=" + number(rows[0].rows.size)});
  ASSERT_EQ(set.code, 0) << set.err;
  EXPECT_TRUE(fileText(path("plain.png")) == fileText(path("set.png")))
      << "the followed still differs from the still with its logged face rows";
  const Outcome defaults = runTool({PORTRAIT, "-o", path("defaults.png")});
  ASSERT_EQ(defaults.code, 0) << defaults.err;
  EXPECT_FALSE(fileText(path("plain.png")) == fileText(path("defaults.png")));

  // Placed whole in a wider frame, stretched to it, and cut to a narrower
  // one: the same face, in the picture's units; a faceSize given keeps its
  // value.
  const struct {
    const char* size;
    const char* framing;
  } frames[] = {{"512x256", nullptr}, {"512x256", "--stretch"}, {"256x512", "--fill"}};
  for (const auto& f : frames) {
    std::vector<std::string> args = {
        PORTRAIT,        "-o",    path("other.png"), "--size",     f.size,
        "--follow-face", "--set", "faceSize=0.7",    "--face-log", path("other.csv")};
    if (f.framing) {
      args.push_back(f.framing);
    }
    const Outcome other = runTool(args);
    ASSERT_EQ(other.code, 0) << other.err;
    const std::vector<face::FaceTrackRow> otherRows = readLog(path("other.csv"));
    ASSERT_EQ(otherRows.size(), 1u);
    const double tolerance = f.framing && std::string(f.framing) == "--stretch" ? 0.02 : 0.004;
    EXPECT_NEAR(otherRows[0].rows.x, rows[0].rows.x, tolerance) << f.size;
    EXPECT_NEAR(otherRows[0].rows.y, rows[0].rows.y, tolerance) << f.size;
    EXPECT_EQ(otherRows[0].rows.size, 0.7f) << f.size;
  }
}

TEST_F(FaceFollowToolTest, NoFaceRendersAsSetAndSaysSoAndABadModelIsOneLine) {
  const std::string noise = path("noise.png");
  const Outcome made =
      runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "color=c=gray:s=160x120,geq=lum='128+60*sin(X/3)*cos(Y/4)':cb=128:"
                  "cr=128",
                  "-frames:v", "1", noise});
  ASSERT_EQ(made.code, 0) << made.err;
  const Outcome none =
      runTool({noise, "-o", path("none.png"), "--follow-face", "--face-log", path("none.csv")});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_NE(none.err.find("no face was found on the 1 frame; the face rows stayed as set"),
            std::string::npos)
      << none.err;
  EXPECT_EQ(fileText(path("none.csv")), std::string(face::FACE_TRACK_HEADER) + "\n" +
                                            face::faceTrackLine(0, {0.5f, 0.55f, 0.45f}));

  const Outcome badModel = runTool(
      {PORTRAIT, "-o", path("bad.png"), "--follow-face", "--face-model", path("missing.xml")});
  EXPECT_EQ(badModel.code, 1);
  EXPECT_EQ(badModel.err, "morvanta-render: no face model at " + path("missing.xml") + "\n");
  EXPECT_FALSE(fs::exists(path("bad.png")));
}

} // namespace
} // namespace render
