/*
 * Hands out an input's frames laid out as the plan places them. A still is placed once and then
 * reported as Same, while a video is decoded picture by picture into the caller's buffer.
 * makeFrameSource chooses between the two by the input's kind and wraps the choice when face rows
 * are to ride along. Both sources keep a reference to the plan, so the plan must outlive them. A
 * video's open() must succeed before its frames, drain, stop or closing questions are asked for,
 * since all of these use the decoder it makes.
 */
#include "morvanta-render/sources/FrameSource.h"

#include "morvanta-render/media/FfmpegDecode.h"
#include "morvanta-render/sources/FaceSource.h"

#include <algorithm>

namespace render {

void placeInFrame(const host::Rgba8Image& picture, const Placement& place,
                  host::Rgba8Image& frame) {
  frame = host::Rgba8Image(place.width, place.height);
  // A negative place.x means the picture starts left of the frame, so its first columns are
  // skipped. A 1920 wide picture at x -420 in a 1080 wide frame gives left 0, from 420, columns
  // min(1080, 1500) = 1080. A 1440 wide one at x 240 in a 1920 wide frame gives left 240, from 0,
  // columns min(1680, 1440) = 1440.
  const int left = std::max(0, place.x);
  const int from = std::max(0, -place.x);
  const int columns = std::min(place.width - left, picture.width - from);
  for (int y = 0; y < place.height; ++y) {
    const int row = y - place.y;
    // Rows above or below the picture keep what the new image holds. The test on columns matters
    // as well: a negative count would turn into a huge one when cast to size_t.
    if (row >= 0 && row < picture.height && columns > 0) {
      std::copy_n(picture.row(row) + static_cast<std::size_t>(from) * 4,
                  static_cast<std::size_t>(columns) * 4,
                  frame.row(y) + static_cast<std::size_t>(left) * 4);
    }
  }
}

namespace {

// A still: its picture placed in the frame once, then the same on every frame.
class StillSource : public FrameSource {
public:
  StillSource(const RenderPlan& plan, host::Rgba8Image picture)
      : plan_(plan), picture_(std::move(picture)) {}
  bool open(std::string&) override { return true; }
  Read next(SourceFrame& frame, std::string&) override {
    if (given_) {
      return Read::Same;
    }
    given_ = true;
    if (plan_.place.padded()) {
      placeInFrame(picture_, plan_.place, frame.picture);
    } else {
      // No padding to add, so the pixels are moved on without a copy.
      frame.picture = std::move(picture_);
    }
    picture_ = host::Rgba8Image();
    return Read::Frame;
  }
  // The texture keeps its own copy: a large still is held once, not twice.
  void drawn(host::Rgba8Image& frame) override { frame = host::Rgba8Image(); }

private:
  const RenderPlan& plan_;
  host::Rgba8Image picture_;
  bool given_ = false;
};

// A video, decoded by ffmpeg at the render's rate, each picture placed as
// the plan says.
class VideoSource : public FrameSource {
public:
  explicit VideoSource(const RenderPlan& plan) : plan_(plan) {}
  bool open(std::string& error) override {
    decoder_ = VideoDecoder::open(plan_.inputPath, plan_.decoder, error);
    return decoder_ != nullptr;
  }
  Read next(SourceFrame& frame, std::string& error) override {
    frame.picture.width = plan_.place.width;
    frame.picture.height = plan_.place.height;
    return read(frame.picture.rgba, error);
  }
  Read drain(long long frames, std::string& error) override {
    // What is left is decoded into a buffer of its own and dropped; only how the reading ends, End
    // or Failed, counts here.
    std::vector<std::uint8_t> rest;
    Read result = Read::Frame;
    while (result == Read::Frame) {
      result = read(rest, error);
    }
    if (result == Read::Failed) {
      return result;
    }
    // ffmpeg said nothing, but the probe promised more: frames went missing
    // on the way (timestamps that jump back, say), as in a damaged file.
    if (plan_.promised > 0 && frames + std::max(2LL, plan_.promised / 20) < plan_.promised) {
      // The shortfall allowed is two frames or a twentieth of the promise, whichever is more. Of
      // 300 promised, 285 pass and 284 fail; of 20, 18 pass and 17 fail.
      decoder_->stop();
      error = plan_.inputPath + " is damaged: ffmpeg read " + std::to_string(frames) + " of " +
              std::to_string(plan_.promised) + " frames, saying nothing of the rest";
      return Read::Failed;
    }
    return Read::End;
  }
  void stop() override { decoder_->stop(); }
  bool keptEveryFrame(std::string& error) const override {
    const PictureFixes& fixes = plan_.decoder.fixes;
    // With one size or none there was no change to lose frames at.
    if (decoder_->sizes().size() <= 1 || followsSizeChanges(fixes)) {
      return true;
    }
    // When several fixes are on, only the first in this order is named: the cut, then
    // deinterlacing, then the tone map.
    error = plan_.inputPath + " changes size (" + sizesText() + "), where ffmpeg rebuilds " +
            (fixes.framing == Framing::Fill ? "--fill's cut"
             : fixes.deinterlace            ? "its deinterlacing"
                                            : "its tone map") +
            " and loses the frames at each change; " +
            (fixes.framing == Framing::Fill ? "give --fit or --stretch, which follow each change"
                                            : "cut it where it changes size and render each part");
    return false;
  }
  std::vector<std::string> closingNotes() const override {
    if (decoder_->sizes().size() <= 1) {
      return {};
    }
    return {plan_.inputPath + " changes size (" + sizesText() +
            "); each picture was placed in the " + sizeText(plan_.place.width, plan_.place.height) +
            " frame by the same rule as the first"};
  }

private:
  // "640x360, then 1280x720": each size the picture took, in order.
  std::string sizesText() const {
    std::string sizes;
    for (const std::string& size : decoder_->sizes()) {
      sizes += (sizes.empty() ? "" : ", then ") + size;
    }
    return sizes;
  }

  // A frame into `rgba`; a failure says how far the decoder came and why.
  Read read(std::vector<std::uint8_t>& rgba, std::string& error) {
    const VideoDecoder::Read result = decoder_->next(rgba, error);
    if (result == VideoDecoder::Read::Frame) {
      return Read::Frame;
    }
    if (result == VideoDecoder::Read::End) {
      return Read::End;
    }
    if (!decoder_->damage().empty()) {
      // The count is capped at the render's limit, and the total is raised to the count, so the
      // line cannot read "103 of 100". With nothing planned, no total is given. Without reported
      // damage, the decoder's own error stands.
      const long long got = std::min(decoder_->framesRead(), plan_.limit);
      error = plan_.inputPath + " is damaged: ffmpeg read " + std::to_string(got) +
              (plan_.planned > 0 ? " of " + std::to_string(std::max(plan_.planned, got)) : "") +
              " frames: " + decoder_->damage();
    }
    return Read::Failed;
  }

  const RenderPlan& plan_;
  std::unique_ptr<VideoDecoder> decoder_;
};

} // namespace

std::unique_ptr<FrameSource> makeFrameSource(const RenderPlan& plan, host::Rgba8Image picture,
                                             FaceInput faces) {
  std::unique_ptr<FrameSource> source;
  if (isStill(plan.input.kind)) {
    source = std::make_unique<StillSource>(plan, std::move(picture));
  } else {
    source = std::make_unique<VideoSource>(plan);
  }
  if (faces.any()) {
    // The wrapper takes over the source and is told whether it is a still, which the FrameSource
    // interface does not reveal.
    source = withFaces(plan, std::move(source), isStill(plan.input.kind), std::move(faces));
  }
  return source;
}

} // namespace render
