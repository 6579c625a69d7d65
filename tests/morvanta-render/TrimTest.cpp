// --start and --duration against the machine's real ffmpeg: the decoder's
// seek and cut, and the sound the encoder takes cut to the same span.
#include "morvanta-render/FfmpegIo.h"
#include "morvanta-render/FrameSource.h"
#include "morvanta-render/Options.h"
#include "morvanta-render/Placement.h"
#include "morvanta-render/TimeSpan.h"
#include "tests/morvanta-render/ScratchFolderTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace render {
namespace {

namespace fs = std::filesystem;

class TrimTest : public ScratchFolderTest {
protected:
  void SetUp() override {
    installInterruptHandlers();
    ScratchFolderTest::SetUp();
  }

  // Runs ffmpeg with `args`, its output (raw) read whole.
  static std::string ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"});
    std::string error;
    std::unique_ptr<Subprocess> run =
        Subprocess::start(args, Subprocess::Stream::Null, Subprocess::Stream::Pipe, error);
    std::string out;
    EXPECT_TRUE(run && readAll(run->stdoutFd(), out)) << error;
    if (run) {
      run->closeStdout();
      EXPECT_TRUE(run->wait(error)) << error << run->errorOutput();
    }
    return out;
  }
};

// 3 s at 10 fps whose frame n is grey 16 + 7n (red about 8.15 n once
// decoded), with sound from before the video, as AAC's priming puts it: the
// video's first timestamp is not the file's.
constexpr double LEVEL_STEP = 7 * 255.0 / 219.0;

TEST_F(TrimTest, TheDecoderStartsAtTheFrameAtStartAndEndsWithTheSpan) {
  const std::string clip = (dir_ / "numbered.mkv").string();
  ffmpeg({"-f", "lavfi", "-i", "color=black:s=16x16:r=10:d=3,geq=lum='16+7*N':cb=128:cr=128", "-f",
          "lavfi", "-i", "sine=duration=3", "-c:v", "libx264", "-qp", "0", "-c:a", "aac", clip});
  VideoInfo info;
  std::string error;
  ASSERT_TRUE(probeVideo(clip, info, error)) << error;
  ASSERT_GT(info.videoStart, 0.0) << "the clip's video should start after its sound";

  struct Case {
    double start;
    double duration; // 0: to the end
    FrameRate rate;
    std::vector<int> frames; // the input's frame numbers handed out, in order
  };
  const Case cases[] = {
      {1.0, 0.5, {10, 1}, {10, 11, 12, 13, 14}},
      {0, 0.3, {10, 1}, {0, 1, 2}},
      {2.5, 0, {10, 1}, {25, 26, 27, 28, 29}},
      {2.6, 5, {10, 1}, {26, 27, 28, 29}}, // past the end: what is there
      // A frame started within the span counts, rounded, not cut: 1.0 s and
      // 0.25 s at 10 fps are three frames.
      {1.0, 0.25, {10, 1}, {10, 11, 12}},
  };
  for (const Case& c : cases) {
    PictureFixes fixes;
    fixes.videoStart = info.videoStart;
    fixes.fileStart = info.fileStart;
    fixes.start = c.start;
    fixes.duration = c.duration;
    std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(
        clip, {c.rate, placePicture(16, 16, 16, 16, Framing::Stretch), fixes}, error);
    ASSERT_TRUE(decoder) << error;
    std::vector<int> got;
    std::vector<std::uint8_t> rgba;
    VideoDecoder::Read read;
    while ((read = decoder->next(rgba, error)) == VideoDecoder::Read::Frame && got.size() < 100) {
      got.push_back(static_cast<int>(std::lround(rgba[4 * (8 * 16 + 8)] / LEVEL_STEP)));
    }
    EXPECT_EQ(read, VideoDecoder::Read::End) << error;
    EXPECT_EQ(got, c.frames) << "start " << c.start << ", duration " << c.duration;
  }
}

TEST_F(TrimTest, AtAnotherRateEachFrameIsTheInputFrameOnScreenAtItsTime) {
  // The plan and the source the tool reads, on the clip as probed: frames
  // decoded at the clip's own rate and chosen for the render's.
  const std::string clip = (dir_ / "numbered.mkv").string();
  ffmpeg({"-f", "lavfi", "-i", "color=black:s=16x16:r=10:d=3,geq=lum='16+7*N':cb=128:cr=128", "-f",
          "lavfi", "-i", "sine=duration=3", "-c:v", "libx264", "-qp", "0", "-c:a", "aac", clip});
  struct Case {
    std::vector<std::string> args;
    std::vector<int> frames; // the input frame each output frame shows
  };
  const Case cases[] = {
      {{"--fps", "4"}, {0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27}},
      {{"--fps", "6", "--duration", "0.5"}, {0, 1, 3}},
      {{"--fps", "20", "--start", "1", "--duration", "0.3"}, {10, 10, 11, 11, 12, 12}},
      {{"--fps", "15", "--start", "2", "--duration", "0.3"}, {20, 20, 21, 22, 22}},
      // To the end, the last frame shown for as long as it lasts.
      {{"--fps", "25", "--start", "2.6"}, {26, 26, 26, 27, 27, 28, 28, 28, 29, 29}},
      {{"--fps", "20", "--start", "27f"}, {27, 27, 28, 28, 29, 29}},
  };
  InputFacts facts;
  host::Rgba8Image none;
  std::string error;
  ASSERT_TRUE(readInput(clip, facts, none, error)) << error;
  for (const Case& c : cases) {
    std::vector<std::string> args = {clip, "-o", (dir_ / "out.mp4").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string label;
    for (const std::string& a : c.args) {
      label += a + " ";
    }
    Options options;
    ASSERT_TRUE(parseArguments(args, options, error)) << error;
    RenderPlan plan;
    ASSERT_TRUE(planRender(options, facts, plan, error)) << error;
    std::unique_ptr<FrameSource> source = makeFrameSource(plan, {}, nullptr);
    ASSERT_TRUE(source->open(error)) << error;
    std::vector<int> got;
    host::Rgba8Image frame;
    for (long long n = 0; n < plan.limit && n < 100; ++n) {
      const FrameSource::Read read = source->next(frame, error);
      ASSERT_NE(read, FrameSource::Read::Failed) << error;
      if (read == FrameSource::Read::End) {
        break;
      }
      got.push_back(read == FrameSource::Read::Same
                        ? got.back()
                        : static_cast<int>(std::lround(frame.rgba[4 * (8 * 16 + 8)] / LEVEL_STEP)));
    }
    source->stop();
    EXPECT_EQ(got, c.frames) << label;
  }
}

TEST_F(TrimTest, AStillOfFrameNIsTheFirstFrameFromItsTime) {
  const std::string clip = (dir_ / "numbered.mp4").string();
  ffmpeg({"-f", "lavfi", "-i", "color=black:s=16x16:r=10:d=3,geq=lum='16+7*N':cb=128:cr=128",
          "-c:v", "libx264", "-qp", "0", clip});
  VideoInfo info;
  std::string error;
  ASSERT_TRUE(probeVideo(clip, info, error)) << error;
  for (const int frame : {0, 1, 17, 29}) {
    PictureFixes fixes;
    fixes.videoStart = info.videoStart;
    fixes.fileStart = info.fileStart;
    fixes.start = frame / 10.0;
    fixes.duration = 0.1;
    std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(
        clip, {info.fps, placePicture(16, 16, 16, 16, Framing::Stretch), fixes}, error);
    ASSERT_TRUE(decoder) << error;
    std::vector<std::uint8_t> rgba;
    ASSERT_EQ(decoder->next(rgba, error), VideoDecoder::Read::Frame) << error;
    EXPECT_EQ(std::lround(rgba[0] / LEVEL_STEP), frame);
    decoder->stop();
  }
}

TEST_F(TrimTest, TheSoundIsCutToThePicturesSpan) {
  // Sound whose sample at time t is t / 4: the output's first sample says
  // where its sound was taken from, its count how long it lasts.
  const std::string source = (dir_ / "ramp.mkv").string();
  ffmpeg({"-f", "lavfi", "-i", "color=black:s=16x16:r=10:d=3", "-f", "lavfi", "-i",
          "aevalsrc=t/4:s=8000:d=3", "-c:v", "libx264", "-c:a", "pcm_f32le", source});
  const std::string out = (dir_ / "cut.mkv").string();
  EncoderSettings settings{MediaKind::Video, 16, 16, FrameRate{10, 1}, {}};
  settings.audio = AudioPlan{true, "pcm_f32le", 0.5, 1.0};
  settings.audioSource = source;
  std::string error;
  std::unique_ptr<VideoEncoder> encoder = VideoEncoder::open(out, settings, error);
  ASSERT_TRUE(encoder) << error;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(encoder->write(std::vector<std::uint8_t>(16 * 16 * 4, 255), error)) << error;
  }
  ASSERT_TRUE(encoder->finish(error)) << error;
  const std::string sound =
      ffmpeg({"-i", out, "-map", "0:a:0", "-f", "f32le", "-ac", "1", "-ar", "8000", "pipe:1"});
  ASSERT_GE(sound.size(), 4u);
  float first = 0;
  std::memcpy(&first, sound.data(), sizeof first);
  EXPECT_NEAR(first, 1.0 / 4, 0.002);
  EXPECT_NEAR(static_cast<double>(sound.size() / 4) / 8000, 0.5, 0.01);
}

} // namespace
} // namespace render
