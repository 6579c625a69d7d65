// Where a render's input frames come from, one kind per class behind one
// interface, as the outputs are (OutputWriter.h): a still, read once and
// drawn on every frame; a video, decoded by ffmpeg frame by frame; and the
// face rows (followed in the picture, or read from a track file), which
// ride with the frames of either (FaceSource.h). The kinds are chosen once,
// when the source is made (makeFrameSource); the frame loop (FrameLoop.h)
// never asks which it has. Adding an input kind is a class here and the
// input's facts that select it.
#pragma once

#include "face/FaceTrackFile.h"
#include "host/Image.h"
#include "morvanta-render/plan/RenderPlan.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace render {

struct FaceInput;

// The face a frame carries from its source, in the picture's units: the
// rows that frame it (followed, or the track's row), nothing while no face
// has been seen or when the source gives none; `found`: a face was found
// on this very frame (not held from one before).
struct FrameFace {
  std::optional<face::FaceRows> rows;
  bool found = false;
};

// A frame as its source hands it out: the picture, laid out as the plan
// places it, and what rides with it.
struct SourceFrame {
  host::Rgba8Image picture;
  FrameFace face;
};

class FrameSource {
public:
  enum class Read {
    Frame,  // new pixels in the frame
    Same,   // the picture of the frame before (a still): nothing to upload
    End,    // no more frames
    Failed, // one line in the error: what is wrong with the input
  };
  virtual ~FrameSource() = default;
  // Starts what must run before the first frame (a video's ffmpeg).
  virtual bool open(std::string& error) = 0;
  // The next input frame into `frame`, whose picture's buffer the source
  // may reuse; on Same its picture is left as it was, and what rides with
  // it is the frame's own.
  virtual Read next(SourceFrame& frame, std::string& error) = 0;
  // The frame last read is uploaded and its pixels are no longer needed.
  virtual void drawn(host::Rgba8Image& /*frame*/) {}
  // After the last of `frames` frames of a whole input: reads what the
  // input has left, so that damage reported at its end is heard (Failed).
  virtual Read drain(long long /*frames*/, std::string& /*error*/) { return Read::End; }
  // No more frames are wanted.
  virtual void stop() {}
  // After stop(): whether every frame handed out was the input's as it is;
  // otherwise false with one line in `error` saying why not.
  virtual bool keptEveryFrame(std::string& /*error*/) const { return true; }
  // What to say about the input once the file is written, or empty.
  virtual std::vector<std::string> closingNotes() const { return {}; }
};

// The source `plan` reads its frames from: `picture` (for a still input,
// from openInput), with the face rows of `faces` (followed or tracked, see
// FaceSource.h) riding on each frame when it holds any.
std::unique_ptr<FrameSource> makeFrameSource(const RenderPlan& plan, host::Rgba8Image picture,
                                             FaceInput faces);

// The picture in a frame of its placement: in the middle with transparent
// black around (Fit), or the frame's window on it (Fill).
void placeInFrame(const host::Rgba8Image& picture, const Placement& place, host::Rgba8Image& frame);

} // namespace render
