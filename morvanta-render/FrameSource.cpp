#include "morvanta-render/FrameSource.h"

#include "morvanta-render/FaceDriver.h"
#include "morvanta-render/FfmpegDecode.h"
#include "morvanta-render/FfmpegProbe.h"
#include "morvanta-render/Orientation.h"

#include <algorithm>
#include <deque>

namespace render {

void placeInFrame(const host::Rgba8Image& picture, const Placement& place,
                  host::Rgba8Image& frame) {
  frame = host::Rgba8Image(place.width, place.height);
  const int left = std::max(0, place.x);
  const int from = std::max(0, -place.x);
  const int columns = std::min(place.width - left, picture.width - from);
  for (int y = 0; y < place.height; ++y) {
    const int row = y - place.y;
    if (row >= 0 && row < picture.height && columns > 0) {
      std::copy_n(picture.row(row) + static_cast<std::size_t>(from) * 4,
                  static_cast<std::size_t>(columns) * 4,
                  frame.row(y) + static_cast<std::size_t>(left) * 4);
    }
  }
}

void flattenOverBlack(host::Rgba8Image& picture) {
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    const unsigned alpha = picture.rgba[i + 3];
    if (alpha != 255) {
      for (std::size_t c = i; c < i + 3; ++c) {
        picture.rgba[c] = static_cast<std::uint8_t>((picture.rgba[c] * alpha + 127) / 255);
      }
      picture.rgba[i + 3] = 255;
    }
  }
}

bool readInput(const std::string& path, InputFacts& facts, host::Rgba8Image& picture,
               std::string& error) {
  StillInfo still;
  if (!probeInputKind(path, facts.kind, still, error)) {
    error = "cannot read " + path + ": " + error;
    return false;
  }
  if (facts.kind == MediaKind::Png || facts.kind == MediaKind::Jpeg) {
    picture = host::loadImageRgba8(path, error, MAX_SIZE);
    if (picture.width == 0) {
      return false; // the error names the file
    }
  } else if (facts.kind == MediaKind::Still) {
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
  fixes.plainName = still.image2 && path.find('%') != std::string::npos;
  if (facts.kind == MediaKind::Still &&
      !readStillWithFfmpeg(path, still.width, still.height, fixes, picture, error)) {
    error = "cannot read " + path + ": " + error;
    return false;
  }
  if (isStill(facts.kind)) {
    // Upright as a camera's picture is meant to be seen, as a video's
    // rotation is honoured.
    picture = orientImage(picture, fileOrientation(path));
    flattenOverBlack(picture);
  }
  facts.width = isStill(facts.kind) ? picture.width : facts.video.width;
  facts.height = isStill(facts.kind) ? picture.height : facts.video.height;
  return true;
}

bool readSequenceInput(const SequencePattern& pattern, const SequenceFrames& frames,
                       const FrameRate& rate, InputFacts& facts, std::string& error) {
  const std::string first = sequencePath(pattern, frames.first);
  if (!probeImageSequence(first, frames.count, rate, facts.video, error)) {
    error = "cannot read " + first + ": " + error;
    return false;
  }
  facts.kind = MediaKind::Video;
  facts.sequenceFirst = frames.first;
  facts.sequenceRate = rate;
  facts.toneMaps = !facts.video.hdr.empty() && ffmpegCanToneMap();
  facts.width = facts.video.width;
  facts.height = facts.video.height;
  return true;
}

namespace {

// A still: its picture placed in the frame once, then the same on every frame.
class StillSource : public FrameSource {
public:
  StillSource(const RenderPlan& plan, host::Rgba8Image picture)
      : plan_(plan), picture_(std::move(picture)) {}
  bool open(std::string&) override { return true; }
  Read next(host::Rgba8Image& frame, std::string&) override {
    if (given_) {
      return Read::Same;
    }
    given_ = true;
    if (plan_.place.padded()) {
      placeInFrame(picture_, plan_.place, frame);
    } else {
      frame = std::move(picture_);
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
  Read next(host::Rgba8Image& frame, std::string& error) override {
    frame.width = plan_.place.width;
    frame.height = plan_.place.height;
    return read(frame.rgba, error);
  }
  Read drain(long long frames, std::string& error) override {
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
      decoder_->stop();
      error = plan_.inputPath + " is damaged: ffmpeg read " + std::to_string(frames) + " of " +
              std::to_string(plan_.promised) + " frames, saying nothing of the rest";
      return Read::Failed;
    }
    return Read::End;
  }
  void stop() override { decoder_->stop(); }
  std::vector<std::string> closingNotes() const override {
    if (decoder_->sizes().size() <= 1) {
      return {};
    }
    std::string sizes;
    for (const std::string& size : decoder_->sizes()) {
      sizes += (sizes.empty() ? "" : ", then ") + size;
    }
    return {plan_.inputPath + " changes size (" + sizes + "); each picture was placed in the " +
            sizeText(plan_.place.width, plan_.place.height) +
            " frame by the same rule as the first"};
  }

private:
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

// Face following, tracking or logging around another source. Following a
// video, the frames up to FOLLOW_AHEAD after the one drawn are read first
// and handed to the face detector, so that it works beside the render and
// the smoothing can look ahead; following a still, its one picture is
// looked at once.
class FaceSource : public FrameSource {
public:
  FaceSource(const RenderPlan& plan, std::unique_ptr<FrameSource> inner,
             std::shared_ptr<FaceDriver> faces)
      : plan_(plan), inner_(std::move(inner)), faces_(std::move(faces)) {}
  // The detector's thread stops before the frames it reads are freed.
  ~FaceSource() override { faces_->stop(); }
  FaceSource(const FaceSource&) = delete;
  FaceSource& operator=(const FaceSource&) = delete;

  bool open(std::string& error) override { return inner_->open(error); }
  Read next(host::Rgba8Image& frame, std::string& error) override {
    if (faces_->followingVideo()) {
      return nextAhead(frame, error);
    }
    const Read read = inner_->next(frame, error);
    if (read == Read::Frame && faces_->following()) {
      faces_->detectStill(view(frame.rgba));
    }
    return read;
  }
  void drawing(long long index) override {
    // Asked even when the command line sets all three rows: the answer
    // waits until the detector is done with this frame's pixels (which the
    // next frame's decoding reuses), and counts the frames with a face.
    const long long shown = plan_.frameTimes.sourceFrame(index);
    faces_->rowsAt(index, shown);
    faces_->log(shown, plan_.faceRowsGiven(index));
  }
  void drawn(host::Rgba8Image& frame) override {
    if (!faces_->followingVideo()) {
      inner_->drawn(frame);
    } else if (!frame.rgba.empty()) {
      // The detector has followed the face past this frame (its rows waited
      // for that), and the texture has it: its buffer is decoded into again.
      spare_.push_back(std::move(frame.rgba));
    }
  }
  Read drain(long long frames, std::string& error) override { return inner_->drain(frames, error); }
  void stop() override { inner_->stop(); }
  std::vector<std::string> closingNotes() const override { return inner_->closingNotes(); }

private:
  face::FrameView view(const std::vector<std::uint8_t>& rgba) const {
    const Placement& place = plan_.place;
    face::FrameView view;
    view.rgba = rgba.data();
    view.width = place.width;
    view.height = place.height;
    view.pictureX = place.x;
    view.pictureY = place.y;
    view.pictureWidth = place.pictureWidth;
    view.pictureHeight = place.pictureHeight;
    return view;
  }

  Read nextAhead(host::Rgba8Image& frame, std::string& error) {
    while (!ended_ && static_cast<long long>(ahead_.size()) <= FOLLOW_AHEAD) {
      host::Rgba8Image buffer;
      if (!spare_.empty()) {
        buffer.rgba = std::move(spare_.back());
        spare_.pop_back();
      }
      const Read read = inner_->next(buffer, error);
      if (read == Read::Failed) {
        return read;
      }
      if (read == Read::Frame) {
        ahead_.push_back(std::move(buffer.rgba));
        faces_->submit(view(ahead_.back()));
        ++decoded_;
      }
      // The render goes no further than its limit: neither does the detector.
      if (read == Read::End || decoded_ == plan_.limit) {
        ended_ = true;
        faces_->endOfInput();
      }
    }
    if (ahead_.empty()) {
      return Read::End;
    }
    frame.width = plan_.place.width;
    frame.height = plan_.place.height;
    frame.rgba = std::move(ahead_.front());
    ahead_.pop_front();
    return Read::Frame;
  }

  const RenderPlan& plan_;
  std::unique_ptr<FrameSource> inner_;
  std::shared_ptr<FaceDriver> faces_;
  std::deque<std::vector<std::uint8_t>> ahead_;
  std::vector<std::vector<std::uint8_t>> spare_;
  long long decoded_ = 0;
  bool ended_ = false;
};

} // namespace

std::unique_ptr<FrameSource> makeFrameSource(const RenderPlan& plan, host::Rgba8Image picture,
                                             std::shared_ptr<FaceDriver> faces) {
  std::unique_ptr<FrameSource> source;
  if (isStill(plan.input.kind)) {
    source = std::make_unique<StillSource>(plan, std::move(picture));
  } else {
    source = std::make_unique<VideoSource>(plan);
  }
  if (faces) {
    source = std::make_unique<FaceSource>(plan, std::move(source), std::move(faces));
  }
  return source;
}

} // namespace render
