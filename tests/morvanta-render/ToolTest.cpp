/*
 * Starts the tool, ffmpeg and ffprobe through support::runProgram and turns what they print or
 * write into values a test can compare. Tool runs come back whole, exit code included, while
 * fixture and probe runs fail the test unless they exit 0. Videos are read back with the
 * renderer's own probe and decoder, and ffprobe's answers go through one key=value parser.
 */
#include "tests/morvanta-render/ToolTest.h"

#include "morvanta-render/media/FfmpegIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace render::tool_test {

// Only a failed start fails the test here; a non-zero exit is left to the caller, which may expect
// a refusal.
ToolRun runCommand(const std::vector<std::string>& argv) {
  ToolRun run = support::runProgram(argv);
  EXPECT_TRUE(run.started) << run.err;
  return run;
}

ToolRun runTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv);
}

bool runProgram(const std::vector<std::string>& argv, std::string& out) {
  const support::ProgramRun run = support::runProgram(argv);
  // On failure the standard output is dropped for a message such as "ffprobe failed (1): ...",
  // which callers print with their assertion.
  out = run.ok() ? run.out : argv[0] + " failed (" + std::to_string(run.code) + "): " + run.err;
  return run.ok();
}

bool ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const support::ProgramRun run = support::runProgram(argv);
  EXPECT_TRUE(run.ok()) << run.err;
  return run.ok();
}

void makeClip(const std::string& path, const std::string& source, const std::string& filters,
              const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v",     "error",
                                   "-y",     "-f",           "lavfi",    "-i",     source,
                                   "-vf",    filters,        "-c:v",     "libx264"};
  // ffmpeg applies output options to the next file named, so `extra` must come before the path.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path);
  std::string out;
  ASSERT_TRUE(runProgram(argv, out)) << out;
}

// One frame is asked for because a lavfi source may have no end of its own.
void makePicture(const std::string& path, const std::string& source, const std::string& filters) {
  std::string out;
  ASSERT_TRUE(runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-vf",
                          filters, "-frames:v", "1", path},
                         out))
      << out;
}

// Counts line ends, so "a\nb" is 1: a last line without one is not counted.
long lineCount(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

std::vector<std::string> messageLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // With position 0, rfind matches only at the start of the line.
    if (line.rfind("morvanta-render: frame ", 0) != 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string withoutProgress(const std::string& err) {
  std::string said;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("morvanta-render: frame ", 0) != 0) {
      // Each kept line gets a line end, even if the last one had none.
      said += line + "\n";
    }
  }
  return said;
}

// probeVideo has to run first, as the decoder is opened from the `info` it fills.
std::vector<std::vector<std::uint8_t>> decodeAll(const std::string& path, VideoInfo& info) {
  std::string error;
  EXPECT_TRUE(probeVideo(path, info, error)) << error;
  std::vector<std::vector<std::uint8_t>> frames;
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::open(path, info, error);
  EXPECT_TRUE(decoder) << error;
  std::vector<std::uint8_t> rgba;
  // The cap ends the loop if the decoder never reports an end; at most 1000 frames are returned.
  while (decoder && frames.size() < 1000) {
    const VideoDecoder::Read read = decoder->next(rgba, error);
    EXPECT_NE(read, VideoDecoder::Read::Failed) << error;
    if (read != VideoDecoder::Read::Frame) {
      break;
    }
    frames.push_back(rgba);
  }
  return frames;
}

// Walks the length of `a`, so `b` must be at least as long. {0, 10} against {4, 10} gives 4 / 2 =
// 2.
double meanAbsoluteDifference(const std::vector<std::uint8_t>& a,
                              const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  }
  return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> keyValues(const std::string& out) {
  std::map<std::string, std::string> facts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first '=', so "a=b=c" gives a the value "b=c". A repeated key keeps its last
    // value.
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      facts[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return facts;
}

std::map<std::string, std::string> probeFacts(const std::string& path) {
  std::string out;
  // -count_frames makes ffprobe read the whole stream, which nb_read_frames needs.
  EXPECT_TRUE(runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                          "-show_entries",
                          "stream=width,height,pix_fmt,sample_aspect_ratio,r_frame_rate,"
                          "nb_read_frames:format=duration",
                          "-of", "default=noprint_wrappers=1", path},
                         out))
      << out;
  return keyValues(out);
}

// When `streams` matches several, their equal keys overwrite each other and the last stream's
// values remain.
std::map<std::string, std::string> streamFacts(const std::string& path, const std::string& streams,
                                               const std::string& entries) {
  std::string out;
  EXPECT_TRUE(runProgram({"ffprobe", "-v", "error", "-select_streams", streams, "-show_entries",
                          entries, "-of", "default=noprint_wrappers=1", path},
                         out))
      << out;
  return keyValues(out);
}

} // namespace render::tool_test
