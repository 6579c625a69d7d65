/*
 * Supplies the face rows for each rendered frame, from a track, a pipeline following a video, or a
 * detector run once on a still picture. `open` builds what the settings ask for and gives up at
 * the first source that fails. For a still, `detectStill` has to run before `rowsAt`, which reads
 * the face it stored. `rowsAt` prefers a track to a followed face, and its tally of found faces
 * feeds `summary`. `log` gathers text in memory until `writeLog` puts it in a file.
 */
#include "morvanta-render/FaceDriver.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace render {

namespace {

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

} // namespace

std::unique_ptr<FaceDriver> FaceDriver::open(const FaceSettings& settings, std::string& error) {
  std::unique_ptr<FaceDriver> driver(new FaceDriver());
  if (settings.follow) {
    const std::string model =
        settings.model.empty() ? face::defaultFaceModelPath() : settings.model;
    std::unique_ptr<face::FaceDetector> detector = face::FaceDetector::open(model, error);
    if (!detector) {
      // The hint fits only the default cascade; a path the user gave fails with the detector's own
      // reason.
      if (settings.model.empty()) {
        error += "; install Debian's opencv-data package, or give --face-model PATH";
      }
      return nullptr;
    }
    if (settings.stillInput) {
      driver->stillDetector_ = std::move(detector);
    } else {
      driver->pipeline_ =
          std::make_unique<face::FacePipeline>(std::move(detector), face::FollowerSettings{});
    }
  }
  if (!settings.trackPath.empty()) {
    std::string text;
    std::vector<face::FaceTrackRow> rows;
    if (!readFile(settings.trackPath, text, error)) {
      return nullptr;
    }
    if (!face::parseFaceTrack(text, rows, error)) {
      error = settings.trackPath + ": " + error;
      return nullptr;
    }
    driver->track_.emplace(std::move(rows));
  }
  if (settings.log) {
    driver->logging_ = true;
    driver->log_ = std::string(face::FACE_TRACK_HEADER) + "\n";
  }
  return driver;
}

// Needs a driver opened with `follow` and `stillInput`, as only then is `stillDetector_` set. With
// a single picture to go on, the follower must lock after one frame.
void FaceDriver::detectStill(const face::FrameView& picture) {
  face::FaceFollower follower(face::FollowerSettings{.framesToLock = 1});
  const face::FollowedFrame followed = follower.next(stillDetector_->detect(picture, std::nullopt));
  if (followed.hasFace) {
    stillFace_ = followed.face;
  }
}

std::optional<face::FaceRows> FaceDriver::rowsAt(long long frame, long long sourceFrame) {
  // Each of the three rows asks; the face is looked up once a frame.
  if (frame == cachedFrame_) {
    return cached_;
  }
  // Marked before the lookup, so a frame without a face is remembered as well and repeated calls
  // do not raise `found_` again.
  cachedFrame_ = frame;
  cached_.reset();
  std::optional<face::Face> seen;
  // A track is read by input frame, the pipeline by rendered frame.
  if (track_) {
    cached_ = track_->at(sourceFrame);
    return cached_;
  }
  if (pipeline_) {
    bool found = false;
    seen = pipeline_->faceAt(frame, found);
    // The tally goes by the pipeline's flag, not by whether `seen` holds a face.
    found_ += found ? 1 : 0;
  } else if (stillDetector_) {
    seen = stillFace_;
    found_ += seen ? 1 : 0;
  }
  if (seen) {
    cached_ = face::rowsFramingFace(*seen);
  }
  return cached_;
}

void FaceDriver::log(long long sourceFrame, const face::FaceRows& given) {
  // Starting from -1, this accepts frame 0; calls for 0, 0, 1 log two rows, and a frame lower than
  // the last one logged is skipped.
  if (logging_ && sourceFrame > lastLogged_) {
    log_ += face::faceTrackLine(sourceFrame, given);
    lastLogged_ = sourceFrame;
  }
}

bool FaceDriver::writeLog(const std::string& path, std::string& error) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << log_;
  // Closing flushes what is buffered, so a write that fails late still shows in the test below.
  out.close();
  if (!out) {
    error = "cannot write the face log " + path;
    return false;
  }
  return true;
}

std::string FaceDriver::summary(long long frames) const {
  if (!following()) {
    return {};
  }
  const std::string of = std::to_string(frames) + (frames == 1 ? " frame" : " frames");
  if (found_ == 0) {
    return "no face was found on " + std::string(frames == 1 ? "the " : "any of the ") + of +
           "; the face rows stayed as set";
  }
  return "a face was found on " + std::to_string(found_) + " of " + of;
}

std::string FaceDriver::trackNote(const std::string& path, long long first, long long last) const {
  if (!track_) {
    return {};
  }
  const long long from = track_->firstFrame();
  const long long to = track_->lastFrame();
  const bool before = first < from;
  // With rows for 10 to 50 and a render of 0 to 60, both flags are set and the note ends "its
  // first row holds before frame 10, its last after frame 50". An unknown end never sets this one.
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

} // namespace render
