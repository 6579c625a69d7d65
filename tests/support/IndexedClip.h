// Clips that say which of their frames is on screen: frame n carries n as
// black and white blocks, and the sound beeps at the start of every 10th
// frame, so that a render's output can be read back frame by frame to the
// source frame it shows, and its sound to the frame each beep belongs to.
// Made by the machine's real ffmpeg, in whatever container a name asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

// The picture the clips are made at: 4 columns by 3 rows of blocks.
inline constexpr int INDEXED_WIDTH = 160;
inline constexpr int INDEXED_HEIGHT = 90;
// The sound's sample rate; a beep lasts BEEP_SECONDS from the start of its frame.
inline constexpr int BEEP_RATE = 48000;
inline constexpr double BEEP_SECONDS = 0.02;

struct IndexedClip {
  int rate = 30;        // frames a second
  double seconds = 4;   // of picture
  int firstIndex = 0;   // the index the first frame carries
  bool sound = true;    // beeps (AAC, or what the container takes)
  double soundLead = 0; // the sound starts this long before the picture
  double startTime = 0; // the file's first timestamp, as a camera's can be late
  // Frames whose index has these remainders (mod 5) are left out, the frame
  // before held in their place: a variable-rate clip at `rate`'s base.
  std::vector<int> dropped{};
  int width = INDEXED_WIDTH; // a picture of another size, same blocks
  int height = INDEXED_HEIGHT;
  // Codec arguments; empty: H.264 with a key frame a second (MPEG-2 in
  // .mpg, whose program stream takes no H.264 from ffmpeg here).
  std::vector<std::string> codec{};
  std::vector<std::string> muxer{}; // options for the container ("-movflags", ...)
};

// The ffmpeg command that writes `clip` to `path`.
std::vector<std::string> indexedClipCommand(const IndexedClip& clip, const std::string& path);
// Writes it; false with ffmpeg's reason in `error`.
bool makeIndexedClip(const IndexedClip& clip, const std::string& path, std::string& error);

// The index a frame carries (8-bit RGBA, `width` x `height`, top row
// first), or -1 when the blocks do not read as an index (a mixed frame, a
// picture the blocks are not in).
int readFrameIndex(const std::uint8_t* rgba, int width, int height);

// What a rendered file holds, read back with ffmpeg: the index of each of its
// frames (each frame as stored, in order), and the times (seconds from its
// first frame) at which a beep starts in its sound.
struct ReadBack {
  std::vector<int> indices;
  std::vector<double> beeps;
  std::string error; // empty when it was read
};
ReadBack readIndexedFile(const std::string& path);

// The on-screen index at `seconds` into `clip` (counted from its first
// frame): the latest frame started by then, as each frame is shown until the
// next one starts.
int indexOnScreen(const IndexedClip& clip, double seconds);

} // namespace support
