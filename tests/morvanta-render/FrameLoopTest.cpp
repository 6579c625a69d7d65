// The frame loop with small stand-ins for the input, the plugin's drawing
// and the output: how many frames, which rows each sets, the drain of a
// whole video, interrupts between frames and failures on the way. The
// plans are real ones, made from command lines.
#include "morvanta-render/FrameLoop.h"
#include "morvanta-render/outputs/OutputFile.h"
#include "morvanta-render/sources/FaceSource.h"
#include "morvanta-render/sources/InputOpen.h"

#include <gtest/gtest.h>

#include <array>

#include <fstream>
#include <sstream>

namespace render {
namespace {

// Goes through the real argument parser. EXPECT rather than ASSERT because ASSERT needs a void
// function: a bad command line fails the test but still returns whatever options were filled in.
Options parsed(std::vector<std::string> args) {
  Options options;
  std::string error;
  EXPECT_TRUE(parseArguments(args, options, error)) << error;
  return options;
}

RenderPlan planOf(std::vector<std::string> args, MediaKind kind, double seconds = 0,
                  const FaceRowsGiven& faces = {}) {
  InputFacts input;
  input.kind = kind;
  input.width = input.video.width = 4;
  input.height = input.video.height = 2;
  input.video.fps = input.video.averageFps = FrameRate{10, 1};
  input.video.duration = input.video.pictureDuration = seconds;
  RenderPlan plan;
  std::string error;
  EXPECT_TRUE(planRender(parsed(std::move(args)), input, plan, error, faces)) << error;
  return plan;
}

// Gives `frames` frames (a still: one, then the same), failing at `failAt`,
// each carrying the face `faces` has for it (none past its end), and says
// what it was asked.
class FakeSource : public FrameSource {
public:
  FakeSource(long long frames, bool still = false, long long failAt = -1, Read drained = Read::End)
      : frames_(frames), still_(still), failAt_(failAt), drained_(drained) {}
  bool open(std::string&) override { return true; }
  Read next(SourceFrame& frame, std::string& error) override {
    if (given_ == failAt_) {
      error = "frame " + std::to_string(given_) + " is broken";
      return Read::Failed;
    }
    calls += "next;";
    const std::size_t index = static_cast<std::size_t>(asked_++);
    frame.face = index < faces.size() ? faces[index] : FrameFace{};
    if (still_ && given_ > 0) {
      return Read::Same;
    }
    if (given_ == frames_) {
      return Read::End;
    }
    frame.picture = host::Rgba8Image(4, 2);
    frame.picture.rgba[0] = static_cast<std::uint8_t>(given_++);
    return Read::Frame;
  }
  void drawn(host::Rgba8Image&) override { calls += "drawn;"; }
  Read drain(long long frames, std::string& error) override {
    calls += "drain " + std::to_string(frames) + ";";
    error = "cut short";
    return drained_;
  }
  void stop() override { calls += "stop;"; }

  std::string calls;
  std::vector<FrameFace> faces;

private:
  long long asked_ = 0;
  long long frames_;
  bool still_;
  long long failAt_;
  Read drained_;
  // Frames handed out so far, which is also the index of the next one.
  long long given_ = 0;
};

// Records the rows set and the frames drawn; refuses row `refuse`, and
// draws pixels of alpha `alpha`.
class FakeDrawer : public FrameDrawer {
public:
  // A refused row is recorded too, before the refusal is returned.
  bool setRow(std::uint32_t row, float value) override {
    rows.push_back({row, value});
    return row != refuse;
  }
  bool draw(long long index, const host::Rgba8Image& input, bool fresh, host::Rgba8Image& rendered,
            std::string&) override {
    // Frame 1 drawn from fresh input 1 reads "1+1 ", and a repeated one just "1 ". The input is
    // looked at only when fresh, since a source may empty a still's pixels once they have been
    // drawn.
    drawn += std::to_string(index) + (fresh ? "+" + std::to_string(input.rgba[0]) : "") + " ";
    rendered = host::Rgba8Image(4, 2);
    std::fill(rendered.rgba.begin(), rendered.rgba.end(), std::uint8_t{255});
    // Only the first pixel gets `alpha`; the rest stay opaque, so one transparent pixel has to be
    // enough for the loop to notice.
    rendered.rgba[3] = alpha;
    return true;
  }

  std::vector<std::pair<std::uint32_t, float>> rows;
  std::string drawn;
  // UINT32_MAX stands for refusing no row.
  std::uint32_t refuse = UINT32_MAX;
  std::uint8_t alpha = 255;
};

class FakeWriter : public OutputWriter {
public:
  bool open(std::string&) override { return true; }
  bool writeFrame(host::Rgba8Image&, std::string& error) override {
    if (written == failAt) {
      error = "disk full";
      return false;
    }
    ++written;
    return true;
  }
  bool finish(std::string&) override { return true; }
  bool commit(std::string&) override { return true; }

  long long written = 0;
  long long failAt = -1;
};

// The interrupt check for runs that nobody interrupts.
bool never() {
  return false;
}

TEST(FrameLoop, AStillIsUploadedOnceAndSweptRowsAreSetPerFrameInOrder) {
  const std::uint32_t echoX = morvanta::findParamIndex("echoX");
  const std::uint32_t echoY = morvanta::findParamIndex("echoY");
  const RenderPlan plan = planOf(
      {"in.png", "-o", "o.mp4", "--frames", "3", "--animate", "echoX=-1:1", "--set", "echoY=0.5"},
      MediaKind::Png);
  FakeSource source(1, true);
  FakeDrawer drawer;
  FakeWriter writer;
  const FrameRun run = runFrames(plan, source, drawer, writer, nullptr, never);
  EXPECT_EQ(run.end, FrameRun::End::Done);
  EXPECT_EQ(run.frames, 3);
  EXPECT_EQ(writer.written, 3);
  EXPECT_EQ(drawer.drawn, "0+0 1 2 ");
  // Both rows before the first frame, then the sweep alone; no drain for a still.
  EXPECT_EQ(drawer.rows, (std::vector<std::pair<std::uint32_t, float>>{
                             {echoX, -1.0f}, {echoY, 0.5f}, {echoX, 0.0f}, {echoX, 1.0f}}));
  EXPECT_EQ(source.calls, "next;drawn;next;next;stop;");
}

TEST(FrameLoop, FramesEndAtTheLimitOrTheInputsEndAndAWholeVideoIsDrained) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    long long sourceFrames;
    long long frames;
    std::string calls; // after the last frame drawn
  };
  const Case cases[] = {
      // The video's 1 s at 10 fps bounds the render; what ffmpeg has past it is read.
      {"whole", {"in.mp4", "-o", "o.mp4"}, 50, 10, "drain 10;stop;"},
      // It ends early (asked once more): no more frames than it has, drained all the same.
      {"short", {"in.mp4", "-o", "o.mp4"}, 4, 4, "next;drain 4;stop;"},
      // --frames: only those, nothing drained.
      {"frames", {"in.mp4", "-o", "o.mp4", "--frames", "3"}, 50, 3, "stop;"},
  };
  for (const Case& c : cases) {
    const RenderPlan plan = planOf(c.args, MediaKind::Video, 1.0);
    FakeSource source(c.sourceFrames);
    FakeDrawer drawer;
    FakeWriter writer;
    const FrameRun run = runFrames(plan, source, drawer, writer, nullptr, never);
    EXPECT_EQ(run.end, FrameRun::End::Done) << c.name;
    EXPECT_EQ(run.frames, c.frames) << c.name;
    EXPECT_EQ(writer.written, c.frames) << c.name;
    const std::string calls = source.calls;
    EXPECT_EQ(calls.substr(calls.rfind("drawn;") + 6), c.calls) << c.name;
  }
}

TEST(FrameLoop, AnInterruptStopsBetweenFramesWithoutDraining) {
  const RenderPlan plan = planOf({"in.mp4", "-o", "o.mp4"}, MediaKind::Video, 1.0);
  FakeSource source(50);
  FakeDrawer drawer;
  FakeWriter writer;
  const FrameRun run =
      runFrames(plan, source, drawer, writer, nullptr, [&writer] { return writer.written == 2; });
  EXPECT_EQ(run.end, FrameRun::End::Stopped);
  EXPECT_EQ(run.frames, 2);
  EXPECT_EQ(drawer.drawn, "0+0 1+1 ");
  EXPECT_EQ(source.calls, "next;drawn;next;drawn;stop;");
}

TEST(FrameLoop, AFailureOnTheWayEndsTheRunWithOneLine) {
  const std::uint32_t echoX = morvanta::findParamIndex("echoX");
  struct Case {
    const char* name;
    FakeSource source;
    std::uint32_t refuse;
    long long writeFailsAt;
    FrameRun::End end;
    long long frames;
    std::string error;
    std::string output = "o.mp4";
    std::vector<std::string> more{}; // options besides
    double seconds = 1.0;            // the input's length; 0: it does not tell
  };
  Case cases[] = {
      {"input breaks", FakeSource(50, false, 2), UINT32_MAX, -1, FrameRun::End::InputFailed, 2,
       "frame 2 is broken; o.mp4 not written"},
      {"damage at the end", FakeSource(3, false, -1, FrameSource::Read::Failed), UINT32_MAX, -1,
       FrameRun::End::InputFailed, 3, "cut short; o.mp4 not written"},
      {"no frames", FakeSource(0), UINT32_MAX, -1, FrameRun::End::NoFrames, 0,
       "in.mp4 has no video frames"},
      {"no frames from a start into a video of no known length",
       FakeSource(0),
       UINT32_MAX,
       -1,
       FrameRun::End::NoFrames,
       0,
       "in.mp4 has no video frames from 0:05.000 on: it ends before --start; choose an earlier one",
       "o.mp4",
       {"--start", "5"},
       0},
      {"row refused", FakeSource(50), echoX, -1, FrameRun::End::DrawFailed, 0,
       "the plugin refused echoX = 0.25"},
      {"write fails", FakeSource(50), UINT32_MAX, 1, FrameRun::End::WriteFailed, 1,
       "ffmpeg failed writing o.mp4: disk full"},
      {"ffmpeg's picture fails", FakeSource(50), UINT32_MAX, 1, FrameRun::End::WriteFailed, 1,
       "ffmpeg failed writing f_%04d.tif: disk full", "f_%04d.tif"},
      // The tool writes PNG pictures itself: ffmpeg is not to blame.
      {"a PNG picture fails", FakeSource(50), UINT32_MAX, 1, FrameRun::End::WriteFailed, 1,
       "cannot write f_%04d.png: disk full", "f_%04d.png"},
  };
  for (Case& c : cases) {
    std::vector<std::string> args = {"in.mp4", "-o", c.output, "--set", "echoX=0.25"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const RenderPlan plan = planOf(args, MediaKind::Video, c.seconds);
    FakeDrawer drawer;
    drawer.refuse = c.refuse;
    FakeWriter writer;
    writer.failAt = c.writeFailsAt;
    const FrameRun run = runFrames(plan, c.source, drawer, writer, nullptr, never);
    EXPECT_EQ(run.end, c.end) << c.name;
    EXPECT_EQ(run.frames, c.frames) << c.name;
    EXPECT_EQ(writer.written, c.frames) << c.name;
    EXPECT_EQ(run.error, c.error) << c.name;
  }
}

TEST(FrameLoop, TransparentPixelsAreNotedOnlyWhereTheOutputDropsThem) {
  for (const auto& [output, dropped] : {std::pair<const char*, bool>{"o.mp4", true},
                                        {"o.apng", false},
                                        {"o.png", false},
                                        {"o.jpg", true}}) {
    const RenderPlan plan = planOf({"in.png", "-o", output}, MediaKind::Png);
    FakeSource source(1, true);
    FakeDrawer drawer;
    // Half transparent in one pixel. The plan's output format decides whether that counts as a
    // loss: mp4 and jpg have no place for alpha here, while png and apng keep it.
    drawer.alpha = 128;
    FakeWriter writer;
    EXPECT_EQ(runFrames(plan, source, drawer, writer, nullptr, never).alphaDropped, dropped)
        << output;
  }
}

TEST(FrameSource, AStillIsPlacedInItsFrameOnceThenTheSameAndFreedOnceUploaded) {
  // A 4x2 picture placed whole in a 4x4 frame: a row of transparent black
  // above and below.
  const RenderPlan plan =
      planOf({"in.png", "-o", "o.mp4", "--size", "4x4", "--frames", "2"}, MediaKind::Png);
  host::Rgba8Image picture(4, 2);
  std::fill(picture.rgba.begin(), picture.rgba.end(), std::uint8_t{200});
  const std::unique_ptr<FrameSource> source = makeFrameSource(plan, picture, FaceInput{});
  std::string error;
  ASSERT_TRUE(source->open(error)) << error;
  SourceFrame next;
  ASSERT_EQ(source->next(next, error), FrameSource::Read::Frame);
  host::Rgba8Image& frame = next.picture;
  ASSERT_EQ(frame.width, 4);
  ASSERT_EQ(frame.height, 4);
  for (int y = 0; y < 4; ++y) {
    const std::uint8_t expected = y == 1 || y == 2 ? 200 : 0;
    EXPECT_EQ(frame.row(y)[0], expected) << y;
    EXPECT_EQ(frame.row(y)[15], expected) << y;
  }
  source->drawn(frame);
  EXPECT_TRUE(frame.rgba.empty());
  EXPECT_EQ(source->next(next, error), FrameSource::Read::Same);
}

TEST(FrameSource, ATransparentPictureIsFlattenedOverBlack) {
  // {colour, alpha} in, the colour out; alpha is always 255 out.
  const std::pair<std::array<std::uint8_t, 4>, std::uint8_t> cases[] = {
      {{255, 255, 255, 0}, 0},     // a hidden colour never shows
      {{200, 200, 200, 255}, 200}, // opaque: untouched
      {{200, 100, 50, 128}, 100},  // 200 * 128 / 255, rounded
      {{255, 0, 0, 1}, 1},
  };
  for (const auto& [pixel, colour] : cases) {
    host::Rgba8Image picture(1, 1);
    std::copy(pixel.begin(), pixel.end(), picture.rgba.begin());
    flattenOverBlack(picture);
    EXPECT_EQ(picture.rgba[0], colour) << int(pixel[0]) << "," << int(pixel[3]);
    EXPECT_EQ(picture.rgba[3], 255);
  }
}

TEST(FrameSource, TheFaceLogGetsTheRowsEachFrameWasGivenInThePicturesUnits) {
  const std::string log = testing::TempDir() + "frame_loop_face_log.csv";
  // Placed in a frame twice as wide, the sweep still counts across the picture.
  const RenderPlan plan = planOf({"in.png", "-o", "o.mp4", "--size", "8x2", "--frames", "3",
                                  "--animate", "faceX=0:1", "--face-log", log},
                                 MediaKind::Png);
  const std::unique_ptr<FrameSource> source =
      makeFrameSource(plan, host::Rgba8Image(4, 2), FaceInput{});
  FakeDrawer drawer;
  FakeWriter writer;
  std::string error;
  ASSERT_TRUE(source->open(error)) << error;
  const FrameRun run = runFrames(plan, *source, drawer, writer, nullptr, never);
  EXPECT_EQ(run.end, FrameRun::End::Done);
  ASSERT_TRUE(writeFaceLog(log, run.faceLog, error)) << error;
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  const float y = morvanta::PARAM_SPECS[morvanta::findParamIndex("faceY")].defaultValue;
  const float size = morvanta::PARAM_SPECS[morvanta::findParamIndex("faceSize")].defaultValue;
  EXPECT_EQ(text.str(),
            std::string(face::FACE_TRACK_HEADER) + "\n" + face::faceTrackLine(0, {0.0f, y, size}) +
                face::faceTrackLine(1, {0.5f, y, size}) + face::faceTrackLine(2, {1.0f, y, size}));
  std::remove(log.c_str());
}

TEST(FrameLoop, FaceRowsRideWithTheFramesAndTheLogGetsWhatEachFrameWasGiven) {
  const std::string log = testing::TempDir() + "frame_loop_face_log.csv";
  const std::uint32_t faceX = morvanta::findParamIndex("faceX");
  const std::uint32_t faceY = morvanta::findParamIndex("faceY");
  const float y = morvanta::PARAM_SPECS[faceY].defaultValue;
  const float size = morvanta::PARAM_SPECS[morvanta::findParamIndex("faceSize")].defaultValue;
  // Placed in a frame twice as wide, the sweep still counts across the
  // picture; the face rows it leaves alone come with the frames: a face on
  // the first two, found on the second only (held on the first), none on
  // the third, which keeps the rows' defaults.
  const RenderPlan plan = planOf({"in.png", "-o", "o.mp4", "--size", "8x2", "--frames", "3",
                                  "--animate", "faceX=0:1", "--face-log", log},
                                 MediaKind::Png, 0, FaceRowsGiven{true, -1, -1});
  FakeSource source(1, true);
  source.faces = {FrameFace{face::FaceRows{0.9f, 0.25f, 0.5f}, false},
                  FrameFace{face::FaceRows{0.9f, 0.75f, 0.25f}, true}};
  FakeDrawer drawer;
  FakeWriter writer;
  const FrameRun run = runFrames(plan, source, drawer, writer, nullptr, never);
  EXPECT_EQ(run.end, FrameRun::End::Done);
  EXPECT_EQ(run.facesFound, 1);
  // faceY in the picture's units is the frame's too (only the width differs).
  const auto setTo = [&](std::uint32_t row) {
    std::vector<float> values;
    for (const auto& [set, value] : drawer.rows) {
      if (set == row) {
        values.push_back(value);
      }
    }
    return values;
  };
  EXPECT_EQ(setTo(faceY), (std::vector<float>{0.25f, 0.75f, y}));
  EXPECT_EQ(setTo(faceX).size(), 3u);
  std::string error;
  ASSERT_TRUE(writeFaceLog(log, run.faceLog, error)) << error;
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), std::string(face::FACE_TRACK_HEADER) + "\n" +
                            face::faceTrackLine(0, {0.0f, 0.25f, 0.5f}) +
                            face::faceTrackLine(1, {0.5f, 0.75f, 0.25f}) +
                            face::faceTrackLine(2, {1.0f, y, size}));
  std::remove(log.c_str());
}

} // namespace
} // namespace render
