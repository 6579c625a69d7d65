/*
 * Sorts a name into a single file or a pattern of numbered pictures and gathers the facts the
 * render is planned from. openInput clears the result, then passes it to readSequence or readFile,
 * which probe first and settle tone mapping from the HDR they find. A still is also decoded here,
 * turned upright and flattened, while a video or a sequence is only probed. Refused comes from the
 * pattern's side alone; a file that cannot be read is Failed.
 */
#include "morvanta-render/sources/InputOpen.h"

#include "morvanta-render/media/FfmpegDecode.h"
#include "morvanta-render/media/FfmpegProbe.h"
#include "morvanta-render/media/ImageSequence.h"
#include "morvanta-render/media/MediaPath.h"
#include "morvanta-render/media/Orientation.h"
#include "morvanta-render/os/Platform.h"

namespace render {

namespace {

bool readFile(const std::string& path, InputFacts& facts, host::Rgba8Image& picture,
              std::string& error) {
  StillInfo still;
  if (!probeInputKind(path, facts.kind, still, error)) {
    error = "cannot read " + path + ": " + error;
    return false;
  }
  // image2 takes a % in a name as a number pattern; "none" makes it read the name literally.
  if (still.image2 && path.find('%') != std::string::npos) {
    // ffmpeg itself, unlike ffprobe, refuses the option for a reader
    // without it: asked for only of image2.
    facts.format.options.emplace_back("pattern_type", "none");
  }
  if (facts.kind == MediaKind::Png || facts.kind == MediaKind::Jpeg) {
    picture = host::loadImageRgba8(path, error, MAX_SIZE);
    if (picture.width == 0) {
      return false; // the error names the file
    }
  } else if (facts.kind == MediaKind::Still) {
    // Only the HDR fact is noted yet: the pixels are read further down, once it is known whether
    // the tone map has to be among the fixes.
    facts.video.hdr = still.hdr;
  } else if (!probeVideo(path, facts.video, error)) {
    error = "cannot read " + path + ": " + error;
    return false;
  }
  // Whether this ffmpeg can bring HDR to standard range, asked only of HDR;
  // the plan's picture fixes follow this answer.
  facts.toneMaps = !facts.video.hdr.empty() && ffmpegCanToneMap();
  PictureFixes fixes;
  fixes.toneMap = facts.toneMaps;
  if (facts.kind == MediaKind::Still &&
      !readStillWithFfmpeg(path, facts.format, still.width, still.height, fixes, picture, error)) {
    error = "cannot read " + path + ": " + error;
    return false;
  }
  if (isStill(facts.kind)) {
    // Upright as a camera's picture is meant to be seen, as a video's
    // rotation is honoured.
    picture = orientImage(picture, fileOrientation(path));
    flattenOverBlack(picture);
  }
  // The size is taken after orienting, so a 4000x3000 photo turned by a quarter counts as
  // 3000x4000.
  facts.width = isStill(facts.kind) ? picture.width : facts.video.width;
  facts.height = isStill(facts.kind) ? picture.height : facts.video.height;
  return true;
}

InputOpened readSequence(const SequencePattern& pattern, const FrameRate& rate, OpenedInput& input,
                         std::string& error) {
  SequenceFrames frames;
  if (!findSequenceFrames(pattern, frames, error)) {
    return InputOpened::Refused;
  }
  // The numbers run on without gaps: first 5 and count 3 name pictures 5, 6 and 7.
  for (long long k = 0; k < frames.count; ++k) {
    input.pictures.push_back(sequencePath(pattern, frames.first + k));
  }
  InputFacts& facts = input.facts;
  const std::string first = sequencePath(pattern, frames.first);
  // Only the first picture is probed; the length and the rate come from the count and rate passed
  // in.
  if (!probeImageSequence(first, frames.count, rate, facts.video, error)) {
    error = "cannot read " + first + ": " + error;
    return InputOpened::Failed;
  }
  facts.kind = MediaKind::Video;
  facts.sequence = true;
  // Numbered pictures at the rate asked for, not image2's 25, from the
  // first one present.
  facts.format.demuxer = "image2";
  facts.format.options = {{"framerate", rate.text()},
                          {"start_number", std::to_string(frames.first)}};
  facts.format.countsFromZero = true;
  facts.toneMaps = !facts.video.hdr.empty() && ffmpegCanToneMap();
  facts.width = facts.video.width;
  facts.height = facts.video.height;
  return InputOpened::Opened;
}

} // namespace

void flattenOverBlack(host::Rgba8Image& picture) {
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    const unsigned alpha = picture.rgba[i + 3];
    if (alpha != 255) {
      for (std::size_t c = i; c < i + 3; ++c) {
        // Adding 127 rounds to the nearest value: 201 at alpha 128 is 25728 / 255 = 100.9, which
        // becomes 101, where plain division would give 100. At alpha 0 every colour becomes 0.
        picture.rgba[c] = static_cast<std::uint8_t>((picture.rgba[c] * alpha + 127) / 255);
      }
      picture.rgba[i + 3] = 255;
    }
  }
}

InputOpened openInput(const std::string& path, const std::optional<FrameRate>& rate,
                      OpenedInput& input, std::string& error) {
  input = OpenedInput{};
  std::string patternError;
  // An existing file whose name holds a pattern is opened as that file, because the name is then
  // not parsed at all.
  if (!namesExistingFile(path)) {
    input.pattern = parseSequencePattern(path, &patternError);
  }
  if (!patternError.empty()) {
    error = patternError;
    return InputOpened::Refused;
  }
  if (input.pattern) {
    return readSequence(*input.pattern, rate ? *rate : FrameRate{}, input, error);
  }
  const PathFacts file = pathFacts(path);
  // A name that is neither a file nor a pattern ends here, with the system's reason in the error.
  if (file.kind == PathKind::Missing) {
    error = "cannot read " + path + ": " + file.reason;
    return InputOpened::Failed;
  }
  if (file.kind == PathKind::Directory) {
    error = path + " is a directory, not a picture or a video";
    return InputOpened::Failed;
  }
  return readFile(path, input.facts, input.picture, error) ? InputOpened::Opened
                                                           : InputOpened::Failed;
}

} // namespace render
