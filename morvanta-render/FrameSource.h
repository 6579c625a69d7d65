// Where a render's input frames come from, one kind per class behind one
// interface, as the outputs are (OutputWriter.h): a still, read once and
// drawn on every frame; a video, decoded by ffmpeg frame by frame; and face
// following, which wraps either. The kind is chosen once, from the plan
// (makeFrameSource); the frame loop (FrameLoop.h) never asks which it has.
// Adding an input kind is a class here and the plan field that selects it.
#pragma once

#include "host/Image.h"
#include "morvanta-render/ImageSequence.h"
#include "morvanta-render/RenderPlan.h"

#include <memory>
#include <string>
#include <vector>

namespace render {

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
  // The next input frame, laid out as the plan places it, into `frame`,
  // whose buffer the source may reuse.
  virtual Read next(host::Rgba8Image& frame, std::string& error) = 0;
  // Frame `index` (from 0) is about to be drawn, its rows set.
  virtual void drawing(long long /*index*/) {}
  // The frame last read is uploaded and its pixels are no longer needed.
  virtual void drawn(host::Rgba8Image& /*frame*/) {}
  // After the last of `frames` frames of a whole input: reads what the
  // input has left, so that damage reported at its end is heard (Failed).
  virtual Read drain(long long /*frames*/, std::string& /*error*/) { return Read::End; }
  // No more frames are wanted.
  virtual void stop() {}
  // What to say about the input once the file is written, or empty.
  virtual std::vector<std::string> closingNotes() const { return {}; }
};

// What the input is, and for a still its picture, upright, as stored: read
// before the render is planned, since the still's size decides the plan.
// False with one line in `error` when it cannot be read.
bool readInput(const std::string& path, InputFacts& facts, host::Rgba8Image& picture,
               std::string& error);

// What an image sequence is: `frames` of `pattern`'s pictures read as a
// video at `rate`. False with one line in `error` when its first picture
// cannot be read.
bool readSequenceInput(const SequencePattern& pattern, const SequenceFrames& frames,
                       const FrameRate& rate, InputFacts& facts, std::string& error);

// The source `plan` reads its frames from: `picture` (for a still input,
// from readInput), and, when a face driver is given, the face followed,
// tracked or logged on each frame.
std::unique_ptr<FrameSource> makeFrameSource(const RenderPlan& plan, host::Rgba8Image picture,
                                             std::shared_ptr<FaceDriver> faces);

// The picture over black, opaque: each colour times its alpha, then alpha
// 1, as the effect counts a transparent input pixel dark, so that no colour
// hidden under alpha 0 shows in the window. A video's frames get the same
// from ffmpeg.
void flattenOverBlack(host::Rgba8Image& picture);

// The picture in a frame of its placement: in the middle with transparent
// black around (Fit), or the frame's window on it (Fill).
void placeInFrame(const host::Rgba8Image& picture, const Placement& place, host::Rgba8Image& frame);

} // namespace render
