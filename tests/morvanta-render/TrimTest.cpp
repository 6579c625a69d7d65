// --start and --duration against the machine's real ffmpeg: the decoder's
// seek and cut, and the sound the encoder takes cut to the same span.
#include "morvanta-render/FfmpegIo.h"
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
      // As ffmpeg's constant rate gives the whole clip at 20 fps from its
      // 20th frame on (it shows the first input frame once, the others twice).
      {1.0, 0.3, {20, 1}, {10, 11, 11, 12, 12, 13}},
      {2.6, 5, {10, 1}, {26, 27, 28, 29}}, // past the end: what is there
  };
  for (const Case& c : cases) {
    PictureFixes fixes;
    fixes.videoStart = info.videoStart;
    fixes.fileStart = info.fileStart;
    fixes.sourceRate = info.fps;
    fixes.start = c.start;
    fixes.duration = c.duration;
    std::unique_ptr<VideoDecoder> decoder =
        VideoDecoder::open(clip, {c.rate, placePicture(16, 16, 16, 16, true), fixes}, error);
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
    fixes.sourceRate = info.fps;
    fixes.start = frame / 10.0;
    fixes.duration = 0.1;
    std::unique_ptr<VideoDecoder> decoder =
        VideoDecoder::open(clip, {info.fps, placePicture(16, 16, 16, 16, true), fixes}, error);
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
