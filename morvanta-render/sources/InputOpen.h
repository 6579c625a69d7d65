// INPUT opened once, as ffmpeg opens a file: what it is (a still, a clip or
// numbered pictures), its facts, and the one value that says how ffmpeg
// reads it (InputFormat), which the decoder writes as it is. Whether INPUT
// is one file or a pattern of numbered pictures is decided here and nowhere
// else.
#pragma once

#include "host/Image.h"
#include "morvanta-render/media/ImageSequence.h"
#include "morvanta-render/media/MediaTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace render {

enum class InputOpened {
  Opened,
  Refused, // the name asks for what cannot be (a usage error, exit 2)
  Failed,  // it cannot be read
};

// INPUT as opened.
struct OpenedInput {
  InputFacts facts;
  // A still's picture, upright, as stored: read now, since its size
  // decides the plan.
  host::Rgba8Image picture;
  // Numbered pictures: the pattern, and the files it names, in order (what
  // the render reads, which nothing it writes may be).
  std::optional<SequencePattern> pattern;
  std::vector<std::string> pictures;
};

// Opens `path`: a name keeps its plain meaning first, and only one that
// names no file can be a pattern of numbered pictures, read from its lowest
// number at `rate` (pictures have no rate of their own; 30 fps when none is
// given). Anything but Opened comes with one line in `error`.
InputOpened openInput(const std::string& path, const std::optional<FrameRate>& rate,
                      OpenedInput& input, std::string& error);

// The picture over black, opaque: each colour times its alpha, then alpha
// 1, as the effect counts a transparent input pixel dark, so that no colour
// hidden under alpha 0 shows in the window. A video's frames get the same
// from ffmpeg.
void flattenOverBlack(host::Rgba8Image& picture);

} // namespace render
