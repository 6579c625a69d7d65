// Everything a render will do, decided before it starts: a value built by a
// pure function (planRender) from the command line and the input's facts, so
// that each decision is made once and tested from tables without a plugin,
// OpenGL or ffmpeg. The render itself (RenderTool.cpp) only carries it out.
#pragma once

#include "face/FaceTrackFile.h"
#include "morvanta-render/cli/Options.h"
#include "morvanta-render/media/ImageSequence.h"
#include "morvanta-render/media/MediaTypes.h"
#include "morvanta-render/media/OutputFormat.h"
#include "morvanta-render/media/Placement.h"
#include "morvanta-render/media/TimeSpan.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace render {

// Where one parameter row's value comes from.
struct RowSource {
  enum class Kind {
    Default, // the plugin's default (set only when the frame's units differ)
    Setting, // --set (constant) or --animate (a sweep over the planned frames)
    Face,    // the face rows each frame carries from its source (followed or tracked)
  };
  Kind kind = Kind::Default;
  std::size_t setting = 0;   // Setting: index into RenderPlan::settings
  std::size_t component = 0; // Setting: the row's position within it
};

// What the input's source gives for the face rows, as the plan takes it:
// whether each frame carries face rows (a face followed or a track read),
// and a track file's first and last input frame (-1: no track), for the
// note about the input frames it does not cover.
struct FaceRowsGiven {
  bool carried = false;
  long long trackFirst = -1;
  long long trackLast = -1;
};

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
  std::string faceLogPath;  // empty: no face log
  bool followsFace = false; // the face is followed in the picture (--follow-face)
  InputFacts input;
  OutputFormat output;
  // A sequence OUTPUT: its pattern, and the number of its first picture
  // (from 1, as editors and VJ hosts number an export).
  std::optional<SequencePattern> outputSequence;
  long long firstPicture = 1;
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
  // read too, so that damage it reports at the end is heard. Not for a
  // still, which wants one frame, decoded whole, and nothing after it.
  bool wholeInput = false;
  // What the render does to the picture, its timing or its format that the
  // user could not guess, said once before the first frame.
  std::vector<std::string> notes;

  // Whether the tool sets row `row`: it is named, carried by the frames, or
  // counts in the picture's units in a frame of other units.
  bool setsRow(std::uint32_t row) const;
  // Whether the row's value can change from frame to frame.
  bool changesPerFrame(std::uint32_t row) const;
  // The value row `row`'s source gives at frame `frame`, which carries the
  // face rows `face` (in the picture's units), in its own units, as given
  // (unclamped): the setting, the frame's face row, or the plugin's default.
  float sourceValue(std::uint32_t row, long long frame,
                    const std::optional<face::FaceRows>& face = std::nullopt) const;
  // The value the plugin gets for row `row` at frame `frame`, in the frame's units.
  float rowValue(std::uint32_t row, long long frame,
                 const std::optional<face::FaceRows>& face = std::nullopt) const;
  // The row's name for a message ("echoColor (green)", "faceX").
  std::string rowName(std::uint32_t row) const;
  // The face rows on frame `frame` (carrying `face`) as the plugin is given
  // them, in the picture's units, for the face log.
  face::FaceRows faceRowsGiven(long long frame,
                               const std::optional<face::FaceRows>& face = std::nullopt) const;
};

// The plan, or false with one line in `error` for a request the input cannot
// meet (a usage error: exit 2). The face rows the command line leaves alone
// come with the frames when `faces` says they carry them.
bool planRender(const Options& options, const InputFacts& input, RenderPlan& plan,
                std::string& error, const FaceRowsGiven& faces = {});

// The row that counts in the picture's units, or nothing.
std::optional<PictureUnit> pictureUnitOf(std::uint32_t row);

// "1920x1080", "30 fps", "29.97 fps".
std::string sizeText(int width, int height);
std::string rateText(const FrameRate& rate);
// "3 s", "2.5 s", "10800 s".
std::string secondsText(double seconds);

} // namespace render
