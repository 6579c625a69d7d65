/*
 * Builds test clips with ffmpeg and reads finished files back into numbers a test can compare. One
 * path turns a clip description into an ffmpeg argument list and runs it; the other decodes a file
 * to raw pixels and samples, then recovers a frame index per picture and a start time per beep.
 * Both run their programs through one helper that captures a single output stream. The block
 * layout, beep rate and loudness used in writing must match what the reading half looks for, so a
 * change to one needs the same change in the other.
 */
#include "tests/support/IndexedClip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace support {

namespace {

// Runs `argv` to its end, with the chosen stream (stdout, or stderr) read
// into `captured` and the other thrown away; true when it exited 0.
bool run(const std::vector<std::string>& argv, bool stdoutWanted, std::string& captured) {
  int fds[2];
  if (pipe(fds) != 0) {
    captured = "cannot make a pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the child in the order they were added, so the pipe must be duplicated
  // onto the wanted stream before both of its original ends are closed.
  posix_spawn_file_actions_adddup2(&actions, fds[1], stdoutWanted ? 1 : 2);
  posix_spawn_file_actions_addopen(&actions, stdoutWanted ? 2 : 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before reading starts: while it stays open, the read loop
  // never sees end of file.
  close(fds[1]);
  captured.clear();
  if (spawned != 0) {
    close(fds[0]);
    // posix_spawnp returns its error number instead of setting errno, so the text comes from that
    // return value.
    captured = "cannot start " + argv[0] + ": " + std::strerror(spawned);
    return false;
  }
  char buffer[65536];
  // The pipe is drained before the child is waited for; a child that filled it would otherwise
  // block on writing while the parent blocked on waiting.
  for (;;) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got > 0) {
      captured.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::string extensionOf(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

// The time of the first frame ffmpeg decodes from the first stream
// `selector` picks (a sound's after its encoder's priming is skipped);
// 0 when it gives none.
double firstFrameTime(const std::string& path, const std::string& selector) {
  std::string out;
  if (!run({"ffprobe", "-v", "error", "-select_streams", selector, "-read_intervals", "%+#1",
            "-show_entries", "frame=pts_time", "-of", "default=noprint_wrappers=1:nokey=1", path},
           true, out)) {
    return 0;
  }
  char* end = nullptr;
  const double value = std::strtod(out.c_str(), &end);
  // strtod leaves `end` at the start of the text when it finds no number, so empty or non-numeric
  // output also gives 0.
  return end == out.c_str() ? 0 : value;
}

} // namespace

std::vector<std::string> indexedClipCommand(const IndexedClip& clip, const std::string& path) {
  // Row 0 holds bits 0-3 of the index, row 1 bits 4-7, row 2 the complement
  // of bits 0-3, so that a frame blended from two reads as no index at all.
  const std::string v = "(N+" + std::to_string(clip.firstIndex) + ")";
  const std::string column = "floor(X*4/W)";
  const std::string row = "floor(Y*3/H)";
  // Evaluated by ffmpeg for each pixel. For index 37 (binary 00100101), row 1 column 1 gives
  // floor(37/32) mod 2 = 1, a white block, and row 2 column 0 gives 1 - 1 = 0, a black one. Only
  // the low eight bits are drawn, so 256 looks like 0.
  const std::string bit = "if(lt(" + row + ",2),mod(floor(" + v + "/pow(2," + column + "+4*" + row +
                          ")),2),1-mod(floor(" + v + "/pow(2," + column + ")),2))";
  std::string video = "color=black:s=" + std::to_string(clip.width) + "x" +
                      std::to_string(clip.height) + ":r=" + std::to_string(clip.rate) +
                      ":d=" + number(clip.seconds) + ",geq=lum='16+219*" + bit + "':cb=128:cr=128";
  // The terms are summed, so the sum is non-zero when any remainder matches, and not() drops that
  // frame. Here n is the position in the clip before `firstIndex` is added, and the blocks are
  // drawn before the selection, so kept frames retain their own indices.
  if (!clip.dropped.empty()) {
    std::string keep;
    for (int remainder : clip.dropped) {
      // Appended piece by piece: GCC 12 at -O3 misreads a chain of + here
      // as an overlapping copy (-Wrestrict).
      if (!keep.empty()) {
        keep += '+';
      }
      keep += "eq(mod(n\\,5)\\,";
      keep += std::to_string(remainder);
      keep += ')';
    }
    video += ",select='not(" + keep + ")'";
  }
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"};
  // -itsoffset applies to the next input only, so it must come before the picture's -i. It delays
  // the picture while the sound still starts at 0.
  if (clip.soundLead > 0) {
    args.insert(args.end(), {"-itsoffset", number(clip.soundLead)});
  }
  args.insert(args.end(), {"-f", "lavfi", "-i", video});
  const std::string ext = extensionOf(path);
  const bool mpeg = ext == ".mpg" || ext == ".mpeg" || ext == ".vob";
  if (clip.sound) {
    // A 1 kHz beep from the first sample of every 10th frame.
    const long long lead = std::llround(clip.soundLead * BEEP_RATE);
    // In samples: at 30 frames a second a beep starts every 10 * 48000 / 30 = 16000 samples and
    // lasts 960. A lead of 0.5 s puts the first at sample 24000, together with the delayed first
    // frame.
    const long long period = 10LL * BEEP_RATE / clip.rate;
    const long long length = std::llround(BEEP_SECONDS * BEEP_RATE);
    const std::string beep = "0.5*sin(2*PI*1000*t)*gte(n\\," + std::to_string(lead) +
                             ")*lt(mod(n-" + std::to_string(lead) + "\\," + std::to_string(period) +
                             ")\\," + std::to_string(length) + ")";
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "aevalsrc=exprs='" + beep + "':s=" + std::to_string(BEEP_RATE) +
                                 ":d=" + number(clip.seconds + clip.soundLead)});
  }
  if (!clip.codec.empty()) {
    args.insert(args.end(), clip.codec.begin(), clip.codec.end());
  } else if (mpeg) {
    args.insert(args.end(), {"-c:v", "mpeg2video", "-q:v", "2", "-g", std::to_string(clip.rate)});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-qp", "12", "-g",
                             std::to_string(clip.rate), "-pix_fmt", "yuv420p"});
  }
  if (clip.sound) {
    args.insert(args.end(), {"-c:a", mpeg ? "mp2" : "aac", "-ac", "1"});
  }
  // Keeps the gaps left by dropped frames; a constant-rate output could fill them with duplicates.
  if (!clip.dropped.empty()) {
    args.insert(args.end(), {"-fps_mode", "passthrough"});
  }
  if (clip.startTime > 0) {
    args.insert(args.end(), {"-output_ts_offset", number(clip.startTime)});
  }
  if (ext == ".m2ts") {
    args.insert(args.end(), {"-mpegts_m2ts_mode", "1"});
  }
  // ffmpeg applies output options to the file name that follows them, so the path must stay last.
  args.insert(args.end(), clip.muxer.begin(), clip.muxer.end());
  args.push_back(path);
  return args;
}

bool makeIndexedClip(const IndexedClip& clip, const std::string& path, std::string& error) {
  if (!run(indexedClipCommand(clip, path), false, error)) {
    error = "ffmpeg could not make " + path + ": " + error;
    return false;
  }
  error.clear();
  return true;
}

// Samples one pixel per block, at x = 20, 60, 100, 140 and y = 15, 45, 75 for a 160 x 90 picture.
// The first eight bits form the index and the last four check it.
int readFrameIndex(const std::uint8_t* rgba, int width, int height) {
  int bits[12];
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column) {
      // The middle of the block: an edge softened by scaling or coding
      // never reaches it.
      const int x = (2 * column + 1) * width / 8;
      const int y = (2 * row + 1) * height / 6;
      const std::uint8_t* p = rgba + (static_cast<std::size_t>(y) * width + x) * 4;
      const int level = (p[0] + p[1] + p[2]) / 3;
      if (level > 80 && level < 170) {
        return -1; // neither black nor white: not a block
      }
      bits[row * 4 + column] = level >= 128 ? 1 : 0;
    }
  }
  int index = 0;
  for (int b = 0; b < 8; ++b) {
    index |= bits[b] << b;
  }
  // The check row must be the opposite of bits 0-3: 1,0,1,0 needs 0,1,0,1 below. This also rejects
  // a wholly black or white picture, whose rows are equal.
  for (int b = 0; b < 4; ++b) {
    if (bits[8 + b] == bits[b]) {
      return -1;
    }
  }
  return index;
}

ReadBack readIndexedFile(const std::string& path) {
  ReadBack back;
  std::string pixels;
  const std::string size = std::to_string(INDEXED_WIDTH) + ":" + std::to_string(INDEXED_HEIGHT);
  if (!run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-vf",
            "scale=" + size, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba",
            "pipe:1"},
           true, pixels)) {
    back.error = "ffmpeg cannot read the frames of " + path;
    return back;
  }
  const std::size_t frameBytes = static_cast<std::size_t>(INDEXED_WIDTH) * INDEXED_HEIGHT * 4;
  // One frame is 160 * 90 * 4 = 57600 bytes; an incomplete one at the end is ignored. A frame that
  // does not read is kept as -1, so positions still match the file's frames.
  for (std::size_t at = 0; at + frameBytes <= pixels.size(); at += frameBytes) {
    back.indices.push_back(readFrameIndex(reinterpret_cast<const std::uint8_t*>(pixels.data()) + at,
                                          INDEXED_WIDTH, INDEXED_HEIGHT));
  }
  std::string streams;
  run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of",
       "csv=p=0", path},
      true, streams);
  if (streams.empty()) {
    return back; // no sound
  }
  std::string sound;
  if (!run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-ac",
            "1", "-ar", std::to_string(BEEP_RATE), "-f", "f32le", "pipe:1"},
           true, sound)) {
    back.error = "ffmpeg cannot read the sound of " + path;
    return back;
  }
  // The decoded sound begins with its first sample, which the file places
  // where its stream starts: counted from the first frame's time.
  const double offset = firstFrameTime(path, "a:0") - firstFrameTime(path, "v:0");
  const std::size_t samples = sound.size() / sizeof(float);
  const long long quiet = BEEP_RATE / 20; // 50 ms of silence before a beep
  // Starts as though silence had already passed, so a beep on the very first sample counts.
  long long silent = quiet;
  for (std::size_t i = 0; i < samples; ++i) {
    float x = 0;
    std::memcpy(&x, sound.data() + i * sizeof x, sizeof x);
    if (std::fabs(x) > 0.25f) {
      // A sine passes through zero inside a beep, but those few quiet samples stay far below the
      // 2400 needed, so each beep is recorded once, at its first loud sample. Levels from 0.05 to
      // 0.25 neither reset the count nor add to it.
      if (silent >= quiet) {
        back.beeps.push_back(offset + static_cast<double>(i) / BEEP_RATE);
      }
      silent = 0;
    } else if (std::fabs(x) < 0.05f) {
      ++silent;
    }
  }
  return back;
}

int indexOnScreen(const IndexedClip& clip, double seconds) {
  const long long last = std::llround(clip.seconds * clip.rate) - 1;
  // The small addition keeps a time rounded just under a frame's start on that frame: 6.9999999
  // frames reads as 7. Times past the end hold the last frame, 119 for 4 s at 30.
  long long n = std::min(last, static_cast<long long>(std::floor(seconds * clip.rate + 1e-6)));
  // With remainders 2 and 3 dropped, position 8 steps back through 7 to 6. Stopping at 0 ends the
  // search whatever `dropped` holds.
  while (n > 0 &&
         std::find(clip.dropped.begin(), clip.dropped.end(), n % 5) != clip.dropped.end()) {
    --n; // left out: the frame before is still on screen
  }
  return static_cast<int>(n) + clip.firstIndex;
}

} // namespace support
