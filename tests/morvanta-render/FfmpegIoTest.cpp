// The ffmpeg pipes against the machine's real ffmpeg, on tiny frames.
#include "morvanta-render/FfmpegIo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace render {
namespace {

namespace fs = std::filesystem;

class FfmpegIoTest : public ::testing::Test {
protected:
  void SetUp() override {
    installInterruptHandlers();
    dir_ = fs::temp_directory_path() /
           ("morvanta-ffmpeg-io-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> filesIn() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

// A frame whose colour says which frame it is.
std::vector<std::uint8_t> solidFrame(int width, int height, std::uint8_t level) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = level;
    rgba[i + 1] = static_cast<std::uint8_t>(255 - level);
    rgba[i + 2] = 64;
    rgba[i + 3] = 255;
  }
  return rgba;
}

TEST_F(FfmpegIoTest, FramesRoundTripThroughAVideoFile) {
  const std::string path = (dir_ / "clip.mkv").string();
  std::string error;
  std::unique_ptr<VideoEncoder> encoder =
      VideoEncoder::open(path, {MediaKind::Video, 32, 16, FrameRate{12, 1}, {}}, error);
  ASSERT_TRUE(encoder) << error;
  const std::uint8_t levels[] = {20, 120, 220, 60, 160};
  for (std::uint8_t level : levels) {
    ASSERT_TRUE(encoder->write(solidFrame(32, 16, level), error)) << error;
  }
  ASSERT_TRUE(encoder->finish(error)) << error;

  VideoInfo info;
  ASSERT_TRUE(probeVideo(path, info, error)) << error;
  EXPECT_EQ(info.width, 32);
  EXPECT_EQ(info.height, 16);
  EXPECT_EQ(info.fps.num, 12);
  EXPECT_EQ(info.fps.den, 1);
  EXPECT_NEAR(static_cast<double>(info.frameCount), 5.0, 1.0); // from the duration

  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(path, info, error);
  ASSERT_TRUE(decoder) << error;
  std::vector<std::uint8_t> rgba;
  std::size_t count = 0;
  for (;;) {
    const VideoDecoder::Read read = decoder->next(rgba, error);
    ASSERT_NE(read, VideoDecoder::Read::Failed) << error;
    if (read == VideoDecoder::Read::End) {
      break;
    }
    ASSERT_LT(count, std::size(levels));
    // Lossy 4:2:0 H.264: the level survives within a few steps.
    EXPECT_NEAR(rgba[4 * (8 * 32 + 16)], levels[count], 6) << "frame " << count;
    ++count;
  }
  EXPECT_EQ(count, std::size(levels));
}

TEST_F(FfmpegIoTest, DecoderStoppedEarlyLeavesNoProcessBehind) {
  const std::string path = (dir_ / "long.mkv").string();
  std::string error;
  std::unique_ptr<VideoEncoder> encoder =
      VideoEncoder::open(path, {MediaKind::Video, 16, 16, FrameRate{30, 1}, {}}, error);
  ASSERT_TRUE(encoder) << error;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(encoder->write(solidFrame(16, 16, static_cast<std::uint8_t>(i * 4)), error));
  }
  ASSERT_TRUE(encoder->finish(error)) << error;
  VideoInfo info;
  ASSERT_TRUE(probeVideo(path, info, error)) << error;
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(path, info, error);
  ASSERT_TRUE(decoder) << error;
  std::vector<std::uint8_t> rgba;
  ASSERT_EQ(decoder->next(rgba, error), VideoDecoder::Read::Frame);
  decoder->stop();
  EXPECT_EQ(decoder->next(rgba, error), VideoDecoder::Read::End);
}

TEST_F(FfmpegIoTest, UnreadableInputsAreExplained) {
  std::string error;
  VideoInfo info;
  EXPECT_FALSE(probeVideo((dir_ / "missing.mp4").string(), info, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;

  const fs::path text = dir_ / "notes.mp4";
  std::FILE* file = std::fopen(text.c_str(), "w");
  std::fputs("not a video\n", file);
  std::fclose(file);
  error.clear();
  EXPECT_FALSE(probeVideo(text.string(), info, error));
  EXPECT_NE(error.find("Invalid data"), std::string::npos) << error;
}

TEST_F(FfmpegIoTest, AnInputThatChangesSizeGivesEveryFramePlacedByItsRuleSayingSo) {
  // Two clips of different sizes joined, as a camera or a stream switching
  // resolution gives them: 10 frames at 64 x 36, then 10 at 32 x 24 (each
  // clip starts 0.1 s into its timeline: the second one 1.1 s later).
  const fs::path first = dir_ / "a.ts";
  const fs::path second = dir_ / "b.ts";
  const fs::path joined = dir_ / "joined.ts";
  for (const auto& [path, source, offset] :
       {std::tuple{first, "color=white:s=64x36:r=10:d=1", "0"},
        std::tuple{second, "color=white:s=32x24:r=10:d=1", "1.1"}}) {
    std::string error;
    std::unique_ptr<Subprocess> made =
        Subprocess::start({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                           "-output_ts_offset", offset, "-f", "mpegts", path.string()},
                          Subprocess::Stream::Null, Subprocess::Stream::Null, error);
    ASSERT_TRUE(made && made->wait(error)) << error;
  }
  {
    std::ofstream out(joined, std::ios::binary);
    for (const fs::path& part : {first, second}) {
      std::ifstream in(part, std::ios::binary);
      out << in.rdbuf();
    }
  }
  VideoInfo info;
  std::string error;
  ASSERT_TRUE(probeVideo(joined.string(), info, error)) << error;
  ASSERT_EQ(info.width, 64);
  ASSERT_GE(info.videoStart, 0);
  PictureFixes fixes;
  fixes.videoStart = info.videoStart;
  // Placed whole in a 64 x 36 frame: the 4:3 picture gets bars left and right.
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(
      joined.string(), FrameRate{10, 1}, placePicture(64, 36, 64, 36, Framing::Fit), error, fixes);
  ASSERT_TRUE(decoder) << error;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::uint8_t> rgba;
  VideoDecoder::Read read = VideoDecoder::Read::Frame;
  while (frames.size() < 100 && (read = decoder->next(rgba, error)) == VideoDecoder::Read::Frame) {
    frames.push_back(rgba);
  }
  ASSERT_EQ(read, VideoDecoder::Read::End) << error;
  EXPECT_EQ(frames.size(), 20u);
  EXPECT_EQ(decoder->sizes(), (std::vector<std::string>{"64x36", "32x24"}));
  const auto alphaAt = [](const std::vector<std::uint8_t>& frame, int x, int y) {
    return frame[(static_cast<std::size_t>(y) * 64 + x) * 4 + 3];
  };
  // 32 x 24 fit into 64 x 36 is 48 x 36: transparent columns 0-7 and 56-63.
  EXPECT_EQ(alphaAt(frames.front(), 2, 18), 255);
  EXPECT_EQ(alphaAt(frames.back(), 2, 18), 0);
  EXPECT_EQ(alphaAt(frames.back(), 61, 18), 0);
  EXPECT_EQ(alphaAt(frames.back(), 32, 18), 255);
  EXPECT_EQ(alphaAt(frames.back(), 9, 2), 255);
}

TEST_F(FfmpegIoTest, WritabilityCheckNamesTheTargetAndLeavesNothing) {
  std::string error;
  const std::string good = (dir_ / "ok.mp4").string();
  EXPECT_TRUE(checkFfmpegCanWrite(good, {MediaKind::Video, 64, 36, FrameRate{30, 1}, {}}, error))
      << error;
  EXPECT_TRUE(checkFfmpegCanWrite((dir_ / "ok.jpg").string(),
                                  {MediaKind::Jpeg, 63, 35, FrameRate{30, 1}, {}}, error))
      << error;

  const std::string bad = (dir_ / "out.notaformat").string();
  EXPECT_FALSE(checkFfmpegCanWrite(bad, {MediaKind::Video, 64, 36, FrameRate{30, 1}, {}}, error));
  EXPECT_NE(error.find("ffmpeg cannot write " + bad + ":"), std::string::npos) << error;
  EXPECT_EQ(error.find(".check-"), std::string::npos) << error;
  EXPECT_TRUE(filesIn().empty());
}

TEST(EncoderFailure, WhatFfmpegSaysAfterAFailedWriteIsOneLineWithoutTheTemporaryName) {
  const std::string path = "/o/.a.partial-7.mp4";
  const struct {
    const char* said;
    const char* failure;
  } cases[] = {
      {"", ""},
      {"[libx264 @ 0x5566] some note\n", ""},
      {"Error writing trailer of file:/o/.a.partial-7.mp4: No space left on device\n"
       "Error closing file file:/o/.a.partial-7.mp4: No space left on device\n",
       "Error writing trailer: No space left on device"},
      {"Error closing file /o/.a.partial-7.mp4: File too large\n",
       "Error closing file: File too large"},
      {"[matroska @ 0x55] Error muxing a packet\r\n", "Error muxing a packet"},
      {"av_interleaved_write_frame(): Input/output error\n",
       "av_interleaved_write_frame(): Input/output error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoderFailure(c.said, path), c.failure) << c.said;
  }
}

TEST_F(FfmpegIoTest, MissingProgramIsReportedNotRun) {
  std::string error;
  EXPECT_FALSE(Subprocess::start({"morvanta-no-such-program"}, Subprocess::Stream::Null,
                                 Subprocess::Stream::Null, error));
  EXPECT_NE(error.find("morvanta-no-such-program not found on PATH"), std::string::npos) << error;
}

} // namespace
} // namespace render
