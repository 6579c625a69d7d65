// The ffmpeg pipes against the machine's real ffmpeg, on tiny frames.
#include "morvanta-render/media/FfmpegIo.h"
#include "morvanta-render/media/OutputFormat.h"
#include "morvanta-render/media/Placement.h"
#include "morvanta-render/outputs/OutputFile.h"
#include "morvanta-render/outputs/OutputWriter.h"
#include "tests/morvanta-render/ScratchFolderTest.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include <sys/resource.h>

namespace render {
namespace {

namespace fs = std::filesystem;

class FfmpegIoTest : public ScratchFolderTest {
protected:
  void SetUp() override {
    installInterruptHandlers();
    ScratchFolderTest::SetUp();
  }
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
    const support::ProgramRun made =
        support::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                             "-output_ts_offset", offset, "-f", "mpegts", path.string()});
    ASSERT_TRUE(made.ok()) << made.err;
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
      joined.string(),
      DecoderSettings{FrameRate{10, 1}, placePicture(64, 36, 64, 36, Framing::Fit), fixes}, error);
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

TEST_F(FfmpegIoTest, EachContainerTakesTheSoundItsRuleCopiesAndTheCheckHearsTheSound) {
  // A fifth of a second of sound in each codec a rule copies (ffprobe's
  // name, the encoder that makes it), in Matroska, which holds them all.
  const std::pair<const char*, const char*> codecs[] = {
      {"aac", "aac"},   {"mp3", "libmp3lame"}, {"alac", "alac"},          {"ac3", "ac3"},
      {"eac3", "eac3"}, {"opus", "libopus"},   {"vorbis", "libvorbis"},   {"flac", "flac"},
      {"dts", "dca"},   {"truehd", "truehd"},  {"pcm_s24le", "pcm_s24le"}};
  const auto source = [&](const std::string& codec) { return (dir_ / (codec + ".mkv")).string(); };
  for (const auto& [codec, encoder] : codecs) {
    const support::ProgramRun made = support::runProgram(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.2:sample_rate=48000",
         "-strict", "-2", "-c:a", encoder, source(codec)});
    ASSERT_TRUE(made.ok()) << codec << ": " << made.err;
  }
  const auto check = [&](const std::string& ext, const std::string& codec, std::string& error) {
    EncoderSettings settings{MediaKind::Video, 64, 36, FrameRate{30, 1}, {}};
    settings.audio = audioFor("out" + ext, MediaKind::Video, codec);
    settings.audio.seconds = 1.0 / 30;
    settings.audioSource = source(codec);
    const std::string target = (dir_ / ("out" + ext)).string();
    return checkFfmpegCanWrite(target, settings, error);
  };
  for (const ContainerSpec& row : containerSpecs()) {
    if (row.copies.empty()) {
      continue; // no sound, or PCM whatever it is
    }
    const std::string ext = row.extension;
    for (const auto& [codec, encoder] : codecs) {
      const bool copied =
          std::find(row.copies.begin(), row.copies.end(), codec) != row.copies.end() ||
          (row.copiesPcm && std::string(codec).rfind("pcm_", 0) == 0);
      EXPECT_EQ(audioFor("out" + ext, MediaKind::Video, codec).encoder,
                copied ? "copy" : row.soundEncoder)
          << codec << " into " << ext;
      // What the row copies, ffmpeg writes so, before the first frame.
      std::string error;
      EXPECT_TRUE(!copied || check(ext, codec, error)) << codec << " into " << ext << ": " << error;
    }
  }
  // The check hears the sound: FLAC copied into MP4, which ffmpeg refuses
  // without its experimental switch, fails it before any frame.
  EncoderSettings flac{MediaKind::Video, 64, 36, FrameRate{30, 1}, {}};
  flac.audio = AudioPlan{true, "copy", 1.0 / 30, 0};
  flac.audioSource = source("flac");
  std::string error;
  EXPECT_FALSE(checkFfmpegCanWrite((dir_ / "flac.mp4").string(), flac, error));
  EXPECT_NE(error.find("flac in MP4"), std::string::npos) << error;
  EXPECT_EQ(
      std::count_if(fs::directory_iterator(dir_), fs::directory_iterator(),
                    [](const fs::directory_entry& e) { return e.path().extension() != ".mkv"; }),
      0);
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
      // A full disk while the frames are written, before the trailer.
      {"[libx264 @ 0x5566] frame I:1\nav_interleaved_write_frame(): No space left on device\n",
       "av_interleaved_write_frame(): No space left on device"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoderFailure(c.said, path), c.failure) << c.said;
  }
}

// Writes `count` frames of 32 x 16 to `path` as FFV1 in Matroska (lossless,
// the same bytes every time) and finishes the file.
bool writeClip(const std::string& path, int count, std::string& error) {
  EncoderSettings out{MediaKind::Video, 32, 16, FrameRate{12, 1}, {}};
  out.codec = VideoCodec::Ffv1;
  std::unique_ptr<VideoEncoder> encoder = VideoEncoder::open(path, out, error);
  if (!encoder) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (!encoder->write(solidFrame(32, 16, static_cast<std::uint8_t>(40 * i)), error)) {
      return false;
    }
  }
  return encoder->finish(error);
}

TEST_F(FfmpegIoTest, TheWrittenFileIsReadBackForEveryFrame) {
  const std::string path = (dir_ / "five.mkv").string();
  std::string error;
  ASSERT_TRUE(writeClip(path, 5, error)) << error;
  EXPECT_TRUE(confirmWritten(path, 5, error)) << error;
  // A file with fewer frames than were handed to ffmpeg is a failed write,
  // however many it has; and more is not what was rendered either.
  for (long long handed : {6LL, 50LL, 4LL}) {
    EXPECT_FALSE(confirmWritten(path, handed, error)) << handed;
    EXPECT_EQ(error, "ffmpeg wrote 5 of " + std::to_string(handed) + " frames");
  }
}

// The process's file size limit, lowered for the test's ffmpeg and restored.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignored, SIGXFSZ stays ignored in ffmpeg, which then sees EFBIG as a
    // failed write rather than being killed.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

private:
  rlimit saved_{};
  void (*savedHandler_)(int) = SIG_DFL;
  bool ok_ = false;
};

TEST_F(FfmpegIoTest, ATrailerThatCouldNotBeWrittenFailsTheFileThoughEveryFramePlays) {
  // Matroska ends with its cues: with one byte fewer than the whole file
  // allowed, every frame is in the file and plays, ffmpeg exits 0, and only
  // what it says ("Error writing trailer ... File too large") tells that the
  // file was not finished.
  std::string error;
  const std::string whole = (dir_ / "whole.mkv").string();
  ASSERT_TRUE(writeClip(whole, 8, error)) << error;
  const auto size = static_cast<rlim_t>(fs::file_size(whole));
  const std::string cut = (dir_ / "cut.mkv").string();
  bool written = false;
  {
    FileSizeLimit limit(size - 1);
    ASSERT_TRUE(limit.ok());
    written = writeClip(cut, 8, error);
  }
  EXPECT_FALSE(written);
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  ASSERT_EQ(fs::file_size(cut), size - 1);
  std::string readBack;
  EXPECT_TRUE(confirmWritten(cut, 8, readBack)) << readBack;
}

TEST_F(FfmpegIoTest, AFaceLogThatCannotBeWrittenLeavesTheEarlierLogAsItWas) {
  // A full disk mid-write: the log of an earlier render under that name is
  // kept whole, and nothing else is left beside it.
  const std::string log = (dir_ / "faces.csv").string();
  const std::string earlier =
      std::string(face::FACE_TRACK_HEADER) + "\n" + face::faceTrackLine(0, {0.5f, 0.5f, 0.3f});
  std::ofstream(log, std::ios::binary) << earlier;
  std::vector<face::FaceTrackRow> rows;
  std::string expected = std::string(face::FACE_TRACK_HEADER) + "\n";
  for (long long frame = 0; frame < 1000; ++frame) {
    rows.push_back({frame, {0.25f, 0.5f, 0.75f}});
    expected += face::faceTrackLine(frame, rows.back().rows);
  }
  const auto read = [&log] {
    std::ifstream in(log, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::string error;
  bool written = false;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    written = writeFaceLog(log, rows, error);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "cannot write the face log " + log);
  EXPECT_EQ(read(), earlier);
  EXPECT_EQ(filesIn(), std::vector<std::string>{"faces.csv"});
  // Room enough, the new log replaces it whole.
  ASSERT_TRUE(writeFaceLog(log, rows, error)) << error;
  EXPECT_EQ(read(), expected);
  EXPECT_EQ(filesIn(), std::vector<std::string>{"faces.csv"});
}

TEST_F(FfmpegIoTest, FramesAreStoredStraightWhereTheFormatKeepsAlpha) {
  // The plugin's premultiplied (104, 20, 7) at alpha 112 is straight
  // (237, 46, 16): divided by alpha for a file that keeps it, unless the
  // render asks for premultiplied colour.
  const struct {
    const char* name;
    MediaKind kind;
    VideoCodec codec;
    bool straight;
    std::vector<std::uint8_t> stored;
  } cases[] = {
      {"straight.mkv", MediaKind::Video, VideoCodec::Ffv1, true, {237, 46, 16, 112}},
      {"premultiplied.mkv", MediaKind::Video, VideoCodec::Ffv1, false, {104, 20, 7, 112}},
      {"straight.png", MediaKind::Png, VideoCodec::Auto, true, {237, 46, 16, 112}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / c.name).string();
    EncoderSettings out{c.kind, 8, 4, FrameRate{12, 1}, {}};
    out.codec = c.codec;
    OutputFormat format;
    format.kind = c.kind;
    format.codec = c.codec;
    std::unique_ptr<OutputWriter> writer = makeOutputWriter(path, format, out, c.straight);
    std::string error;
    ASSERT_TRUE(writer->open(error)) << error;
    for (int frame = 0; frame < 2; ++frame) {
      host::Rgba8Image rgba(8, 4);
      for (std::size_t i = 0; i < rgba.rgba.size(); i += 4) {
        rgba.rgba[i] = 104;
        rgba.rgba[i + 1] = 20;
        rgba.rgba[i + 2] = 7;
        rgba.rgba[i + 3] = 112;
      }
      ASSERT_TRUE(writer->writeFrame(rgba, error)) << error;
    }
    ASSERT_TRUE(writer->finish(error) && writer->commit(error)) << error;
    std::vector<std::uint8_t> pixels;
    if (c.kind == MediaKind::Png) {
      pixels = host::loadImageRgba8(path, error).rgba;
    } else {
      VideoInfo info;
      ASSERT_TRUE(probeVideo(path, info, error)) << error;
      std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(path, info, error);
      ASSERT_TRUE(decoder) << error;
      ASSERT_EQ(decoder->next(pixels, error), VideoDecoder::Read::Frame) << error;
    }
    ASSERT_EQ(pixels.size(), 8u * 4u * 4u) << error;
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin() + 4 * 13, pixels.begin() + 4 * 14),
              c.stored);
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
