// The values the media code passes around: rates, pixel shapes, what a probe
// found, what the decoder and the encoder are asked to do. Plain data with no
// project include, so that the ffmpeg pipes, the OS layer and the face code
// can share them without seeing the command line, the plan or the FFGL
// interface (tools/check_layers keeps it so).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace render {

inline constexpr int MAX_SIZE = 16384; // the largest texture side GL drivers promise here

// A frame rate as ffmpeg takes it: 30, 29.97 (2997/100), 30000/1001.
struct FrameRate {
  long long num = 30;
  long long den = 1;
  double value() const { return static_cast<double>(num) / static_cast<double>(den); }
  std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
};

// "30", "29.97" (exactly 2997/100) or "30000/1001", in lowest terms; nothing
// for a rate that is not positive or is above 1000.
std::optional<FrameRate> parseFrameRate(const std::string& text);
// A whole number from `min` to `max`, digits only (a count, a size's side).
std::optional<long long> parseCount(const std::string& text, long long min, long long max);

// The shape of a stored pixel: 1:1 unless the video says otherwise.
struct AspectRatio {
  long long num = 1;
  long long den = 1;
  bool square() const { return num == den; }
  std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
};

// What a file is: a still the tool reads and writes itself (PNG, JPEG), a
// picture in another format ffmpeg reads (TIFF, BMP, WebP, ...), which only
// an input's content tells (see probeInputKind in FfmpegProbe.h), or a video.
enum class MediaKind { Png, Jpeg, Still, Video };

// The video codecs --codec names. Auto: whatever ffmpeg picks for a container
// the tool has no codec of its own for (.gif, .avi, .apng, ...).
enum class VideoCodec { Auto, H264, Vp9, ProRes, Hap, HapAlpha, HapQ, Ffv1, Png };

// How a picture of another shape meets the output's shape, as VJ hosts
// offer it: whole with bars (Fit), covering the frame with the overhang cut
// off (Fill), or distorted to the frame (Stretch).
enum class Framing { Fit, Fill, Stretch };

// The frame handed to the plugin has the output's shape and the picture's
// resolution (a picture of the output's shape is the frame itself); the
// picture's lower-left corner is at (x, y) in it. Fit makes the frame larger
// than the picture, with transparent black around it, as in a VJ host's
// composition where a clip of another shape sits whole and undistorted; Fill
// makes it smaller, a window on the picture (x or y negative).
struct Placement {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0; // from the bottom
  int pictureWidth = 0;
  int pictureHeight = 0;
  // The frame differs from the picture (bars or a cut).
  bool padded() const { return width != pictureWidth || height != pictureHeight; }
  // The frame shows only part of the picture.
  bool cropped() const { return width < pictureWidth || height < pictureHeight; }
};

struct VideoInfo {
  int width = 0;
  int height = 0;
  long long frameCount = 0; // 0 when unknown; may be an estimate from the duration
  // The rate the video is rendered at: its own when constant; for a
  // variable-rate video its base rate, at which every frame keeps its time
  // on screen (see variableRate). 30 when the input does not say.
  FrameRate fps;
  FrameRate averageFps;      // frames over duration, as the container says
  bool variableRate = false; // the average rate is not the base rate
  double duration = 0;       // seconds; 0 when unknown
  // How long the picture itself lasts: `duration`, unless the video stream
  // says it ends more than a frame before the container does (whose sound
  // runs longer).
  double pictureDuration = 0;
  // The video stream's own length as the file gives it (its duration, or
  // Matroska's DURATION tag); 0 when it gives none.
  double streamDuration = 0;
  // The video stream's first timestamp in the file, in seconds; < 0 when
  // the file does not say.
  double videoStart = -1;
  // The file's first timestamp of any stream, in seconds, from which
  // ffmpeg's -ss counts: at or before videoStart (sound that leads the
  // picture, an AAC encoder's priming); 0 when the file does not say.
  double fileStart = 0;
  // The container keeps an index of its key frames (MP4, MOV, Matroska,
  // AVI), so that a seek lands at or before the time asked for; MPEG-TS and
  // MPEG-PS are searched by timestamp and land on a key frame after it.
  bool indexedSeek = false;
  // The video's timestamps restart part way (MPEG-TS files joined with
  // `cat`): the lengths above are the joined timeline's, a seek by time
  // cannot be trusted, and the timestamps are read as ffmpeg mends them.
  bool timestampsRestart = false;
  AspectRatio sar;
  // "top" or "bottom" (the field first) for interlaced video; empty when
  // progressive or not said.
  std::string interlaced;
  // "PQ" or "HLG" for HDR video; empty for standard range.
  std::string hdr;
  // Its pixels can be transparent: a pixel format with alpha (yuva420p,
  // rgba, a PNG's palette, ...), or VP8 and VP9 that carry alpha beside
  // the picture, which only libvpx's own decoder (`alphaDecoder`) reads.
  bool alpha = false;
  std::string alphaDecoder{};
  // The first audio stream, when the video has one: its codec as ffprobe
  // names it (aac, opus, pcm_s16le, ...).
  bool hasAudio = false;
  std::string audioCodec;
  double audioDuration = 0; // the sound's own length; 0 when unknown
  double audioStart = -1;   // its first timestamp in seconds; < 0 when not said
};

// A still in a format the tool leaves to ffmpeg, as ffprobe describes it.
struct StillInfo {
  int width = 0;
  int height = 0;
  std::string hdr; // "PQ" or "HLG" (a JPEG XL can be HDR); empty for standard range
  // Read by ffmpeg's image2 reader, which takes a '%' in a name for a
  // number unless told the name is plain.
  bool image2 = false;
};

// What the decoder does to a picture before the tool sees it.
struct PictureFixes {
  bool deinterlace = false; // ffmpeg's bwdif, one frame per frame
  bool toneMap = false;     // HDR to standard range with zscale and tonemap
  // How a picture of another size than the first (an input that changes
  // size) is placed in the frame: by the rule the first one was.
  Framing framing = Framing::Fit;
  // The video's first timestamp in the file, in seconds, when known (< 0:
  // not known): timestamps are counted from it, so that the first frame is
  // frame 0 however the other streams start and whatever comes later.
  double videoStart = -1;
  // The part of the input decoded: from `start` seconds into the video
  // (counted from its first frame), for `duration` seconds (0: to its
  // end). ffmpeg's accurate seek places it: the first frame handed out is
  // the one at `start`, and a duration gives framesCovering(duration, rate)
  // frames at most.
  double start = 0;
  double duration = 0;
  // The file's first timestamp of any stream (VideoInfo::fileStart), from
  // which the seek counts.
  double fileStart = 0;
  // How far before `start` the seek aims, for a container whose seek can
  // land late (VideoInfo::indexedSeek): frames are then chosen by their
  // timestamps alone, never by where the seek landed.
  double seekMargin = 0;
  // The input's timestamps restart (VideoInfo::timestampsRestart): decoded
  // from its beginning, as ffmpeg joins them, and the start chosen by
  // those joined timestamps alone.
  bool timestampsRestart = false;
  // The input's transparency is kept (alpha): its pixels come out over
  // black, opaque, as the effect sees a transparent layer. `alphaDecoder`:
  // the decoder that reads it (libvpx for VP8 and VP9), or ffmpeg's choice.
  bool alpha = false;
  std::string alphaDecoder{};
};

// How ffmpeg opens an input, as its command line says so before "-i": the
// reader (demuxer) and its options, decided once, when the input is opened
// (see openInput). A clip leaves the reader to ffmpeg; numbered pictures
// name image2 with their rate and first number; one picture whose name
// holds '%' tells image2 that the name is plain.
struct InputFormat {
  std::string demuxer; // "-f"; empty: ffmpeg chooses by the content
  // "-name value" each, in order.
  std::vector<std::pair<std::string, std::string>> options{};
  // The reader numbers the frames' timestamps from 0 itself (image2's
  // pictures at their rate): they need no start of their own, and a seek by
  // time finds its place.
  bool countsFromZero = false;
};

// What an input is, as opening it found it (openInput). A still has no rate,
// length or sound.
struct InputFacts {
  MediaKind kind = MediaKind::Png;
  int width = 0; // upright, as decoded
  int height = 0;
  // For a video: rate, length, pixel shape, sound, field order and HDR
  // transfer; for a still ffmpeg reads, only `hdr`.
  VideoInfo video{};
  bool toneMaps = false; // this ffmpeg can bring the HDR input to standard range
  // Numbered pictures, read as a video (`video` as probeImageSequence
  // gives it).
  bool sequence = false;
  // How ffmpeg reads it, whatever it is.
  InputFormat format{};
};

// What the decoder delivers: frames at a constant `rate`, each the input
// frame on screen at its time (repeated or dropped, so the duration is
// kept whatever the input's own rate; see FrameTimes in TimeSpan.h), laid
// out as `place` says, with `fixes` applied, from the input opened as
// `input` says.
struct DecoderSettings {
  FrameRate rate;
  Placement place;
  PictureFixes fixes{};
  InputFormat input{};
};

// How the input's sound reaches the output: not at all, copied as it is, or
// encoded with ffmpeg's encoder of that name.
struct AudioPlan {
  bool on = false;
  std::string encoder{}; // "copy", "aac", "libopus", "pcm_s16le"
  double seconds = 0;    // cut to this length; 0: the whole stream
  // Taken from this far into the input (--start), counted as the decoder's
  // seek counts, so that the sound starts with the first frame.
  double start = 0;
  // The input's timestamps restart: the sound is read from its beginning,
  // its joined timestamps cut it, and no seek by time is made into it.
  bool fromBeginning = false;
};

// What the encoder writes: the frame size given is the rendered one.
struct EncoderSettings {
  MediaKind kind = MediaKind::Video;
  int width = 0;
  int height = 0;
  FrameRate fps;
  AspectRatio sar;
  // The codec, resolved once from the OUTPUT's name and --codec (see
  // resolveOutputFormat); Auto leaves it to ffmpeg (.gif, .avi, ...).
  VideoCodec codec = VideoCodec::Auto;
  std::string crf{};    // --crf, empty for the codec's default
  std::string preset{}; // --preset, likewise
  // The sound, taken from `audioSource`'s first audio stream.
  AudioPlan audio{};
  std::string audioSource{};
};

} // namespace render
