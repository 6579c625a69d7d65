// What ffprobe says of an input: whether it is a still or a video, its size,
// rate, length, pixel shape and sound.
#pragma once

#include "morvanta-render/media/MediaTypes.h"

#include <string>

namespace render {

// Whether this ffmpeg has the filters that tone-map HDR (zscale, tonemap).
bool ffmpegCanToneMap();

// Reads the first video stream's facts from ffprobe's key=value output.
bool parseProbeOutput(const std::string& text, VideoInfo& info, std::string& error);
// Also asks for the first audio stream's codec (hasAudio, audioCodec).
bool probeVideo(const std::string& path, VideoInfo& info, std::string& error);
// What a stream's packet times say of its timeline: whether they restart
// (jump back, as in MPEG-TS files joined with `cat`, or leap ahead by more
// than ffmpeg bridges as a gap) and how long the timeline lasts once each
// restart is joined on where the packets before it end, as ffmpeg's own
// mending joins them. `text` is ffprobe's key=value answer for
// packet=dts_time,duration_time, in seconds; a duration it does not give
// is `frameSeconds`.
struct PacketTimeline {
  bool restarts = false;
  double seconds = 0;
};
PacketTimeline parsePacketTimeline(const std::string& text, double frameSeconds);

// The codec name from ffprobe's answer about an audio stream; empty for none.
std::string parseAudioProbe(const std::string& text);
// The stream's duration in that answer, in seconds; 0 when it gives none.
double parseAudioDuration(const std::string& text);

// What an input holds, by its content, not its name: a PNG or a JPEG (by
// their first bytes; the tool reads them itself), a still in another format
// (ffprobe finds an image format such as tiff_pipe or image2), or a video.
// For a Still, also `still`. A file ffprobe cannot read is an error.
bool probeInputKind(const std::string& path, MediaKind& kind, StillInfo& still, std::string& error);
// Answers whether ffprobe's key=value answer (format_name, width, height,
// color_transfer) describes a still, with its facts; false with a reason
// when it describes no picture at all.
bool parseStillProbe(const std::string& text, bool& still, StillInfo& info, std::string& error);

// The facts of an image sequence of `frames` files from `firstFile` (its
// size, pixel shape, HDR), as a video at `rate` would have them: no sound,
// timestamps from 0.
bool probeImageSequence(const std::string& firstFile, long long frames, const FrameRate& rate,
                        VideoInfo& info, std::string& error);

// Whether the finished file at `path` holds the `frames` frames ffmpeg was
// given, as ffprobe counts them; otherwise false with what is wrong. A file
// ffprobe cannot read fails with its reason ("moov atom not found"). An
// image format holds one picture however many it was given, and is not
// counted.
bool confirmWritten(const std::string& path, long long frames, std::string& error);

} // namespace render
