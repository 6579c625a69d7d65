/*
 * Turns rendered frames into one output file, a still or a video. Both writers write to the path
 * of their PendingFile, so finish completes the temporary file and commit puts it in place. The
 * still keeps just the latest frame and encodes it in finish. The video pipes each frame as it
 * arrives, so open must succeed before writeFrame or finish uses the encoder.
 */
#include "morvanta-render/outputs/OutputWriter.h"

#include "morvanta-render/media/FfmpegEncode.h"
#include "morvanta-render/media/MediaPath.h"
#include "morvanta-render/outputs/PendingFile.h"

#include <algorithm>
#include <array>

namespace render {

void unpremultiply(std::vector<std::uint8_t>& rgba) {
  // One reciprocal per alpha, in 16.16 fixed point: c * 255 / a rounded.
  static const std::array<std::uint32_t, 256> scale = [] {
    std::array<std::uint32_t, 256> table{};
    // Starting at 1 avoids dividing by zero; table[0] stays 0, which turns a fully transparent
    // pixel black.
    for (std::uint32_t a = 1; a < 256; ++a) {
      // Adding a / 2 rounds to nearest. For a = 128 the entry is 130560, so a colour of 64 becomes
      // (64 * 130560 + 32768) >> 16 = 128.
      table[a] = (255u * 65536u + a / 2) / a;
    }
    return table;
  }();
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint8_t a = rgba[i + 3];
    if (a == 255) {
      continue;
    }
    const std::uint32_t s = scale[a];
    for (std::size_t c = 0; c < 3; ++c) {
      // The largest case, 255 * 16711680 + 32768, still fits in 32 bits.
      const std::uint32_t v = (rgba[i + c] * s + 32768u) >> 16;
      // A colour above its alpha would pass 255: 200 at alpha 100 gives 510, stored as 255.
      rgba[i + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255u));
    }
  }
}

namespace {

// A still: the last frame handed over, written on finish, as a PNG by the
// tool itself (`png`) or by ffmpeg.
class StillWriter : public OutputWriter {
public:
  StillWriter(const std::string& path, EncoderSettings settings, bool straightAlpha, bool png)
      : pending_(path), settings_(std::move(settings)), straightAlpha_(straightAlpha), png_(png) {}
  bool open(std::string&) override { return true; }
  bool writeFrame(host::Rgba8Image& frame, std::string&) override {
    // Swapping avoids a copy and hands the caller the previous frame's buffer to reuse.
    std::swap(last_, frame);
    return true;
  }
  bool finish(std::string& error) override {
    return writeStill(last_, pending_.path(), settings_, straightAlpha_, png_, error);
  }
  bool commit(std::string& error) override { return pending_.commit(error); }

private:
  PendingFile pending_;
  EncoderSettings settings_;
  bool straightAlpha_;
  bool png_;
  host::Rgba8Image last_;
};

// A video: ffmpeg started on open, each frame piped to it as it comes.
class VideoWriter : public OutputWriter {
public:
  VideoWriter(const std::string& path, EncoderSettings settings, bool straightAlpha)
      : pending_(path), settings_(std::move(settings)), straightAlpha_(straightAlpha) {}
  bool open(std::string& error) override {
    encoder_ = VideoEncoder::open(pending_.path(), settings_, error);
    return encoder_ != nullptr;
  }
  bool writeFrame(host::Rgba8Image& frame, std::string& error) override {
    if (straightAlpha_) {
      unpremultiply(frame.rgba);
    }
    return encoder_->write(frame.rgba, error);
  }
  bool finish(std::string& error) override { return encoder_->finish(error); }
  bool commit(std::string& error) override { return pending_.commit(error); }

private:
  PendingFile pending_; // released after the encoder that writes it
  EncoderSettings settings_;
  bool straightAlpha_;
  std::unique_ptr<VideoEncoder> encoder_;
};

} // namespace

bool writeStill(host::Rgba8Image& picture, const std::string& path, const EncoderSettings& settings,
                bool straightAlpha, bool png, std::string& error) {
  if (straightAlpha) {
    // Changes the caller's pixels, so the same picture must not be passed twice with
    // straightAlpha.
    unpremultiply(picture.rgba);
  }
  if (png) {
    return host::savePngRgba8(picture, path, error);
  }
  std::unique_ptr<VideoEncoder> encoder = VideoEncoder::open(path, settings, error);
  // Stops at the first failure, which also keeps a null encoder from being used.
  return encoder && encoder->write(picture.rgba, error) && encoder->finish(error);
}

std::unique_ptr<OutputWriter> makeOutputWriter(const std::string& path, const OutputFormat& format,
                                               const EncoderSettings& settings,
                                               bool straightAlpha) {
  if (isStill(format.kind)) {
    return std::make_unique<StillWriter>(path, settings, straightAlpha,
                                         format.kind == MediaKind::Png);
  }
  return std::make_unique<VideoWriter>(path, settings, straightAlpha);
}

} // namespace render
