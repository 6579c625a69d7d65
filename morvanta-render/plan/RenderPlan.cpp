#include "morvanta-render/plan/RenderPlan.h"

#include "morvanta-render/media/TimeSpan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace render {

namespace {

// How far before a start the decoder's seek aims in a container whose seek
// lands on a key frame after the time asked for: x264's longest key-frame
// interval by default, 250 frames, at 25 fps.
constexpr double SEEK_MARGIN = 10;

// The rows counted in the picture's units, resolved when the tool is built.
constexpr std::uint32_t FACE_X = morvanta::findParamIndex("faceX");
constexpr std::uint32_t FACE_Y = morvanta::findParamIndex("faceY");
constexpr std::uint32_t FACE_SIZE = morvanta::findParamIndex("faceSize");
static_assert(FACE_X < morvanta::PARAM_COUNT && FACE_Y < morvanta::PARAM_COUNT &&
              FACE_SIZE < morvanta::PARAM_COUNT);
constexpr std::array<std::uint32_t, 3> FACE_ROWS = {FACE_X, FACE_Y, FACE_SIZE};

// A line about a track of rows for the input frames `from` to `to` that
// does not cover the input frames `first` to `last` the render shows
// (`last` < 0: to an end not known), or empty.
std::string trackNote(const std::string& path, long long from, long long to, long long first,
                      long long last) {
  const bool before = first < from;
  const bool after = last >= 0 && last > to;
  if (!before && !after) {
    return {};
  }
  const std::string rows = from == to
                               ? "frame " + std::to_string(from)
                               : "frames " + std::to_string(from) + " to " + std::to_string(to);
  const std::string shown =
      last < 0
          ? "from frame " + std::to_string(first)
          : (first == last ? "frame " + std::to_string(first)
                           : "frames " + std::to_string(first) + " to " + std::to_string(last));
  std::string holds;
  if (before) {
    holds = "its first row holds before frame " + std::to_string(from);
  }
  if (after) {
    holds += (before ? ", its last after frame " : "its last row holds after frame ") +
             std::to_string(to);
  }
  return path + " has rows for input " + rows + "; the render shows " + shown + ": " + holds;
}

std::string sidesText(int width, int height) {
  return width != 0 && height != 0 ? "right and bottom" : width != 0 ? "right" : "bottom";
}

// The lines that say what the render does to the picture or its timing where
// the user could not guess it.
void notePlan(const Options& options, RenderPlan& plan) {
  const InputFacts& in = plan.input;
  const std::string picture = "the " + sizeText(in.width, in.height) + " picture";
  const std::string frame = sizeText(plan.width, plan.height) + " frame";
  if (static_cast<long long>(in.width) * plan.height !=
      static_cast<long long>(in.height) * plan.width) {
    if (plan.framing == Framing::Stretch) {
      plan.notes.push_back(picture + " is stretched to the " + frame + " (--stretch)");
    } else if (plan.framing == Framing::Fill) {
      plan.notes.push_back(picture + " fills the " + frame + ", cut at the " +
                           (plan.place.width < in.width ? "left and right" : "top and bottom") +
                           " (--fill)");
    } else {
      const std::string bars = plan.output.keepsAlpha ? "transparent" : "black";
      plan.notes.push_back(
          picture + " is placed whole in the " + frame + " with " + bars +
          (plan.place.width > in.width ? " bars left and right" : " bars above and below") +
          "; --fill covers the frame instead");
    }
  }
  if (!isStill(in.kind) && !in.video.interlaced.empty()) {
    plan.decoder.fixes.deinterlace = true;
    plan.notes.push_back(options.input + " is interlaced (" + in.video.interlaced +
                         " field first); deinterlaced with ffmpeg's bwdif");
  }
  if (!in.video.hdr.empty()) { // a video, or a still ffmpeg reads
    plan.notes.push_back(options.input + " is HDR (" + in.video.hdr + ")" +
                         (in.toneMaps ? "; tone-mapped to standard range"
                                      : " and will look wrong: this ffmpeg has no zscale and "
                                        "tonemap filters to bring it to standard range"));
  }
  if (!isStill(in.kind) && !plan.output.oneFrame()) {
    const VideoInfo& video = in.video;
    const std::string& name = options.input;
    if (options.fps && std::fabs(options.fps->value() / video.averageFps.value() - 1.0) > 1e-6) {
      const bool faster = options.fps->value() > video.averageFps.value();
      plan.notes.push_back(name + " runs at " + rateText(video.averageFps) + "; rendered at " +
                           rateText(*options.fps) + " with frames " +
                           (faster ? "repeated" : "dropped") + ", keeping its duration");
    } else if (!options.fps && video.variableRate) {
      plan.notes.push_back(name + " has a variable frame rate (" + rateText(video.averageFps) +
                           " on average); rendered at a constant " + rateText(plan.fps) +
                           ", each frame repeated for as long as it is shown");
    }
  }
  const int multiple = plan.output.sideMultiple;
  if (plan.output.kind == MediaKind::Video && multiple > 1 &&
      (plan.width % multiple != 0 || plan.height % multiple != 0)) {
    const int padW = (plan.width + multiple - 1) / multiple * multiple;
    const int padH = (plan.height + multiple - 1) / multiple * multiple;
    const std::string rule = codecSpec(plan.output.codec).sideRule;
    plan.notes.push_back(rule + ": the " + frame + " is written as " + sizeText(padW, padH) +
                         " with black at the " + sidesText(padW - plan.width, padH - plan.height));
  }
}

} // namespace

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  std::string number = text;
  number.erase(number.find_last_not_of('0') + 1);
  if (number.back() == '.') {
    number.pop_back();
  }
  return number + " s";
}

std::string rateText(const FrameRate& rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", rate.value());
  std::string number = text;
  number.erase(number.find_last_not_of('0') + 1);
  if (number.back() == '.') {
    number.pop_back();
  }
  return number + " fps";
}

std::optional<PictureUnit> pictureUnitOf(std::uint32_t row) {
  if (row == FACE_X) {
    return PictureUnit::X;
  }
  if (row == FACE_Y) {
    return PictureUnit::Y;
  }
  if (row == FACE_SIZE) {
    return PictureUnit::Size;
  }
  return std::nullopt;
}

bool planRender(const Options& options, const InputFacts& input, RenderPlan& plan,
                std::string& error, const FaceRowsGiven& faces) {
  plan = RenderPlan{};
  plan.inputPath = options.input;
  plan.outputPath = options.output;
  plan.faceLogPath = options.faceLog;
  plan.followsFace = options.followFace;
  plan.input = input;
  plan.output = options.format;
  if (plan.output.sequence) {
    plan.outputSequence = parseSequencePattern(plan.outputPath);
  }
  plan.width = options.width > 0 ? options.width : input.width;
  plan.height = options.height > 0 ? options.height : input.height;
  const bool stillIn = isStill(input.kind);
  const VideoInfo& video = input.video;
  plan.sar = stillIn ? AspectRatio{} : video.sar;
  plan.fps = options.fps ? *options.fps : stillIn ? FrameRate{} : video.fps;
  if (options.fps && plan.output.oneFrame() && !input.sequence && !stillIn) {
    error = "--fps needs a video OUTPUT or an image sequence INPUT; a still of " + options.input +
            " is taken at its own rate";
    return false;
  }
  plan.frameTimes.input = stillIn ? plan.fps : video.fps;
  plan.frameTimes.output = plan.fps;
  PictureFixes& fixes = plan.decoder.fixes;
  // The part of a video rendered (--start, --duration), checked against the
  // picture's own length; the decoder's accurate seek places it.
  std::optional<TimeSpan> span;
  bool spanToEnd = true; // the span runs to the input's end
  if (!options.start.empty() || !options.duration.empty()) {
    const std::string option = options.start.empty() ? "--duration" : "--start";
    if (stillIn) {
      error = option + " needs a video INPUT; " + options.input + " is a still";
      return false;
    }
    const double length = video.pictureDuration > 0 ? video.pictureDuration : video.duration;
    span = checkTimeSpan(options.input, length, plan.fps.value(), video.fps.value(), options.start,
                         options.duration, error);
    if (!span) {
      return false;
    }
    // From the frame on screen at the start: the seek hands out frames that
    // begin at or after it, so a start inside the last frame would give
    // none, and one inside any other frame the next. Sound starts with it.
    if (video.fps.value() > 0) {
      plan.frameTimes.first =
          static_cast<long long>(std::floor(span->start * video.fps.value() + 1e-6));
      const double start = static_cast<double>(plan.frameTimes.first) / video.fps.value();
      if (options.duration.empty() && length > 0) {
        // To the end: what is left from the frame the span starts on.
        span->duration = length - start;
        span->frames = framesCovering(span->duration, plan.fps.value());
      }
      span->start = start;
    }
    fixes.start = span->start;
    if (!options.duration.empty()) {
      spanToEnd = length > 0 && span->start + span->duration >= length - 1e-9;
      fixes.duration = span->duration;
    }
  }
  if (!plan.output.oneFrame()) {
    if (stillIn) {
      plan.limit = options.frames ? *options.frames : std::max(1LL, std::llround(plan.fps.value()));
      plan.planned = plan.limit;
    } else if (span) {
      // The span's frames: as many as its duration covers, or, to the end,
      // those at the render's rate over what is left of the input.
      const long long frames = !spanToEnd || span->duration == 0
                                   ? span->frames
                                   : std::max(1LL, std::llround(span->duration * plan.fps.value()));
      plan.limit = options.frames ? *options.frames : LLONG_MAX;
      if (frames > 0) {
        plan.limit = std::min(plan.limit, frames);
      }
      plan.planned = frames > 0 ? plan.limit : (options.frames ? *options.frames : 0);
    } else {
      // Frames at the render's rate over the input's duration: a rate other
      // than the input's repeats or drops frames and keeps the duration.
      const long long frames = video.duration > 0
                                   ? std::max(1LL, std::llround(video.duration * plan.fps.value()))
                                   : video.frameCount;
      // The duration bounds the render: the last frame is held only for its
      // own time, not ffmpeg's guess at it.
      plan.limit = options.frames ? *options.frames : LLONG_MAX;
      if (video.duration > 0) {
        plan.limit = std::min(plan.limit, frames);
      }
      // A picture that ends before its sound gives only its own frames.
      const long long pictureFrames =
          video.pictureDuration > 0 && video.pictureDuration < video.duration
              ? std::max(1LL, std::llround(video.pictureDuration * plan.fps.value()))
              : frames;
      plan.planned = pictureFrames > 0 ? std::min(plan.limit, pictureFrames)
                                       : (options.frames ? *options.frames : 0);
      if (!options.frames && video.streamDuration > 0) {
        plan.promised = std::min(
            plan.planned, std::max(1LL, std::llround(video.streamDuration * plan.fps.value())));
      }
    }
  }
  plan.settings = options.settings;
  plan.rows.assign(morvanta::PARAM_COUNT, RowSource{});
  for (std::size_t s = 0; s < plan.settings.size(); ++s) {
    const ParamSetting& setting = plan.settings[s];
    for (std::size_t k = 0; k < setting.rowCount(); ++k) {
      plan.rows[setting.target.firstRow + k] = {RowSource::Kind::Setting, s, k};
    }
  }
  for (std::uint32_t face : FACE_ROWS) {
    RowSource& row = plan.rows[face];
    if (faces.carried && row.kind == RowSource::Kind::Default) {
      row = RowSource{RowSource::Kind::Face, 0, 0};
    }
  }
  const bool animated = std::any_of(plan.settings.begin(), plan.settings.end(),
                                    [](const ParamSetting& s) { return s.animated; });
  if (animated && plan.planned == 0) {
    error =
        options.input + " does not tell its length; give --frames N for --animate to sweep over";
    return false;
  }
  plan.framing = options.framing;
  fixes.framing = plan.framing;
  fixes.videoStart = stillIn ? -1 : video.videoStart;
  fixes.fileStart = video.fileStart;
  fixes.seekMargin = video.indexedSeek ? 0 : SEEK_MARGIN;
  fixes.timestampsRestart = !stillIn && video.timestampsRestart;
  plan.decoder.input = input.format;
  plan.place = placePicture(input.width, input.height, plan.width, plan.height, plan.framing);
  if (plan.place.width > MAX_SIZE || plan.place.height > MAX_SIZE) {
    error = "the " + sizeText(input.width, input.height) + " picture placed whole in a " +
            sizeText(plan.width, plan.height) + " frame needs " +
            sizeText(plan.place.width, plan.place.height) + " pixels, more than " +
            std::to_string(MAX_SIZE) + "; give --stretch, or a --size of the picture's shape";
    return false;
  }
  if (!stillIn && !options.noAudio && video.hasAudio) {
    // Sound that starts before the picture (a lead, or an AAC encoder's
    // priming in a file without edit lists) is cut where the picture starts,
    // counted as the seek counts, from the file's first timestamp: the
    // output's sound then lines up with its first frame. A cut inside the
    // sound is decoded and encoded again: a copy starts on a packet.
    // Timestamps that restart are joined as ffmpeg reads the sound alone,
    // from its own first timestamp (FfmpegDecode.cpp): counted from there.
    const double from =
        video.timestampsRestart && video.audioStart >= 0 ? video.audioStart : video.fileStart;
    const double lead = video.videoStart > from ? video.videoStart - from : 0;
    const double soundStart = lead + (span ? span->start : 0);
    plan.audio = audioFor(options.output, plan.output.kind, video.audioCodec, soundStart > 1e-6);
    plan.audio.start = plan.audio.on ? soundStart : 0;
    plan.audio.fromBeginning = plan.audio.on && video.timestampsRestart;
    if (plan.audio.on && span) {
      // The span's sound, from its start, as long as its frames.
      if (plan.limit != LLONG_MAX) {
        plan.audio.seconds = static_cast<double>(plan.limit) / plan.fps.value();
      }
    } else if (plan.audio.on && options.frames && plan.limit != LLONG_MAX) {
      // The sound of the rendered span: as long as its frames at the render's rate.
      plan.audio.seconds = static_cast<double>(plan.limit) / plan.fps.value();
    } else if (plan.audio.on && plan.planned > 0) {
      // Sound that runs on past the picture (by more than a frame) ends
      // with it: a host loops the file at its full length.
      const double picture = static_cast<double>(plan.planned) / plan.fps.value();
      const double sound = video.audioDuration > 0 ? video.audioDuration : video.duration;
      if (sound > picture + 1.0 / plan.fps.value()) {
        plan.audio.seconds = picture;
        plan.notes.push_back(options.input + " has " + secondsText(sound) + " of sound and " +
                             secondsText(picture) +
                             " of picture; the sound is cut where the picture ends");
      }
    }
  }
  plan.crf = options.crf;
  plan.preset = options.preset;
  plan.straightAlpha = plan.output.keepsAlpha && !options.premultiplied;
  fixes.toneMap = input.toneMaps;
  fixes.alpha = !stillIn && video.alpha;
  fixes.alphaDecoder = stillIn ? std::string() : video.alphaDecoder;
  notePlan(options, plan);
  if (faces.trackLast >= 0) {
    const FrameTimes& times = plan.frameTimes;
    const std::string note =
        trackNote(options.faceTrack, faces.trackFirst, faces.trackLast, times.sourceFrame(0),
                  plan.planned > 0 ? times.sourceFrame(plan.planned - 1) : -1);
    if (!note.empty()) {
      plan.notes.push_back(note);
    }
  }
  for (std::uint32_t row = 0; row < morvanta::PARAM_COUNT; ++row) {
    const bool tracked = plan.rows[row].kind == RowSource::Kind::Face;
    if (plan.setsRow(row) && !tracked) {
      plan.rowsSetOnce.push_back(row);
    }
    if (plan.changesPerFrame(row)) {
      plan.rowsPerFrame.push_back(FrameRow{row, tracked});
    }
  }
  EncoderSettings& out = plan.encoder;
  out.kind = plan.output.kind;
  out.width = plan.width;
  out.height = plan.height;
  out.fps = plan.fps;
  out.sar = plan.sar;
  out.codec = plan.output.codec;
  out.crf = plan.crf;
  out.preset = plan.preset;
  out.audio = plan.audio;
  out.audioSource = plan.audio.on ? options.input : std::string();
  plan.checkFormat = plan.output.kind != MediaKind::Png;
  plan.wholeInput =
      !stillIn && !plan.output.oneFrame() && !options.frames && options.duration.empty();
  plan.decoder.rate = plan.fps;
  plan.decoder.place = plan.place;
  return true;
}

bool RenderPlan::setsRow(std::uint32_t row) const {
  return rows[row].kind != RowSource::Kind::Default || (place.padded() && pictureUnitOf(row));
}

bool RenderPlan::changesPerFrame(std::uint32_t row) const {
  const RowSource& source = rows[row];
  return source.kind == RowSource::Kind::Face ||
         (source.kind == RowSource::Kind::Setting && settings[source.setting].animated);
}

float RenderPlan::sourceValue(std::uint32_t row, long long frame,
                              const std::optional<face::FaceRows>& face) const {
  const RowSource& source = rows[row];
  if (source.kind == RowSource::Kind::Setting) {
    return settings[source.setting].valueAt(source.component, frame, planned);
  }
  if (source.kind == RowSource::Kind::Face && face) {
    return row == FACE_X ? face->x : row == FACE_Y ? face->y : face->size;
  }
  // A face row before any face was seen keeps its default.
  return morvanta::PARAM_SPECS[row].defaultValue;
}

float RenderPlan::rowValue(std::uint32_t row, long long frame,
                           const std::optional<face::FaceRows>& face) const {
  const morvanta::ParamSpec& param = morvanta::PARAM_SPECS[row];
  float value = sourceValue(row, frame, face);
  const std::optional<PictureUnit> unit = pictureUnitOf(row);
  if (place.padded() && unit) {
    // From the picture's units to the frame's: the plugin sees the frame.
    value = pictureToFrame(*unit, std::clamp(value, param.minValue, param.maxValue), place);
  }
  return value;
}

std::string RenderPlan::rowName(std::uint32_t row) const {
  const RowSource& source = rows[row];
  return source.kind == RowSource::Kind::Setting
             ? describeRow(settings[source.setting], source.component)
             : std::string(morvanta::PARAM_SPECS[row].uniformName);
}

face::FaceRows RenderPlan::faceRowsGiven(long long frame,
                                         const std::optional<face::FaceRows>& face) const {
  float values[3] = {};
  for (std::size_t k = 0; k < FACE_ROWS.size(); ++k) {
    const std::uint32_t row = FACE_ROWS[k];
    const morvanta::ParamSpec& param = morvanta::PARAM_SPECS[row];
    values[k] = std::clamp(sourceValue(row, frame, face), param.minValue, param.maxValue);
  }
  return face::FaceRows{values[0], values[1], values[2]};
}

} // namespace render
