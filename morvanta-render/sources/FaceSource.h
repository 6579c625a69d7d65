// The face rows riding with the input's frames, when the command line leaves
// them to the input: the face followed in the picture (--follow-face), or a
// track file's row for each frame (--face-track). What the rows come from is
// opened before the render is planned and chosen once, when the source is
// made; each frame then carries its rows (FrameFace), which the plan turns
// into the plugin's values and the face log records.
#pragma once

#include "face/FaceDetector.h"
#include "face/FaceTrackFile.h"
#include "morvanta-render/sources/FrameSource.h"

#include <memory>
#include <optional>
#include <string>

namespace render {

// What the face rows come from: a detector to follow the face with, or a
// track file's rows; neither: the frames carry none.
struct FaceInput {
  std::unique_ptr<face::FaceDetector> detector;
  std::optional<face::FaceTrack> track;
  bool any() const { return detector != nullptr || track.has_value(); }
};

// Opens the detector (`follow`, with the cascade `model`; empty: where
// Debian installs it) or reads the track file `trackPath` (empty: none).
// False with one line in `error` when it cannot.
bool openFaceInput(bool follow, const std::string& model, const std::string& trackPath,
                   FaceInput& faces, std::string& error);

// `inner` (a still's source when `stillInput`) with the rows of `faces`
// riding on each frame.
std::unique_ptr<FrameSource> withFaces(const RenderPlan& plan, std::unique_ptr<FrameSource> inner,
                                       bool stillInput, FaceInput faces);

// What following found, in one line, after `frames` frames, `found` of
// them with a face found on them.
std::string faceSummary(long long found, long long frames);

} // namespace render
