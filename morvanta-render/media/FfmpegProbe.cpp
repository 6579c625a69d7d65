#include "morvanta-render/media/FfmpegProbe.h"

#include "morvanta-render/media/FfmpegCommon.h"
#include "morvanta-render/os/Platform.h"
#include "morvanta-render/os/Subprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace render {

namespace {

std::optional<FrameRate> rateFromProbe(const std::string& text) {
  // ffprobe writes "0/0" for a rate it does not know.
  std::optional<FrameRate> rate = parseFrameRate(text);
  return rate && rate->num > 0 ? rate : std::nullopt;
}

std::optional<double> numberFrom(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// ffprobe's key=value lines, in output order.
std::multimap<std::string, std::string> probeValues(const std::string& text) {
  std::multimap<std::string, std::string> values;
  for (const std::string& line : linesOf(text)) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  return values;
}

// "PQ" or "HLG" for an HDR transfer, empty for standard range.
std::string hdrTransfer(const std::multimap<std::string, std::string>& values) {
  const auto it = values.find("color_transfer");
  if (it == values.end()) {
    return {};
  }
  return it->second == "smpte2084" ? "PQ" : it->second == "arib-std-b67" ? "HLG" : "";
}

// A stream's length from Matroska's DURATION tag ("00:00:01.000000000"),
// which stands in for the duration ffprobe does not give there; 0 for none.
double tagSeconds(const std::multimap<std::string, std::string>& values) {
  const auto it = values.find("TAG:DURATION");
  int hours = 0;
  int minutes = 0;
  double seconds = 0;
  if (it == values.end() ||
      std::sscanf(it->second.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3) {
    return 0;
  }
  const double total = hours * 3600.0 + minutes * 60.0 + seconds;
  return std::isfinite(total) && total > 0 ? total : 0;
}

// Runs ffprobe on `path` and answers its standard output.
bool runProbe(const std::string& path, const std::string& entries, std::string& text,
              std::string& error, const std::vector<std::string>& extra = {},
              const char* stream = "v:0") {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", stream};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (path.find('%') != std::string::npos) {
    // The file of that name: image2 would read "%d" (or any '%') as a number
    // pattern. ffprobe ignores the option for every other reader.
    argv.insert(argv.end(), {"-pattern_type", "none"});
  }
  argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=noprint_wrappers=1",
                           ffmpegFileName(path)});
  std::unique_ptr<Subprocess> probe =
      Subprocess::start(argv, Subprocess::Stream::Null, Subprocess::Stream::Pipe, error);
  if (!probe) {
    return false;
  }
  const bool read = readAll(probe->stdoutFd(), text);
  probe->closeStdout();
  if (!probe->wait(error) || !read) {
    error = read ? withoutPathPrefix(error, path) : "cannot read ffprobe's answer";
    return false;
  }
  return true;
}

} // namespace

bool parseProbeOutput(const std::string& text, VideoInfo& info, std::string& error) {
  // Keys in output order; "duration" comes once for the stream and once for
  // the container, the stream's first.
  const std::multimap<std::string, std::string> values = probeValues(text);
  auto first = [&](const std::string& key) -> std::optional<double> {
    const auto [from, to] = values.equal_range(key);
    for (auto it = from; it != to; ++it) {
      if (std::optional<double> value = numberFrom(it->second)) {
        return value;
      }
    }
    return std::nullopt;
  };
  auto rate = [&](const std::string& key) -> std::optional<FrameRate> {
    const auto it = values.find(key);
    return it == values.end() ? std::nullopt : rateFromProbe(it->second);
  };

  const std::optional<double> width = first("width");
  const std::optional<double> height = first("height");
  if (!width || !height) {
    error = "has no video stream";
    return false;
  }
  if (*width < 1 || *height < 1 || *width > MAX_SIZE || *height > MAX_SIZE) {
    error = "has a video size the tool cannot use (" +
            std::to_string(static_cast<long long>(*width)) + "x" +
            std::to_string(static_cast<long long>(*height)) + ")";
    return false;
  }
  info.width = static_cast<int>(*width);
  info.height = static_cast<int>(*height);
  // ffmpeg turns a rotated video upright while decoding.
  if (const std::optional<double> rotation = first("rotation")) {
    const long long quarter = std::llround(std::fabs(*rotation) / 90.0);
    if (quarter % 2 == 1) {
      std::swap(info.width, info.height);
    }
  }
  // The base rate ("r_frame_rate") is the one every frame's time is a whole
  // number of ticks of: rendering at it repeats each frame of a variable-rate
  // video for as long as it was shown, so the timing survives the trip
  // through a constant-rate raw pipe. It can be a timestamp clock such as
  // 90000/1, far too fast to render; then the average rate is used, and
  // frames move by up to half a frame.
  const std::optional<FrameRate> base = rate("r_frame_rate");
  const std::optional<FrameRate> average = rate("avg_frame_rate");
  std::optional<FrameRate> fps = base && base->value() <= 240.0 ? base : average;
  if (!fps || fps->value() > 1000.0) {
    fps = base && base->value() <= 1000.0 ? base : std::nullopt;
  }
  info.fps = fps ? *fps : FrameRate{};
  info.averageFps = average && average->value() <= 1000.0 ? *average : info.fps;
  info.variableRate = std::fabs(info.averageFps.value() / info.fps.value() - 1.0) > 0.01;
  // The container's duration covers the last frame's time on screen, which a
  // stream's own duration may leave out.
  const auto [from, to] = values.equal_range("duration");
  info.duration = 0;
  for (auto it = from; it != to; ++it) {
    if (std::optional<double> seconds = numberFrom(it->second); seconds && *seconds > 0) {
      info.duration = *seconds; // the last one given: the container's
    }
  }
  const auto format = values.find("format_name");
  const bool matroska = format != values.end() && format->second.rfind("matroska", 0) == 0;
  // Matroska's lengths (the segment's, each stream's DURATION tag) are
  // where its timeline ends, counted from 0: a file whose timestamps start
  // late lasts that much less.
  const auto [firstStart, lastStart] = values.equal_range("start_time");
  const std::optional<double> timelineStart =
      firstStart == lastStart ? std::nullopt : numberFrom(std::prev(lastStart)->second);
  const double lateBy = matroska && timelineStart && *timelineStart > 0 ? *timelineStart : 0;
  info.duration = std::max(0.0, info.duration - lateBy);
  // A video starting after the container does (after its audio) lasts that
  // much less than the container: stream's start first, the container's last.
  const auto [startFrom, startTo] = values.equal_range("start_time");
  info.videoStart = -1;
  info.fileStart = 0;
  if (std::distance(startFrom, startTo) >= 2) {
    if (const std::optional<double> start = numberFrom(startFrom->second); start && *start >= 0) {
      info.videoStart = *start;
    }
    const std::optional<double> videoStart = numberFrom(startFrom->second);
    const std::optional<double> fileStart = numberFrom(std::prev(startTo)->second);
    if (fileStart && *fileStart > 0) {
      info.fileStart = *fileStart;
    }
    if (videoStart && fileStart && *videoStart > *fileStart && info.duration > 0) {
      info.duration = std::max(0.0, info.duration - (*videoStart - *fileStart));
    }
  }
  info.indexedSeek = false;
  if (format != values.end()) {
    for (const char* indexed : {"mov,", "matroska", "avi"}) {
      info.indexedSeek = info.indexedSeek || format->second.rfind(indexed, 0) == 0;
    }
  }
  // The stream's own duration (given first) ending more than a frame and a
  // half before the container's: the picture stops there, while the sound
  // (or another stream) goes on.
  info.streamDuration = 0;
  if (std::distance(from, to) >= 2) {
    if (const std::optional<double> stream = numberFrom(from->second); stream && *stream > 0) {
      info.streamDuration = *stream;
    }
  }
  if (info.streamDuration == 0) {
    const double end = tagSeconds(values);
    info.streamDuration =
        end > 0 && matroska && info.videoStart > 0 ? std::max(0.0, end - info.videoStart) : end;
  }
  // An MPEG program stream's lengths are taken from the last packets that
  // carry a timestamp, and the B-frames closing it carry none: its video
  // seems to end frames early, which would cut the last frames of a span
  // run to the end and the sound under them. Its picture is taken to run
  // as long as the file.
  const bool programStream = format != values.end() && format->second == "mpeg";
  info.pictureDuration = info.duration;
  if (!programStream && info.duration > 0 && info.streamDuration > 0 &&
      info.streamDuration < info.duration - 1.5 / info.fps.value()) {
    info.pictureDuration = info.streamDuration;
  }
  info.frameCount = 0;
  if (info.duration > 0) {
    info.frameCount = std::max(1LL, std::llround(info.duration * info.fps.value()));
  } else if (const std::optional<double> frames = first("nb_frames"); frames && *frames > 0) {
    info.frameCount = static_cast<long long>(*frames);
  }
  // "tt" and "tb": the top field is shown first; "bb" and "bt": the bottom.
  info.interlaced.clear();
  if (const auto it = values.find("field_order"); it != values.end()) {
    if (it->second == "tt" || it->second == "tb") {
      info.interlaced = "top";
    } else if (it->second == "bb" || it->second == "bt") {
      info.interlaced = "bottom";
    }
  }
  info.hdr = hdrTransfer(values);
  info.alpha = false;
  info.alphaDecoder.clear();
  if (const auto it = values.find("pix_fmt"); it != values.end()) {
    const std::string& pixels = it->second;
    for (const char* kind : {"yuva", "rgba", "bgra", "argb", "abgr", "gbrap", "ya8", "ya16"}) {
      info.alpha = info.alpha || pixels.find(kind) != std::string::npos;
    }
    info.alpha = info.alpha || pixels == "pal8"; // a palette may hold transparent entries
  }
  if (const auto tag = values.find("TAG:alpha_mode"); tag != values.end() && tag->second == "1") {
    if (const auto codec = values.find("codec_name"); codec != values.end()) {
      if (codec->second == "vp9" || codec->second == "vp8") {
        info.alpha = true;
        info.alphaDecoder = codec->second == "vp9" ? "libvpx-vp9" : "libvpx";
      }
    }
  }
  info.sar = AspectRatio{};
  if (const auto it = values.find("sample_aspect_ratio"); it != values.end()) {
    const std::size_t colon = it->second.find(':');
    const std::optional<double> num = numberFrom(it->second.substr(0, colon));
    const std::optional<double> den =
        colon == std::string::npos ? std::nullopt : numberFrom(it->second.substr(colon + 1));
    // "0:1" and "N/A" say nothing; a shape beyond 100:1 is a broken header.
    if (num && den && *num >= 1 && *den >= 1 && *num / *den <= 100 && *den / *num <= 100) {
      info.sar = AspectRatio{static_cast<long long>(*num), static_cast<long long>(*den)};
    }
  }
  return true;
}

bool probeVideo(const std::string& path, VideoInfo& info, std::string& error) {
  std::string text;
  if (!runProbe(path,
                "stream=codec_name,width,height,nb_frames,avg_frame_rate,r_frame_rate,duration,"
                "sample_aspect_ratio,start_time,field_order,color_transfer,pix_fmt:"
                "stream_side_data=rotation:stream_tags=DURATION,alpha_mode:format=duration,"
                "start_time,format_name",
                text, error) ||
      !parseProbeOutput(text, info, error)) {
    return false;
  }
  // The first audio stream's codec, if any: what the output can take as it is.
  std::string audio;
  if (!runProbe(path, "stream=codec_name,duration,start_time:stream_tags=DURATION", audio, error,
                {}, "a:0")) {
    return false;
  }
  // The video packets' times (read, not decoded): MPEG-TS and MPEG-PS carry
  // no index and no length of their own, and ffprobe takes the length from
  // the first and the last timestamps, which says nothing of files joined
  // with `cat` whose timestamps restart.
  info.timestampsRestart = false;
  if (info.fps.value() > 0 && !info.indexedSeek) {
    std::string times;
    if (!runProbe(path, "packet=dts_time,duration_time", times, error)) {
      return false;
    }
    const PacketTimeline timeline = parsePacketTimeline(times, 1.0 / info.fps.value());
    if (timeline.restarts && timeline.seconds > 0) {
      info.timestampsRestart = true;
      info.duration = info.pictureDuration = info.streamDuration = timeline.seconds;
      info.frameCount = std::max(1LL, std::llround(info.duration * info.fps.value()));
    }
  }
  info.audioCodec = parseAudioProbe(audio);
  info.hasAudio = !info.audioCodec.empty();
  info.audioDuration = info.hasAudio ? parseAudioDuration(audio) : 0;
  info.audioStart = -1;
  const std::multimap<std::string, std::string> audioValues = probeValues(audio);
  if (const auto start = audioValues.find("start_time");
      info.hasAudio && start != audioValues.end()) {
    if (const std::optional<double> seconds = numberFrom(start->second); seconds && *seconds >= 0) {
      info.audioStart = *seconds;
    }
  }
  return true;
}

PacketTimeline parsePacketTimeline(const std::string& text, double frameSeconds) {
  // Each packet's "dts_time=" line, then its "duration_time=".
  std::vector<std::pair<std::optional<double>, std::optional<double>>> packets;
  for (const std::string& line : linesOf(text)) {
    if (line.rfind("dts_time=", 0) == 0) {
      packets.emplace_back(numberFrom(line.substr(9)), std::nullopt);
    } else if (line.rfind("duration_time=", 0) == 0 && !packets.empty()) {
      packets.back().second = numberFrom(line.substr(14));
    }
  }
  // ffmpeg joins a jump back of more than a tenth of a second, or one
  // ahead of more than ten seconds (its dts_delta_threshold), onto where
  // the packets before it end; a smaller leap ahead is a gap in time.
  constexpr double BACK = 0.1;
  constexpr double AHEAD = 10;
  PacketTimeline timeline;
  std::optional<double> first;
  double offset = 0;
  double end = 0; // where the packets so far, joined, end
  for (const auto& [dts, given] : packets) {
    if (!dts) {
      continue; // "N/A": a packet without a time of its own
    }
    const double length = given && *given > 0 ? *given : frameSeconds;
    double at = *dts + offset;
    if (!first) {
      first = at;
    } else if (at + BACK < end || at > end + AHEAD) {
      timeline.restarts = true;
      offset += end - at;
      at = end;
    }
    end = std::max(end, at + length);
  }
  timeline.seconds = first ? end - *first : 0;
  return timeline;
}

double parseAudioDuration(const std::string& text) {
  const std::multimap<std::string, std::string> values = probeValues(text);
  const auto it = values.find("duration");
  const std::optional<double> seconds = it == values.end() ? std::nullopt : numberFrom(it->second);
  if (seconds && *seconds > 0) {
    return *seconds;
  }
  // Matroska's DURATION tag is where the stream ends (see parseProbeOutput).
  const auto start = values.find("start_time");
  const std::optional<double> from =
      start == values.end() ? std::nullopt : numberFrom(start->second);
  const double end = tagSeconds(values);
  return end > 0 && from && *from > 0 ? std::max(0.0, end - *from) : end;
}

bool ffmpegCanToneMap() {
  std::string error;
  std::unique_ptr<Subprocess> ffmpeg =
      Subprocess::start({"ffmpeg", "-hide_banner", "-filters"}, Subprocess::Stream::Null,
                        Subprocess::Stream::Pipe, error);
  std::string text;
  if (!ffmpeg || !readAll(ffmpeg->stdoutFd(), text)) {
    return false;
  }
  ffmpeg->closeStdout();
  ffmpeg->wait(error);
  // Lines such as " ... zscale            V->V       Apply resizing, ...".
  return text.find(" zscale ") != std::string::npos && text.find(" tonemap ") != std::string::npos;
}

std::string parseAudioProbe(const std::string& text) {
  const std::multimap<std::string, std::string> values = probeValues(text);
  const auto it = values.find("codec_name");
  return it == values.end() || it->second == "unknown" ? std::string() : it->second;
}

bool parseStillProbe(const std::string& text, bool& still, StillInfo& info, std::string& error) {
  const std::multimap<std::string, std::string> values = probeValues(text);
  const auto format = values.find("format_name");
  const std::string name = format == values.end() ? std::string() : format->second;
  // ffmpeg reads a single picture with an image demuxer: "image2" (chosen by
  // the extension) or "<codec>_pipe" (found by the content: tiff_pipe,
  // bmp_pipe, webp_pipe, ...). Animated formats have their own demuxers
  // (gif, apng), and so count as videos.
  still = name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
  if (!still) {
    return true;
  }
  const auto number = [&](const char* key) {
    const auto it = values.find(key);
    const std::optional<double> value = it == values.end() ? std::nullopt : numberFrom(it->second);
    return value ? *value : 0.0;
  };
  const double w = number("width");
  const double h = number("height");
  if (w < 1 || h < 1) {
    error = "not a picture ffmpeg can decode";
    return false;
  }
  if (w > MAX_SIZE || h > MAX_SIZE) {
    error = "its size " + std::to_string(static_cast<long long>(w)) + "x" +
            std::to_string(static_cast<long long>(h)) + " is more than the " +
            std::to_string(MAX_SIZE) + " pixels a side this tool can render";
    return false;
  }
  info.width = static_cast<int>(w);
  info.height = static_cast<int>(h);
  info.image2 = name == "image2";
  info.hdr = hdrTransfer(values);
  return true;
}

bool probeInputKind(const std::string& path, MediaKind& kind, StillInfo& stillInfo,
                    std::string& error) {
  unsigned char magic[8] = {};
  std::size_t got = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    got = std::fread(magic, 1, sizeof magic, file);
    const bool empty = got == 0 && std::feof(file);
    std::fclose(file);
    if (empty) {
      error = "the file is empty";
      return false;
    }
  }
  static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got == sizeof magic && std::equal(magic, magic + 8, PNG_SIGNATURE)) {
    kind = MediaKind::Png;
    return true;
  }
  if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
    kind = MediaKind::Jpeg;
    return true;
  }
  std::string text;
  bool still = false;
  if (!runProbe(path, "format=format_name:stream=width,height,color_transfer", text, error) ||
      !parseStillProbe(text, still, stillInfo, error)) {
    return false;
  }
  kind = still ? MediaKind::Still : MediaKind::Video;
  return true;
}

// Whether the finished file at `path` holds the `frames` frames ffmpeg was
// given, as ffprobe counts them; otherwise false with what is wrong. A file
// ffprobe cannot read fails with its reason ("moov atom not found"). An
// image format holds one picture however many it was given, and is not
// counted.
bool confirmWritten(const std::string& path, long long frames, std::string& error) {
  if (pathFacts(path).kind != PathKind::File) {
    return true; // a device: nothing to read back
  }
  std::string text;
  if (!runProbe(path, "format=format_name:stream=nb_read_packets", text, error,
                {"-count_packets"})) {
    error = "the written file does not play: " + error;
    return false;
  }
  const std::multimap<std::string, std::string> values = probeValues(text);
  bool still = false;
  StillInfo stillInfo;
  std::string ignored;
  parseStillProbe(text, still, stillInfo, ignored);
  const auto packets = values.find("nb_read_packets");
  const std::optional<double> counted =
      packets == values.end() ? std::nullopt : numberFrom(packets->second);
  if (still || (counted && static_cast<long long>(*counted) == frames)) {
    return true;
  }
  error = "ffmpeg wrote " + (counted ? std::to_string(static_cast<long long>(*counted)) : "none") +
          " of " + std::to_string(frames) + " frames";
  return false;
}

bool probeImageSequence(const std::string& firstFile, long long frames, const FrameRate& rate,
                        VideoInfo& info, std::string& error) {
  VideoInfo first;
  if (!probeVideo(firstFile, first, error)) {
    return false;
  }
  info = VideoInfo();
  info.width = first.width;
  info.height = first.height;
  info.sar = first.sar;
  info.hdr = first.hdr;
  info.alpha = first.alpha;
  info.fps = rate;
  info.averageFps = rate;
  info.frameCount = frames;
  info.duration = static_cast<double>(frames) / rate.value();
  info.pictureDuration = info.duration;
  info.streamDuration = info.duration;
  return true;
}

} // namespace render
