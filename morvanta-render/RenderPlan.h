// Everything a render will do, decided before it starts: a value built by a
// pure function (planRender) from the command line and the input's facts, so
// that each decision is made once and tested from tables without a plugin,
// OpenGL or ffmpeg. The render itself (RenderTool.cpp) only carries it out.
#pragma once

#include "face/FaceTrackFile.h"
#include "morvanta-render/FfmpegDecode.h"
#include "morvanta-render/FfmpegEncode.h"
#include "morvanta-render/FfmpegProbe.h"
#include "morvanta-render/Options.h"
#include "morvanta-render/OutputFormat.h"
#include "morvanta-render/Placement.h"
#include "morvanta-render/TimeSpan.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace render {

class FaceDriver;
struct FaceSettings;

// What the input is, as probing found it. A still has no rate, length or sound.
struct InputFacts {
  MediaKind kind = MediaKind::Png;
  int width = 0; // upright, as decoded
  int height = 0;
  // For a video: rate, length, pixel shape, sound, field order and HDR
  // transfer; for a still ffmpeg reads, only `hdr`.
  VideoInfo video{};
  bool toneMaps = false; // this ffmpeg can bring the HDR input to standard range
  // An image sequence (a video of numbered pictures, `video` as
  // probeImageSequence gives it): the index of its first picture, and the
  // rate its pictures are read at; < 0: the input is one file.
  long long sequenceFirst = -1;
  FrameRate sequenceRate{};
};

// A per-frame source of one parameter row, computed outside the plan (face
// tracking, for one): the row's value at rendered frame `frame` (from 0),
// which shows the input's frame `sourceFrame` (FrameTimes), in the row's
// own units (picture units for the face rows, which the plan converts to
// the frame's). Called once per rendered frame, in order, on the render
// thread; it must not block on the render.
class RowTrack {
public:
  virtual ~RowTrack() = default;
  virtual float valueAt(long long frame, long long sourceFrame) const = 0;
};

// Where one parameter row's value comes from.
struct RowSource {
  enum class Kind {
    Default, // the plugin's default (set only when the frame's units differ)
    Setting, // --set (constant) or --animate (a sweep over the planned frames)
    Track,   // a RowTrack, per frame
  };
  Kind kind = Kind::Default;
  std::size_t setting = 0;   // Setting: index into RenderPlan::settings
  std::size_t component = 0; // Setting: the row's position within it
  std::shared_ptr<const RowTrack> track{};
};

// Where the face rows come from per frame when the command line leaves them
// alone: faceX, faceY and faceSize in the picture's units (each may be
// nothing), and what to say about them once the input frames the render
// shows are known (from `first` to `last`; `last` < 0: to an end not known).
struct FaceRowTracks {
  std::array<std::shared_ptr<const RowTrack>, 3> rows{};
  std::function<std::string(long long first, long long last)> note{};
};

// The face driver's rows as the plan reads them; none when it gives none
// (it only logs). `trackPath` names the track file in the note about it.
FaceRowTracks faceRowTracks(const std::shared_ptr<FaceDriver>& driver,
                            const std::string& trackPath);

// What the face driver is asked for, from the command line; `stillInput`:
// the input is one picture.
bool wantsFaces(const Options& options);
FaceSettings faceSettings(const Options& options, bool stillInput);

// A row set with every frame; `fromFirst`: on the first frame too (a
// tracked row), not only from the second (a sweep, set before the first
// with the rows that do not change).
struct FrameRow {
  std::uint32_t row = 0;
  bool fromFirst = false;
};

struct RenderPlan {
  std::string inputPath;
  std::string outputPath;
  std::string faceLogPath; // empty: no face log
  InputFacts input;
  OutputFormat output;
  int width = 0; // the rendered frame
  int height = 0;
  FrameRate fps;
  AspectRatio sar;
  // The input frame each rendered frame shows, as the decoder chooses them:
  // the numbers face tracks and logs go by.
  FrameTimes frameTimes;
  long long limit = 1;   // frames to render at most
  long long planned = 1; // frames expected: the animation's length and the progress total
  // The frames the video stream's own length promises at the render's rate,
  // for a whole video that says it; 0: not known. Far fewer is damage.
  long long promised = 0;
  Framing framing = Framing::Fit;
  Placement place; // the picture in the frame the plugin is handed
  // What the video's decoder is asked for (the render's rate, the
  // placement, the picture fixes, the span): one value for every decoder of
  // the run.
  DecoderSettings decoder;
  std::vector<ParamSetting> settings;
  std::vector<RowSource> rows; // one per parameter row
  // The rows set before the first frame, and those set again with frames,
  // each in row order.
  std::vector<std::uint32_t> rowsSetOnce;
  std::vector<FrameRow> rowsPerFrame;
  std::string crf;    // --crf, checked against the codec
  std::string preset; // --preset, likewise
  AudioPlan audio;
  bool straightAlpha = true; // the file gets straight colour from the premultiplied frame
  EncoderSettings encoder;   // what ffmpeg writes (for a still ffmpeg writes, on finish)
  // Whether ffmpeg is asked, before the first frame, if it can write the
  // output (every format but the PNG the tool writes itself).
  bool checkFormat = false;
  // The whole video is rendered: what ffmpeg has past the last frame is
  // read too, so that damage it reports at the end is heard.
  bool wholeInput = false;
  // What the render does to the picture, its timing or its format that the
  // user could not guess, said once before the first frame.
  std::vector<std::string> notes;

  // Whether the tool sets row `row`: it is named, tracked, or counts in the
  // picture's units in a frame of other units.
  bool setsRow(std::uint32_t row) const;
  // Whether the row's value can change from frame to frame.
  bool changesPerFrame(std::uint32_t row) const;
  // The value row `row`'s source gives at frame `frame`, in its own units,
  // as given (unclamped): the setting, the track, or the plugin's default.
  float sourceValue(std::uint32_t row, long long frame) const;
  // The value the plugin gets for row `row` at frame `frame`, in the frame's units.
  float rowValue(std::uint32_t row, long long frame) const;
  // The row's name for a message ("echoColor (green)", "faceX").
  std::string rowName(std::uint32_t row) const;
  // The face rows on frame `frame` as the plugin is given them, in the
  // picture's units, for the face log.
  face::FaceRows faceRowsGiven(long long frame) const;
};

// The plan, or false with one line in `error` for a request the input cannot
// meet (a usage error: exit 2). The face rows the command line leaves alone
// come from `faces`.
bool planRender(const Options& options, const InputFacts& input, RenderPlan& plan,
                std::string& error, const FaceRowTracks& faces = {});

// The row that counts in the picture's units, or nothing.
std::optional<PictureUnit> pictureUnitOf(std::uint32_t row);

// "1920x1080", "30 fps", "29.97 fps".
std::string sizeText(int width, int height);
std::string rateText(const FrameRate& rate);
// "3 s", "2.5 s", "10800 s".
std::string secondsText(double seconds);

} // namespace render
