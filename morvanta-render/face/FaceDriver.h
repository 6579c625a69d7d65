// Where the face rows come from on each frame when they are not simply set:
// the face followed in the input (--follow-face) or a track file
// (--face-track); and the log of what they were (--face-log). The render
// asks for the rows of each frame just before drawing it.
#pragma once

#include "morvanta-render/Options.h"
#include "morvanta-render/face/FaceDetector.h"
#include "morvanta-render/face/FacePipeline.h"
#include "morvanta-render/face/FaceTrackFile.h"

#include <memory>
#include <optional>
#include <string>

namespace render::face {

// Frames decoded ahead of the one drawn while following: the smoothing's
// look-ahead, and a few more so that detection runs beside the render.
inline constexpr int FOLLOW_AHEAD = SMOOTHING_RADIUS + 4;

class FaceDriver {
public:
  // Opens the detector or reads the track file as the options ask. Nothing
  // and a one-line reason when it cannot. `stillInput`: one picture, framed
  // once.
  static std::unique_ptr<FaceDriver> open(const Options& options, bool stillInput,
                                          std::string& error);

  bool following() const { return pipeline_ != nullptr || stillDetector_ != nullptr; }
  // Whether the rows change per frame at all (following or a track).
  bool drives() const { return following() || track_.has_value(); }

  // While following a video: each decoded frame in order (see
  // FacePipeline::submit for how long its pixels must stay), then the end.
  void submit(const FrameView& frame) { pipeline_->submit(frame); }
  void endOfInput() { pipeline_->endOfInput(); }
  // Following a still: its one picture.
  void detectStill(const FrameView& picture);

  // The face rows on frame `frame`, in the picture's units: where a row is
  // driven (`driven`), the followed face or the track's row; elsewhere, and
  // while no face has been seen, `asSet`.
  FaceRows rowsAt(long long frame, const FaceRows& asSet, const bool driven[3]);

  // Adds a frame's rows, as given to the plugin, to the log.
  void log(long long frame, const FaceRows& given);
  // Writes the log, when one was asked for.
  bool writeLog(const std::string& path, std::string& error) const;

  // What following found, in one line, after `frames` frames; empty when
  // not following.
  std::string summary(long long frames) const;
  // A line about a track shorter than the render, or empty.
  std::string trackNote(const std::string& path, long long frames) const;

private:
  FaceDriver() = default;

  std::unique_ptr<FacePipeline> pipeline_;
  std::unique_ptr<FaceDetector> stillDetector_;
  std::optional<Face> stillFace_;
  std::optional<FaceTrack> track_;
  long long found_ = 0;
  std::string log_;
};

} // namespace render::face
