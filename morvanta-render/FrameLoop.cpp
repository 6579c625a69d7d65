#include "morvanta-render/FrameLoop.h"

#include "morvanta-render/cli/ParamArgs.h"
#include "morvanta-render/media/TimeSpan.h"

namespace render {

namespace {

// Whether `rgba` has a pixel that is not opaque.
bool hasTransparency(const std::vector<std::uint8_t>& rgba) {
  // Byte 3 of each 4-byte pixel is its alpha: 8 bytes are checked at 3 and 7. An empty buffer
  // counts as opaque.
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 255) {
      return true;
    }
  }
  return false;
}

bool setRow(const RenderPlan& plan, FrameDrawer& drawer, std::uint32_t row, long long frame,
            const std::optional<face::FaceRows>& face, FrameRun& run) {
  const float value = plan.rowValue(row, frame, face);
  if (!drawer.setRow(row, value)) {
    run.end = FrameRun::End::DrawFailed;
    run.error = "the plugin refused " + plan.rowName(row) + " = " + shortFloat(value);
    return false;
  }
  return true;
}

} // namespace

FrameRun runFrames(const RenderPlan& plan, FrameSource& source, FrameDrawer& drawer,
                   OutputWriter& writer, ProgressReporter* progress,
                   const std::function<bool()>& stop) {
  FrameRun run;
  for (std::uint32_t row : plan.rowsSetOnce) {
    if (!setRow(plan, drawer, row, 0, std::nullopt, run)) {
      return run;
    }
  }
  const std::string notWritten = "; " + plan.outputPath + " not written";
  SourceFrame input;         // the frame the plugin is handed, and what it carries
  host::Rgba8Image rendered; // what it drew
  // Transparent pixels are looked for frame by frame until one is found,
  // when the output stores none.
  bool alphaChecked = plan.output.keepsAlpha;
  long long& frame = run.frames;
  for (; frame < plan.limit && !stop(); ++frame) {
    const FrameSource::Read read = source.next(input, run.error);
    if (read == FrameSource::Read::Failed) {
      run.end = FrameRun::End::InputFailed;
      run.error += notWritten;
      return run;
    }
    if (read == FrameSource::Read::End) {
      break;
    }
    // Frame 0's other rows were set with the rows that do not change.
    const std::optional<face::FaceRows>& face = input.face.rows;
    for (const FrameRow& row : plan.rowsPerFrame) {
      if ((frame > 0 || row.fromFirst) && !setRow(plan, drawer, row.row, frame, face, run)) {
        return run;
      }
    }
    run.facesFound += input.face.found ? 1 : 0;
    // One row per input frame, from the first frame that shows it (a faster
    // render shows some twice), so that the log read back as a track gives
    // each input frame the rows it had.
    const long long shown = plan.frameTimes.sourceFrame(frame);
    if (!plan.faceLogPath.empty() && (run.faceLog.empty() || shown > run.faceLog.back().frame)) {
      run.faceLog.push_back({shown, plan.faceRowsGiven(frame, face)});
    }
    const bool fresh = read == FrameSource::Read::Frame;
    if (!drawer.draw(frame, input.picture, fresh, rendered, run.error)) {
      run.end = FrameRun::End::DrawFailed;
      return run;
    }
    if (fresh) {
      source.drawn(input.picture);
    }
    if (!alphaChecked && hasTransparency(rendered.rgba)) {
      run.alphaDropped = true;
      alphaChecked = true;
    }
    if (!writer.writeFrame(rendered, run.error)) {
      run.end = FrameRun::End::WriteFailed;
      // Only a PNG is written by the tool itself (a still's on finish, a
      // sequence's here).
      run.error =
          (plan.encoder.kind == MediaKind::Png ? "cannot write " : "ffmpeg failed writing ") +
          plan.outputPath + ": " + run.error;
      return run;
    }
    if (progress != nullptr) {
      progress->frameDone();
    }
  }
  if (plan.wholeInput && !stop() && source.drain(frame, run.error) == FrameSource::Read::Failed) {
    run.end = FrameRun::End::InputFailed;
    run.error += notWritten;
    return run;
  }
  source.stop();
  // A run stopped before its end leaves its last progress line to the
  // caller, which says where it got to, as after a failure.
  const bool stopped = stop();
  if (!stopped && !source.keptEveryFrame(run.error)) {
    run.end = FrameRun::End::InputFailed;
    run.error += notWritten;
    return run;
  }
  if (progress != nullptr && !stopped) {
    progress->finish();
  }
  if (stopped) {
    run.end = FrameRun::End::Stopped;
  } else if (frame == 0) {
    run.end = FrameRun::End::NoFrames;
    run.error = plan.inputPath + " has no video frames";
    if (plan.decoder.fixes.start > 0) {
      // A start past the end is refused before rendering where the input
      // tells its length; one that does not is found out only here.
      run.error += " from " + formatTime(plan.decoder.fixes.start) +
                   " on: it ends before --start; choose an earlier one";
    }
  }
  return run;
}

} // namespace render
