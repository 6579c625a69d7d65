// Where the face rows come from on each frame when the command line does not
// set them: the face followed in the input (--follow-face) or a track file
// (--face-track), which the render plan reads per frame; and the log of
// what the rows were (--face-log).
#pragma once

#include "face/FaceDetector.h"
#include "face/FacePipeline.h"
#include "face/FaceTrackFile.h"

#include <memory>
#include <optional>
#include <string>

namespace render {

// Frames decoded ahead of the one drawn while following: the smoothing's
// look-ahead, and a few more so that detection runs beside the render.
inline constexpr int FOLLOW_AHEAD = face::SMOOTHING_RADIUS + 4;

// What the face rows of a render come from, and whether they are logged.
struct FaceSettings {
  bool follow = false;     // follow the face in the input
  std::string model;       // the detector's cascade; empty: where Debian installs it
  std::string trackPath;   // a track file to read the rows from; empty: none
  bool log = false;        // keep a log of the rows given, for writeLog
  bool stillInput = false; // one picture, framed once
};

class FaceDriver {
public:
  // Opens the detector or reads the track file as `settings` ask. Nothing
  // and a one-line reason when it cannot.
  static std::unique_ptr<FaceDriver> open(const FaceSettings& settings, std::string& error);

  bool following() const { return pipeline_ != nullptr || stillDetector_ != nullptr; }
  // Whether it has rows to give: a face followed or a track read.
  bool givesRows() const { return following() || track_.has_value(); }
  bool followingVideo() const { return pipeline_ != nullptr; }

  // While following a video: each decoded frame in order (see
  // face::FacePipeline::submit for how long its pixels must stay), then the end.
  void submit(const face::FrameView& frame) { pipeline_->submit(frame); }
  void endOfInput() { pipeline_->endOfInput(); }
  // Stops following: the detector's thread ends, and no frame handed to it
  // is read after this.
  void stop() { pipeline_.reset(); }
  // Following a still: its one picture.
  void detectStill(const face::FrameView& picture);

  // The face rows on rendered frame `frame` (asked in order), which shows
  // the input's frame `sourceFrame`, in the picture's units: the followed
  // face, or the track's row for that input frame; nothing while no face
  // has been seen. While following a video, waits for the detection it
  // needs.
  std::optional<face::FaceRows> rowsAt(long long frame, long long sourceFrame);

  // Adds the rows given to the plugin on a frame showing the input's frame
  // `sourceFrame` to the log: one row per input frame, the first frame that
  // shows it (a faster render shows some twice), so that the log read back
  // as a track gives each input frame the rows it had.
  void log(long long sourceFrame, const face::FaceRows& given);
  // Writes the log, when one was asked for.
  bool writeLog(const std::string& path, std::string& error) const;

  // What following found, in one line, after `frames` frames; empty when
  // not following.
  std::string summary(long long frames) const;
  // A line about a track that does not cover the input frames `first` to
  // `last` the render shows (`last` < 0: to an end not known), or empty.
  std::string trackNote(const std::string& path, long long first, long long last) const;

private:
  FaceDriver() = default;

  std::unique_ptr<face::FacePipeline> pipeline_;
  std::unique_ptr<face::FaceDetector> stillDetector_;
  std::optional<face::Face> stillFace_;
  std::optional<face::FaceTrack> track_;
  long long found_ = 0;
  long long cachedFrame_ = -1;
  std::optional<face::FaceRows> cached_;
  bool logging_ = false;
  long long lastLogged_ = -1;
  std::string log_;
};

} // namespace render
