#include "morvanta-render/sources/FaceSource.h"

#include "face/FacePipeline.h"

#include <deque>
#include <fstream>
#include <sstream>

namespace render {

namespace {

// Frames decoded ahead of the one drawn while following: the smoothing's
// look-ahead, and a few more so that detection runs beside the render.
constexpr int FOLLOW_AHEAD = face::SMOOTHING_RADIUS + 4;

bool readFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

// The frame the face detector looks at: the placed picture within the frame.
face::FrameView viewOf(const std::vector<std::uint8_t>& rgba, const Placement& place) {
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

// The frames of another source, and what they carry besides, passed on as
// they are.
class FaceSourceBase : public FrameSource {
public:
  explicit FaceSourceBase(std::unique_ptr<FrameSource> inner) : inner_(std::move(inner)) {}
  bool open(std::string& error) override { return inner_->open(error); }
  void drawn(host::Rgba8Image& frame) override { inner_->drawn(frame); }
  Read drain(long long frames, std::string& error) override { return inner_->drain(frames, error); }
  void stop() override { inner_->stop(); }
  bool keptEveryFrame(std::string& error) const override { return inner_->keptEveryFrame(error); }
  std::vector<std::string> closingNotes() const override { return inner_->closingNotes(); }

protected:
  std::unique_ptr<FrameSource> inner_;
};

// Each frame carries the track's row for the input frame it shows.
class TrackSource : public FaceSourceBase {
public:
  TrackSource(const RenderPlan& plan, std::unique_ptr<FrameSource> inner, face::FaceTrack track)
      : FaceSourceBase(std::move(inner)), plan_(plan), track_(std::move(track)) {}
  Read next(SourceFrame& frame, std::string& error) override {
    const Read read = inner_->next(frame, error);
    if (read == Read::Frame || read == Read::Same) {
      frame.face = FrameFace{track_.at(plan_.frameTimes.sourceFrame(given_++)), false};
    }
    return read;
  }

private:
  const RenderPlan& plan_;
  face::FaceTrack track_;
  long long given_ = 0;
};

// A still's one picture, looked at once: every frame carries the face
// found there, if any.
class StillFollowSource : public FaceSourceBase {
public:
  StillFollowSource(const RenderPlan& plan, std::unique_ptr<FrameSource> inner,
                    std::unique_ptr<face::FaceDetector> detector)
      : FaceSourceBase(std::move(inner)), plan_(plan), detector_(std::move(detector)) {}
  Read next(SourceFrame& frame, std::string& error) override {
    const Read read = inner_->next(frame, error);
    if (read == Read::Frame && detector_) {
      face::FaceFollower follower(face::FollowerSettings{.framesToLock = 1});
      const face::FollowedFrame followed =
          follower.next(detector_->detect(viewOf(frame.picture.rgba, plan_.place), std::nullopt));
      if (followed.hasFace) {
        face_ = FrameFace{face::rowsFramingFace(followed.face), true};
      }
      detector_.reset(); // looked at once
    }
    if (read == Read::Frame || read == Read::Same) {
      frame.face = face_;
    }
    return read;
  }

private:
  const RenderPlan& plan_;
  std::unique_ptr<face::FaceDetector> detector_;
  FrameFace face_;
};

// A video followed: the frames up to FOLLOW_AHEAD after the one drawn are
// read first and handed to the face detector's thread, so that it works
// beside the render and the smoothing can look ahead. A frame is handed out
// once the detector has followed the face past it, with the face it found.
class VideoFollowSource : public FaceSourceBase {
public:
  VideoFollowSource(const RenderPlan& plan, std::unique_ptr<FrameSource> inner,
                    std::unique_ptr<face::FaceDetector> detector)
      : FaceSourceBase(std::move(inner)), plan_(plan),
        pipeline_(
            std::make_unique<face::FacePipeline>(std::move(detector), face::FollowerSettings{})) {}
  // The detector's thread stops before the frames it reads are freed.
  ~VideoFollowSource() override { pipeline_.reset(); }
  VideoFollowSource(const VideoFollowSource&) = delete;
  VideoFollowSource& operator=(const VideoFollowSource&) = delete;

  Read next(SourceFrame& frame, std::string& error) override {
    while (!ended_ && static_cast<long long>(ahead_.size()) <= FOLLOW_AHEAD) {
      SourceFrame buffer;
      if (!spare_.empty()) {
        buffer.picture.rgba = std::move(spare_.back());
        spare_.pop_back();
      }
      const Read read = inner_->next(buffer, error);
      if (read == Read::Failed) {
        return read;
      }
      if (read == Read::Frame) {
        ahead_.push_back(std::move(buffer.picture.rgba));
        pipeline_->submit(viewOf(ahead_.back(), plan_.place));
        ++decoded_;
      }
      // The render goes no further than its limit: neither does the detector.
      if (read == Read::End || decoded_ == plan_.limit) {
        ended_ = true;
        pipeline_->endOfInput();
      }
    }
    if (ahead_.empty()) {
      return Read::End;
    }
    // Waits until the detector is done with this frame's pixels, which the
    // next frame's decoding reuses once the texture has them.
    bool found = false;
    const std::optional<face::Face> seen = pipeline_->faceAt(given_++, found);
    frame.face =
        FrameFace{seen ? std::optional(face::rowsFramingFace(*seen)) : std::nullopt, found};
    frame.picture.width = plan_.place.width;
    frame.picture.height = plan_.place.height;
    frame.picture.rgba = std::move(ahead_.front());
    ahead_.pop_front();
    return Read::Frame;
  }
  void drawn(host::Rgba8Image& frame) override {
    if (!frame.rgba.empty()) {
      // The detector has followed the face past this frame, and the texture
      // has it: its buffer is decoded into again.
      spare_.push_back(std::move(frame.rgba));
    }
  }

private:
  const RenderPlan& plan_;
  std::deque<std::vector<std::uint8_t>> ahead_;
  std::vector<std::vector<std::uint8_t>> spare_;
  long long decoded_ = 0;
  long long given_ = 0;
  bool ended_ = false;
  std::unique_ptr<face::FacePipeline> pipeline_;
};

} // namespace

bool openFaceInput(bool follow, const std::string& model, const std::string& trackPath,
                   FaceInput& faces, std::string& error) {
  faces = FaceInput{};
  if (follow) {
    faces.detector =
        face::FaceDetector::open(model.empty() ? face::defaultFaceModelPath() : model, error);
    if (!faces.detector) {
      if (model.empty()) {
        error += "; install Debian's opencv-data package, or give --face-model PATH";
      }
      return false;
    }
  }
  if (!trackPath.empty()) {
    std::string text;
    std::vector<face::FaceTrackRow> rows;
    if (!readFile(trackPath, text, error)) {
      return false;
    }
    if (!face::parseFaceTrack(text, rows, error)) {
      error = trackPath + ": " + error;
      return false;
    }
    faces.track.emplace(std::move(rows));
  }
  return true;
}

std::unique_ptr<FrameSource> withFaces(const RenderPlan& plan, std::unique_ptr<FrameSource> inner,
                                       bool stillInput, FaceInput faces) {
  if (faces.track) {
    return std::make_unique<TrackSource>(plan, std::move(inner), std::move(*faces.track));
  }
  if (faces.detector && stillInput) {
    return std::make_unique<StillFollowSource>(plan, std::move(inner), std::move(faces.detector));
  }
  if (faces.detector) {
    return std::make_unique<VideoFollowSource>(plan, std::move(inner), std::move(faces.detector));
  }
  return inner;
}

std::string faceSummary(long long found, long long frames) {
  const std::string of = std::to_string(frames) + (frames == 1 ? " frame" : " frames");
  if (found == 0) {
    return "no face was found on " + std::string(frames == 1 ? "the " : "any of the ") + of +
           "; the face rows stayed as set";
  }
  return "a face was found on " + std::to_string(found) + " of " + of;
}

} // namespace render
