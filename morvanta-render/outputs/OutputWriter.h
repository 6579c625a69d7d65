// The file a render writes, one kind per class behind one interface: a PNG
// the tool writes itself, a still through ffmpeg (JPEG, TIFF, BMP, WebP), a
// video through ffmpeg, and numbered pictures (SequenceWriter.h). The render
// opens it before the first frame, hands it every frame, finishes it, and
// commits it: only then is anything under the output's name. It never asks
// which kind it has.
#pragma once

#include "host/Image.h"
#include "morvanta-render/media/MediaTypes.h"
#include "morvanta-render/media/OutputFormat.h"

#include <memory>
#include <string>

namespace render {

class OutputWriter {
public:
  virtual ~OutputWriter() = default;
  // Starts what must run before the first frame (a video's ffmpeg).
  virtual bool open(std::string& error) = 0;
  // Takes a rendered frame (rows bottom-up). May swap its pixels for a buffer
  // to fill next, so the caller must not rely on its contents afterwards.
  virtual bool writeFrame(host::Rgba8Image& frame, std::string& error) = 0;
  // Completes the output, still under temporary names.
  virtual bool finish(std::string& error) = 0;
  // Moves the finished output into place; one line in `error`, saying what
  // it could not move, when it cannot. Never reached, nothing is replaced:
  // a writer destroyed uncommitted removes what it wrote.
  virtual bool commit(std::string& error) = 0;
};

// The writer of a one-file OUTPUT of `format` (as the plan resolved it; not
// a sequence, see SequenceWriter.h) named `path`, written under a temporary
// name beside it until committed (PendingFile.h). With `straightAlpha`, the
// plugin's premultiplied colour is divided by alpha before it is stored.
std::unique_ptr<OutputWriter> makeOutputWriter(const std::string& path, const OutputFormat& format,
                                               const EncoderSettings& settings, bool straightAlpha);

// Writes one picture (rows bottom-up) to `path`: a PNG by the tool itself,
// any other still through ffmpeg as `settings` say; with `straightAlpha`,
// its colour divided by alpha first (in place).
bool writeStill(host::Rgba8Image& picture, const std::string& path, const EncoderSettings& settings,
                bool straightAlpha, bool png, std::string& error);

// Premultiplied RGBA to straight, in place: each colour divided by alpha
// (rounded, at most 255); a fully transparent pixel becomes (0, 0, 0, 0).
void unpremultiply(std::vector<std::uint8_t>& rgba);

} // namespace render
