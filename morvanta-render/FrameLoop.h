// The frames of a render, one after another: the next input frame from the
// source, the rows that change set, the frame drawn, and the picture handed
// to the writer, until the plan's limit, the input's end or an interrupt.
// The drawing (the plugin in OpenGL) is behind an interface of its own, so
// that the loop runs, and is tested, without a plugin, OpenGL or ffmpeg.
#pragma once

#include "host/Image.h"
#include "morvanta-render/FrameSource.h"
#include "morvanta-render/OutputWriter.h"
#include "morvanta-render/Progress.h"
#include "morvanta-render/RenderPlan.h"

#include <cstdint>
#include <functional>
#include <string>

namespace render {

class FrameDrawer {
public:
  virtual ~FrameDrawer() = default;
  // Gives parameter row `row` the value `value`; false when it is refused.
  virtual bool setRow(std::uint32_t row, float value) = 0;
  // Draws frame `index` (from 0) into `rendered` (rows bottom-up), from
  // `input` when `fresh`, else from the input the frame before had. False
  // with one line in `error` when it cannot.
  virtual bool draw(long long index, const host::Rgba8Image& input, bool fresh,
                    host::Rgba8Image& rendered, std::string& error) = 0;
};

struct FrameRun {
  enum class End {
    Done,        // every frame written
    Stopped,     // `stop` answered true
    InputFailed, // the source failed; `error` says so, naming the output not written
    DrawFailed,  // a row was refused or a frame not drawn; `error` says which
    WriteFailed, // the writer failed; `error` says so
    NoFrames,    // the input gave none
  };
  End end = End::Done;
  long long frames = 0;      // frames drawn and written
  bool alphaDropped = false; // a frame had transparent pixels the output stores as black
  std::string error;
};

// Renders the plan's frames from `source` through `drawer` into `writer`,
// counting them on `progress` (may be null; finished on a run that ends, left
// for the caller to show stopped on one that does not). The rows that do not change
// are set before the first frame; `stop` is asked before each frame and
// after the last. The source is opened and the writer finished by the caller.
FrameRun runFrames(const RenderPlan& plan, FrameSource& source, FrameDrawer& drawer,
                   OutputWriter& writer, ProgressReporter* progress,
                   const std::function<bool()>& stop);

} // namespace render
