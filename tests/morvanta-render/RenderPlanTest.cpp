// The render plan from tables: what a command line and an input's facts make
// of the output, its frames, the picture's placement and the rows' values.
// No plugin, no OpenGL, no process.
#include "morvanta-render/plan/RenderPlan.h"
#include "morvanta-render/media/FfmpegEncode.h"
#include "morvanta-render/outputs/OutputWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace render {
namespace {

std::vector<std::string> words(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

Options parsed(std::vector<std::string> args) {
  Options options;
  std::string error;
  EXPECT_TRUE(parseArguments(args, options, error)) << error;
  return options;
}

InputFacts still(int w, int h) {
  InputFacts facts;
  facts.kind = MediaKind::Png;
  facts.width = w;
  facts.height = h;
  return facts;
}

InputFacts video(int w, int h, FrameRate fps, double seconds, std::string audio = "") {
  InputFacts facts;
  facts.kind = MediaKind::Video;
  facts.width = facts.video.width = w;
  facts.height = facts.video.height = h;
  facts.video.fps = facts.video.averageFps = fps;
  facts.video.duration = facts.video.pictureDuration = seconds;
  facts.video.frameCount = static_cast<long long>(seconds * fps.value() + 0.5);
  facts.video.hasAudio = !audio.empty();
  facts.video.audioCodec = audio;
  return facts;
}

// A video whose sound runs on after its picture ends.
InputFacts longSound(FrameRate fps, double picture, double sound) {
  InputFacts facts = video(8, 8, fps, sound, "aac");
  facts.video.pictureDuration = picture;
  facts.video.audioDuration = sound;
  return facts;
}

TEST(RenderPlan, OutputKindCodecAndAlphaAreResolvedOnce) {
  struct Case {
    std::vector<std::string> args;
    MediaKind kind;
    VideoCodec codec;
    int sideMultiple;
    bool keepsAlpha;
  };
  const Case cases[] = {
      {words({"in.png", "-o", "o.png"}), MediaKind::Png, VideoCodec::Auto, 1, true},
      {words({"in.png", "-o", "o.jpg"}), MediaKind::Jpeg, VideoCodec::Auto, 1, false},
      {words({"in.png", "-o", "o.TIFF"}), MediaKind::Still, VideoCodec::Auto, 1, true},
      {words({"in.png", "-o", "o.bmp"}), MediaKind::Still, VideoCodec::Auto, 1, true},
      {words({"in.png", "-o", "o.webp"}), MediaKind::Still, VideoCodec::Auto, 1, true},
      {words({"in.png", "-o", "o.mp4"}), MediaKind::Video, VideoCodec::H264, 2, false},
      {words({"in.png", "-o", "o.mov"}), MediaKind::Video, VideoCodec::H264, 2, false},
      {words({"in.png", "-o", "o.mkv"}), MediaKind::Video, VideoCodec::H264, 2, false},
      {words({"in.png", "-o", "o.m4v"}), MediaKind::Video, VideoCodec::H264, 2, false},
      {words({"in.png", "-o", "o.mkv", "--codec", "h264"}), MediaKind::Video, VideoCodec::H264, 2,
       false},
      {words({"in.png", "-o", "o.webm"}), MediaKind::Video, VideoCodec::Vp9, 1, true},
      {words({"in.png", "-o", "o.gif"}), MediaKind::Video, VideoCodec::Auto, 1, false},
      {words({"in.png", "-o", "o.apng"}), MediaKind::Video, VideoCodec::Auto, 1, true},
      {words({"in.png", "-o", "o.mov", "--codec", "prores"}), MediaKind::Video, VideoCodec::ProRes,
       1, true},
      {words({"in.png", "-o", "o.mov", "--codec", "hap"}), MediaKind::Video, VideoCodec::Hap, 4,
       false},
      {words({"in.png", "-o", "o.mov", "--codec", "hap-alpha"}), MediaKind::Video,
       VideoCodec::HapAlpha, 4, true},
      {words({"in.png", "-o", "o.mov", "--codec", "hap-q"}), MediaKind::Video, VideoCodec::HapQ, 4,
       false},
      {words({"in.png", "-o", "o.mkv", "--codec", "ffv1"}), MediaKind::Video, VideoCodec::Ffv1, 1,
       true},
      {words({"in.png", "-o", "o.mkv", "--codec", "png"}), MediaKind::Video, VideoCodec::Png, 1,
       true},
      {words({"in.png", "-o", "o.mp4", "--codec", "h264", "--crf", "18", "--preset", "slow"}),
       MediaKind::Video, VideoCodec::H264, 2, false},
      // The top of each codec's quality scale is a value, not a mistake.
      {words({"in.png", "-o", "o.mp4", "--crf", "51"}), MediaKind::Video, VideoCodec::H264, 2,
       false},
      {words({"in.png", "-o", "o.webm", "--crf", "63"}), MediaKind::Video, VideoCodec::Vp9, 1,
       true},
  };
  for (const Case& c : cases) {
    RenderPlan plan;
    std::string error;
    ASSERT_TRUE(planRender(parsed(c.args), still(64, 64), plan, error)) << error;
    EXPECT_EQ(plan.output.kind, c.kind) << c.args[2];
    EXPECT_EQ(plan.output.codec, c.codec) << c.args[2];
    EXPECT_EQ(plan.output.sideMultiple, c.sideMultiple) << c.args[2];
    EXPECT_EQ(plan.output.keepsAlpha, c.keepsAlpha) << c.args[2];
    // Straight colour wherever alpha is kept, unless asked otherwise.
    EXPECT_EQ(plan.straightAlpha, c.keepsAlpha) << c.args[2];
  }
  RenderPlan plan;
  std::string error;
  ASSERT_TRUE(planRender(parsed(words({"in.png", "-o", "o.png", "--premultiplied"})), still(64, 64),
                         plan, error));
  EXPECT_FALSE(plan.straightAlpha);
}

TEST(RenderPlan, CodecsAndQualityTheContainerCannotTakeAreRefusedInOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {words({"in.png", "-o", "o.mp4", "--codec", "prores"}),
       "--codec prores (ProRes 4444) cannot go in .mp4; it goes in .mov"},
      {words({"in.png", "-o", "o.mkv", "--codec", "hap"}), "it goes in .mov"},
      {words({"in.png", "-o", "o.mov", "--codec", "ffv1"}), "it goes in .mkv"},
      {words({"in.png", "-o", "o.webm", "--codec", "png"}), "it goes in .mov or .mkv"},
      {words({"in.png", "-o", "o.mp4", "--codec", "vp9"}), "it goes in .webm or .mkv"},
      {words({"in.png", "-o", "o.png", "--codec", "h264"}),
       "--codec h264 needs a video OUTPUT; .png is a still"},
      {words({"in.png", "-o", "o.mov", "--codec", "x265"}),
       "unknown codec \"x265\"; --codec takes"},
      {words({"in.png", "-o", "o.mp4", "--crf", "52"}), "needs a whole number from 0 to 51"},
      {words({"in.png", "-o", "o.mp4", "--crf", "-1"}), "needs a whole number from 0 to 51"},
      {words({"in.png", "-o", "o.webm", "--crf", "64"}), "needs a whole number from 0 to 63"},
      {words({"in.png", "-o", "o.mp4", "--crf", "1.5"}), "needs a whole number"},
      {words({"in.png", "-o", "o.mp4", "--preset", "quick"}), "is not one of x264's: ultrafast"},
      {words({"in.png", "-o", "o.webm", "--preset", "slow"}), "vp9 takes no --preset"},
      {words({"in.png", "-o", "o.mov", "--codec", "hap", "--crf", "20"}), "hap takes no --crf"},
      {words({"in.png", "-o", "o.png", "--crf", "20"}), "takes no --crf"},
      {words({"in.png", "-o", "o.mp4", "--fill", "--stretch"}), "give one"},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    EXPECT_FALSE(parseArguments(c.args, o, error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos)
        << "expected: " << c.message << "\n     got: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// What a new codec's row must hold for the tool to use it whole: a wrong row
// fails here, naming the codec, before any render does.
TEST(RenderPlan, EveryCodecRowIsWhole) {
  for (const CodecSpec& row : codecSpecs()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(findCodec(row.name), &row);
    EXPECT_EQ(&codecSpec(row.codec), &row);
    EXPECT_NE(std::string(row.help), "");
    ASSERT_FALSE(row.containers.empty());
    for (const std::string& ext : row.defaultIn) {
      EXPECT_NE(std::find(row.containers.begin(), row.containers.end(), ext), row.containers.end())
          << ext;
      EXPECT_EQ(defaultCodecFor("o" + ext), row.codec) << ext;
    }
    // The padding is said with its reason.
    EXPECT_EQ(std::string(row.sideRule).empty(), row.sideMultiple == 1);
    // Each quality option given has a place in the arguments, and its default is a valid value.
    const auto has = [&](const char* word) {
      return std::find(row.arguments.begin(), row.arguments.end(), word) != row.arguments.end();
    };
    EXPECT_EQ(has("{crf}"), row.takesCrf());
    EXPECT_EQ(has("{preset}"), row.takesPreset());
    EXPECT_LE(row.crfDefault, row.crfMax);
    if (row.takesPreset()) {
      EXPECT_NE(std::find(row.presets.begin(), row.presets.end(), row.presetDefault),
                row.presets.end());
    }
  }
}

TEST(RenderPlan, FramesTimingAndSound) {
  struct Case {
    std::vector<std::string> args;
    InputFacts input;
    long long limit;
    long long planned;
    bool audio;
    std::string audioEncoder;
    double audioSeconds;
  };
  const FrameRate f25{25, 1};
  const Case cases[] = {
      // A still becomes one second of frames by default.
      {words({"in.png", "-o", "o.mp4"}), still(8, 8), 30, 30, false, "", 0},
      {words({"in.png", "-o", "o.mp4", "--frames", "12"}), still(8, 8), 12, 12, false, "", 0},
      {words({"in.png", "-o", "o.png"}), still(8, 8), 1, 1, false, "", 0},
      // A video: its length, its sound copied where the container takes it.
      {words({"in.mov", "-o", "o.mp4"}), video(8, 8, f25, 2.0, "aac"), 50, 50, true, "copy", 0},
      {words({"in.mov", "-o", "o.mp4", "--frames", "10"}), video(8, 8, f25, 2.0, "aac"), 10, 10,
       true, "copy", 0.4},
      // --fps keeps the duration, so the sound is whole.
      {words({"in.mov", "-o", "o.mp4", "--fps", "50"}), video(8, 8, f25, 2.0, "aac"), 100, 100,
       true, "copy", 0},
      {words({"in.mov", "-o", "o.mp4"}), video(8, 8, f25, 2.0, "pcm_s16le"), 50, 50, true, "aac",
       0},
      {words({"in.mov", "-o", "o.mov"}), video(8, 8, f25, 2.0, "pcm_s16le"), 50, 50, true, "copy",
       0},
      {words({"in.mov", "-o", "o.webm"}), video(8, 8, f25, 2.0, "aac"), 50, 50, true, "libopus", 0},
      {words({"in.mov", "-o", "o.mkv", "--codec", "ffv1"}), video(8, 8, f25, 2.0, "vorbis"), 50, 50,
       true, "copy", 0},
      {words({"in.mov", "-o", "o.avi"}), video(8, 8, f25, 2.0, "aac"), 50, 50, true, "pcm_s16le",
       0},
      {words({"in.mov", "-o", "o.mkv"}), video(8, 8, f25, 2.0, "pcm_s24le"), 50, 50, true, "copy",
       0},
      // MP4 takes neither Opus nor FLAC as they are (ffmpeg calls FLAC there
      // an experiment; QuickTime plays neither): both become AAC.
      {words({"in.mov", "-o", "o.mp4"}), video(8, 8, f25, 2.0, "opus"), 50, 50, true, "aac", 0},
      {words({"in.mov", "-o", "o.m4v"}), video(8, 8, f25, 2.0, "flac"), 50, 50, true, "aac", 0},
      {words({"in.mov", "-o", "o.mov"}), video(8, 8, f25, 2.0, "flac"), 50, 50, true, "aac", 0},
      {words({"in.mov", "-o", "o.mkv"}), video(8, 8, f25, 2.0, "flac"), 50, 50, true, "copy", 0},
      {words({"in.mov", "-o", "o.webm"}), video(8, 8, f25, 2.0, "opus"), 50, 50, true, "copy", 0},
      {words({"in.mov", "-o", "o.mov", "--no-audio"}), video(8, 8, f25, 2.0, "aac"), 50, 50, false,
       "", 0},
      {words({"in.mov", "-o", "o.gif"}), video(8, 8, f25, 2.0, "aac"), 50, 50, false, "", 0},
      {words({"in.mov", "-o", "o.apng"}), video(8, 8, f25, 2.0, "aac"), 50, 50, false, "", 0},
      // Cut sound lasts as long as the frames at the render's rate, not the input's.
      {words({"in.mov", "-o", "o.mp4", "--frames", "10", "--fps", "50"}),
       video(8, 8, f25, 2.0, "aac"), 10, 10, true, "copy", 0.2},
      {words({"in.mov", "-o", "o.png"}), video(8, 8, f25, 2.0, "aac"), 1, 1, false, "", 0},
      {words({"in.mov", "-o", "o.mp4"}), video(8, 8, f25, 2.0), 50, 50, false, "", 0},
      // No length known: no limit, no total.
      {words({"in.mov", "-o", "o.mp4"}), video(8, 8, f25, 0), LLONG_MAX, 0, false, "", 0},
      // Sound longer than the picture ends with it (said below); a frame's
      // worth more is the codec's padding, left alone.
      {words({"in.mov", "-o", "o.mp4"}), longSound(f25, 3, 4), 100, 75, true, "copy", 3},
      {words({"in.mov", "-o", "o.mp4"}), longSound(f25, 5, 10800), 270000, 125, true, "copy", 5},
      {words({"in.mov", "-o", "o.mp4", "--fps", "50"}), longSound(f25, 3, 4), 200, 150, true,
       "copy", 3},
      {words({"in.mov", "-o", "o.mp4", "--frames", "10"}), longSound(f25, 3, 4), 10, 10, true,
       "copy", 0.4},
      {words({"in.mov", "-o", "o.mp4"}), longSound(f25, 2, 2.03), 51, 50, true, "copy", 0},
      // ... unless --frames gives both.
      {words({"in.mov", "-o", "o.mp4", "--frames", "7"}), video(8, 8, f25, 0), 7, 7, false, "", 0},
  };
  for (const Case& c : cases) {
    RenderPlan plan;
    std::string error;
    ASSERT_TRUE(planRender(parsed(c.args), c.input, plan, error)) << error;
    const std::string name = c.args[2] + (c.args.size() > 3 ? " " + c.args[3] : "");
    EXPECT_EQ(plan.limit, c.limit) << name;
    EXPECT_EQ(plan.planned, c.planned) << name;
    EXPECT_EQ(plan.audio.on, c.audio) << name;
    EXPECT_EQ(plan.audio.encoder, c.audioEncoder) << name;
    EXPECT_NEAR(plan.audio.seconds, c.audioSeconds, 1e-9) << name;
    const EncoderSettings& encoder = plan.encoder;
    EXPECT_EQ(encoder.audioSource, c.audio ? "in.mov" : "") << name;
    const bool cut = c.audioSeconds > 0 && !(c.args.size() > 3 && c.args[3] == "--frames");
    EXPECT_EQ(std::count_if(plan.notes.begin(), plan.notes.end(),
                            [](const std::string& note) {
                              return note.find("the sound is cut where the picture ends") !=
                                     std::string::npos;
                            }),
              cut ? 1 : 0)
        << name;
    // The decoder gives frames at the render's rate; the input frame each
    // shows is counted at the input's.
    EXPECT_EQ(plan.decoder.rate.text(), plan.fps.text()) << name;
    if (c.input.kind == MediaKind::Video) {
      EXPECT_EQ(plan.frameTimes.input.text(), c.input.video.fps.text()) << name;
    }
    EXPECT_EQ(plan.frameTimes.output.text(), plan.fps.text()) << name;
  }
  RenderPlan plan;
  std::string error;
  ASSERT_TRUE(planRender(parsed(words({"in.mov", "-o", "o.mp4"})),
                         longSound(FrameRate{30, 1}, 5, 10800), plan, error));
  EXPECT_EQ(plan.notes, std::vector<std::string>{"in.mov has 10800 s of sound and 5 s of picture; "
                                                 "the sound is cut where the picture ends"});
}

TEST(RenderPlan, ASpanCutsTheFramesTheSoundAndTheDecodersSeek) {
  struct Case {
    std::vector<std::string> args;
    long long limit; // = planned
    double start;    // the decoder's seek and the sound's
    double duration; // the decoder's cut; 0: none
    std::string audioEncoder;
    double audioSeconds;
    long long first; // the input frame the render starts with
  };
  // 2 s at 25 fps with AAC sound.
  const Case cases[] = {
      {words({"in.mov", "-o", "o.mp4", "--start", "0.4", "--duration", "1"}), 25, 0.4, 1, "aac",
       1.0, 10},
      // From the start, the sound may be copied; to the end, nothing is cut.
      {words({"in.mov", "-o", "o.mp4", "--duration", "0.4"}), 10, 0, 0.4, "copy", 0.4, 0},
      {words({"in.mov", "-o", "o.mp4", "--start", "0:01"}), 25, 1, 0, "aac", 1.0, 25},
      // A duration past the end renders what is left.
      {words({"in.mov", "-o", "o.mp4", "--start", "1", "--duration", "5", "--fps", "50"}), 50, 1, 1,
       "aac", 1.0, 25},
      {words({"in.mov", "-o", "o.mp4", "--start", "0.4", "--duration", "0.5", "--fps", "50"}), 25,
       0.4, 0.5, "aac", 0.5, 10},
      // To the end at another rate: the frames at that rate over what is
      // left (1.6 s at 24 fps: 38.4, so 38), and the sound as long as they are.
      {words({"in.mov", "-o", "o.mp4", "--start", "0.4", "--fps", "24"}), 38, 0.4, 0, "aac",
       38.0 / 24, 10},
      // --frames bounds the span, and the sound with it.
      {words({"in.mov", "-o", "o.mp4", "--start", "0.4", "--duration", "1", "--frames", "5"}), 5,
       0.4, 1, "aac", 0.2, 10},
      // A still of the frame at --start; no sound.
      {words({"in.mov", "-o", "o.png", "--start", "1.2"}), 1, 1.2, 0, "", 0, 30},
      // A start inside a frame starts with that frame, the one on screen then;
      // one on a frame's start that the decimal cannot hold exactly (1.16 *
      // 25 is a hair below 29) starts with that frame, not the one before.
      {words({"in.mov", "-o", "o.png", "--start", "1.23"}), 1, 1.2, 0, "", 0, 30},
      {words({"in.mov", "-o", "o.png", "--start", "1.16"}), 1, 1.16, 0, "", 0, 29},
      {words({"in.mov", "-o", "o.mp4", "--start", "1.99"}), 1, 1.96, 0, "aac", 0.04, 49},
      // In frames: the input's frame 30, for 10 of its frames.
      {words({"in.mov", "-o", "o.mp4", "--start", "30f", "--duration", "10f"}), 10, 1.2, 0.4, "aac",
       0.4, 30},
      {words({"in.mov", "-o", "o.mp4", "--start", "30f", "--duration", "10f", "--fps", "50"}), 20,
       1.2, 0.4, "aac", 0.4, 30},
      // A sequence OUTPUT renders the span as a video does, without sound.
      {words({"in.mov", "-o", "o_%04d.png", "--start", "1"}), 25, 1, 0, "", 0, 25},
  };
  for (const Case& c : cases) {
    RenderPlan plan;
    std::string error;
    ASSERT_TRUE(planRender(parsed(c.args), video(8, 8, FrameRate{25, 1}, 2.0, "aac"), plan, error))
        << error;
    std::string name;
    for (std::size_t i = 2; i < c.args.size(); ++i) {
      name += c.args[i] + " ";
    }
    EXPECT_EQ(plan.limit, c.limit) << name;
    EXPECT_EQ(plan.planned, c.limit) << name;
    EXPECT_NEAR(plan.decoder.fixes.start, c.start, 1e-9) << name;
    EXPECT_NEAR(plan.decoder.fixes.duration, c.duration, 1e-9) << name;
    EXPECT_EQ(plan.audio.encoder, c.audioEncoder) << name;
    EXPECT_NEAR(plan.audio.start, c.audioEncoder.empty() ? 0 : c.start, 1e-9) << name;
    EXPECT_NEAR(plan.audio.seconds, c.audioSeconds, 1e-9) << name;
    EXPECT_EQ(plan.encoder.audio.start, plan.audio.start) << name;
    EXPECT_EQ(plan.frameTimes.first, c.first) << name;
    // The decoder renders at the plan's rate, placed as the plan places.
    EXPECT_EQ(plan.decoder.rate.text(), plan.fps.text()) << name;
    EXPECT_EQ(plan.decoder.place.width, plan.place.width) << name;
  }

  // An image sequence is read from its first index at the rate it was probed at.
  InputFacts sequence = video(8, 8, FrameRate{12, 1}, 1.0);
  sequence.sequence = true;
  sequence.format = {"image2", {{"framerate", "12/1"}, {"start_number", "1001"}}, true};
  RenderPlan plan;
  std::string error;
  ASSERT_TRUE(planRender(parsed(words({"s_%04d.png", "-o", "o_%04d.tif"})), sequence, plan, error))
      << error;
  EXPECT_EQ(plan.decoder.input.demuxer, "image2");
  EXPECT_EQ(plan.decoder.input.options, sequence.format.options);
  EXPECT_TRUE(plan.output.sequence);
  EXPECT_EQ(plan.output.kind, MediaKind::Still);
  EXPECT_TRUE(plan.output.keepsAlpha);
  EXPECT_EQ(plan.limit, 12);

  // A still of a sequence read at 12 fps: --start 30f and --start 2.5 are
  // both its picture 30.
  for (const char* start : {"30f", "2.5"}) {
    InputFacts pictures = video(8, 8, FrameRate{12, 1}, 5.0);
    pictures.sequence = true;
    pictures.format = {"image2", {{"framerate", "12/1"}, {"start_number", "1"}}, true};
    ASSERT_TRUE(
        planRender(parsed(words({"s_%04d.png", "-o", "o.png", "--fps", "12", "--start", start})),
                   pictures, plan, error))
        << error;
    EXPECT_EQ(plan.frameTimes.first, 30) << start;
    EXPECT_NEAR(plan.decoder.fixes.start, 2.5, 1e-9) << start;
  }

  // What the input cannot give is a usage error of one line.
  struct Refusal {
    std::vector<std::string> args;
    InputFacts input;
    std::string message;
  };
  const Refusal refusals[] = {
      {words({"in.mov", "-o", "o.mp4", "--start", "2"}), video(8, 8, FrameRate{25, 1}, 2.0),
       "--start 2 is past the end of in.mov (0:02.000)"},
      {words({"in.png", "-o", "o.mp4", "--start", "1"}), still(8, 8),
       "--start needs a video INPUT; in.png is a still"},
      {words({"in.png", "-o", "o.mp4", "--duration", "1"}), still(8, 8),
       "--duration needs a video INPUT; in.png is a still"},
      {words({"in.mov", "-o", "o.mp4", "--duration", "0"}), video(8, 8, FrameRate{25, 1}, 2.0),
       "--duration 0 holds no frame at 25 fps"},
      {words({"in.mov", "-o", "o.mp4", "--start", "50f"}), video(8, 8, FrameRate{25, 1}, 2.0),
       "--start 50f is past the end of in.mov (0:02.000)"},
      // A start into a video of no known length leaves --animate nothing to
      // sweep over.
      {words({"in.mov", "-o", "o.mp4", "--start", "1", "--animate", "echoX=0:1"}),
       video(8, 8, FrameRate{25, 1}, 0),
       "in.mov does not tell its length; give --frames N for --animate to sweep over"},
      // A file named like a sequence is that file: a still of it has no rate.
      {words({"s_%04d.mov", "-o", "o.png", "--fps", "24"}), video(8, 8, FrameRate{25, 1}, 2.0),
       "--fps needs a video OUTPUT or an image sequence INPUT; a still of s_%04d.mov"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_FALSE(planRender(parsed(r.args), r.input, plan, error)) << r.message;
    EXPECT_EQ(error.rfind(r.message, 0), 0u)
        << "expected: " << r.message << "\n     got: " << error;
  }
}

TEST(RenderPlan, PlacementFitsFillsOrStretchesAndSaysWhich) {
  struct Case {
    std::vector<std::string> args;
    int w, h;
    Placement place;
    const char* note;
  };
  const Case cases[] = {
      {words({"in.png", "-o", "o.png", "--size", "1920x1080"}),
       512,
       512,
       {910, 512, 199, 0, 512, 512},
       "the 512x512 picture is placed whole in the 1920x1080 frame with transparent bars left and "
       "right; --fill covers the frame instead"},
      // The bars are transparent in every output that keeps alpha, black in the others.
      {words({"in.png", "-o", "o.tif", "--size", "1920x1080"}),
       512,
       512,
       {910, 512, 199, 0, 512, 512},
       "the 512x512 picture is placed whole in the 1920x1080 frame with transparent bars left and "
       "right; --fill covers the frame instead"},
      {words({"in.png", "-o", "o.webm", "--size", "1920x1080"}),
       512,
       512,
       {910, 512, 199, 0, 512, 512},
       "the 512x512 picture is placed whole in the 1920x1080 frame with transparent bars left and "
       "right; --fill covers the frame instead"},
      {words({"in.png", "-o", "o.mov", "--codec", "prores", "--size", "1080x1920"}),
       512,
       512,
       {512, 910, 0, 199, 512, 512},
       "the 512x512 picture is placed whole in the 1080x1920 frame with transparent bars above and "
       "below; --fill covers the frame instead"},
      {words({"in.png", "-o", "o.mp4", "--size", "1920x1080"}),
       512,
       512,
       {910, 512, 199, 0, 512, 512},
       "the 512x512 picture is placed whole in the 1920x1080 frame with black bars left and "
       "right; --fill covers the frame instead"},
      {words({"in.png", "-o", "o.mov", "--codec", "hap", "--size", "1920x1080"}),
       512,
       512,
       {910, 512, 199, 0, 512, 512},
       "the 512x512 picture is placed whole in the 1920x1080 frame with black bars left and "
       "right; --fill covers the frame instead"},
      {words({"in.png", "-o", "o.png", "--size", "1920x1080", "--fill"}),
       512,
       512,
       {512, 288, 0, -112, 512, 512},
       "the 512x512 picture fills the 1920x1080 frame, cut at the top and bottom (--fill)"},
      {words({"in.png", "-o", "o.png", "--size", "100x100", "--fill"}),
       300,
       200,
       {200, 200, -50, 0, 300, 200},
       "the 300x200 picture fills the 100x100 frame, cut at the left and right (--fill)"},
      {words({"in.png", "-o", "o.png", "--size", "1920x1080", "--stretch"}),
       512,
       512,
       {512, 512, 0, 0, 512, 512},
       "the 512x512 picture is stretched to the 1920x1080 frame (--stretch)"},
      {words({"in.png", "-o", "o.png", "--size", "64x64", "--fill"}),
       32,
       32,
       {32, 32, 0, 0, 32, 32},
       ""},
      // A wide picture in a square frame: the bars go above and below.
      {words({"in.png", "-o", "o.png", "--size", "512x512"}),
       512,
       256,
       {512, 512, 0, 128, 512, 256},
       "the 512x256 picture is placed whole in the 512x512 frame with transparent bars above and "
       "below; --fill covers the frame instead"},
      // No --size: the frame is the picture's own, whatever its shape.
      {words({"in.png", "-o", "o.png"}), 300, 200, {300, 200, 0, 0, 300, 200}, ""},
  };
  for (const Case& c : cases) {
    RenderPlan plan;
    std::string error;
    ASSERT_TRUE(planRender(parsed(c.args), still(c.w, c.h), plan, error)) << error;
    const Placement& p = plan.place;
    EXPECT_EQ(std::vector<int>({p.width, p.height, p.x, p.y, p.pictureWidth, p.pictureHeight}),
              std::vector<int>({c.place.width, c.place.height, c.place.x, c.place.y,
                                c.place.pictureWidth, c.place.pictureHeight}))
        << c.note;
    EXPECT_EQ(plan.notes, std::string(c.note).empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.note});
  }
  // Without --size a video's frame is its own too: nothing placed, nothing said.
  RenderPlan plan;
  std::string error;
  ASSERT_TRUE(planRender(parsed(words({"in.mov", "-o", "o.mp4"})),
                         video(300, 200, FrameRate{25, 1}, 2.0), plan, error))
      << error;
  EXPECT_EQ(plan.width, 300);
  EXPECT_EQ(plan.height, 200);
  EXPECT_FALSE(plan.place.padded());
  EXPECT_EQ(plan.place.width, 300);
  EXPECT_EQ(plan.place.height, 200);
  EXPECT_TRUE(plan.notes.empty());
}

TEST(RenderPlan, SidesArePaddedForTheCodecAndSaid) {
  struct Case {
    std::vector<std::string> args;
    const char* note;
  };
  const Case cases[] = {
      {words({"in.png", "-o", "o.mp4", "--size", "63x48"}),
       "H.264 4:2:0 needs even sides: the 63x48 frame is written as 64x48 with black at the right"},
      {words({"in.png", "-o", "o.mov", "--size", "62x47", "--codec", "hap"}),
       "HAP needs sides that are multiples of 4: the 62x47 frame is written as 64x48 with black "
       "at the right and bottom"},
      {words({"in.png", "-o", "o.mov", "--size", "64x46", "--codec", "hap-q"}),
       "HAP Q needs sides that are multiples of 4: the 64x46 frame is written as 64x48 with black "
       "at the bottom"},
  };
  for (const Case& c : cases) {
    RenderPlan plan;
    std::string error;
    Options options = parsed(c.args);
    options.framing = Framing::Stretch;
    ASSERT_TRUE(planRender(options, still(64, 64), plan, error)) << error;
    ASSERT_FALSE(plan.notes.empty()) << c.note;
    EXPECT_EQ(plan.notes.back(), c.note);
  }
  // The encoder pads the same way.
  RenderPlan plan;
  std::string error;
  ASSERT_TRUE(planRender(parsed(words({"in.png", "-o", "o.mov", "--size", "62x47", "--codec",
                                       "hap-alpha", "--stretch"})),
                         still(64, 64), plan, error));
  std::string args;
  for (const std::string& a : encoderArguments("o.mov", plan.encoder)) {
    args += a + " ";
  }
  EXPECT_NE(args.find("-vf vflip,pad=ceil(iw/4)*4:ceil(ih/4)*4 -c:v hap -format hap_alpha"),
            std::string::npos)
      << args;
}

TEST(RenderPlan, RowsComeFromDefaultsSettingsSweepsOrTracksInPictureUnits) {
  const std::uint32_t faceX = morvanta::findParamIndex("faceX");
  const std::uint32_t faceY = morvanta::findParamIndex("faceY");
  const std::uint32_t faceSize = morvanta::findParamIndex("faceSize");
  const std::uint32_t echoX = morvanta::findParamIndex("echoX");
  RenderPlan plan;
  std::string error;
  // A square picture in a 2:1 frame: the frame is twice as wide as the picture.
  ASSERT_TRUE(planRender(
      parsed(words({"in.png", "-o", "o.mp4", "--size", "200x100", "--frames", "11", "--animate",
                    "echoX=-1:1", "--set", "faceX=0.5", "--set", "faceY=0.25"})),
      still(100, 100), plan, error))
      << error;
  EXPECT_TRUE(plan.setsRow(echoX));
  EXPECT_TRUE(plan.changesPerFrame(echoX));
  EXPECT_FLOAT_EQ(plan.rowValue(echoX, 0), -1.0f);
  EXPECT_FLOAT_EQ(plan.rowValue(echoX, 10), 1.0f);
  // Face rows in the picture's units become the frame's.
  EXPECT_FLOAT_EQ(plan.rowValue(faceX, 0), 0.5f);
  EXPECT_FLOAT_EQ(plan.rowValue(faceY, 0), 0.25f);
  EXPECT_TRUE(plan.setsRow(faceSize)); // at its default, but in other units
  EXPECT_FALSE(plan.changesPerFrame(faceX));
  // A face row the command line leaves alone comes with each frame (a face
  // followed or tracked), from the first frame on; one it sets keeps its
  // value; before any face is seen, a carried row keeps its default.
  ASSERT_TRUE(planRender(parsed(words({"in.png", "-o", "o.mp4", "--size", "200x100", "--frames",
                                       "11", "--animate", "echoX=-1:1", "--set", "faceY=0.25"})),
                         still(100, 100), plan, error, FaceRowsGiven{true, -1, -1}))
      << error;
  EXPECT_TRUE(plan.changesPerFrame(faceX));
  EXPECT_TRUE(plan.changesPerFrame(faceSize));
  EXPECT_FALSE(plan.changesPerFrame(faceY));
  EXPECT_EQ(plan.rowName(faceX), "faceX");
  const face::FaceRows carried{0.2f, 0.9f, 0.3f};
  // 0.2 across the picture is 50 + 20 = 70 of the frame's 200 pixels.
  EXPECT_FLOAT_EQ(plan.rowValue(faceX, 2, carried), 0.35f);
  EXPECT_FLOAT_EQ(
      plan.rowValue(faceX, 2),
      pictureToFrame(PictureUnit::X, morvanta::PARAM_SPECS[faceX].defaultValue, plan.place));
  // Set once: faceY (in other units); set per frame: the sweep from the
  // second frame, the carried rows from the first.
  EXPECT_EQ(plan.rowsSetOnce, (std::vector<std::uint32_t>{echoX, faceY}));
  ASSERT_EQ(plan.rowsPerFrame.size(), 3u);
  EXPECT_EQ(plan.rowsPerFrame[0].row, echoX);
  EXPECT_FALSE(plan.rowsPerFrame[0].fromFirst);
  EXPECT_EQ(plan.rowsPerFrame[1].row, faceX);
  EXPECT_TRUE(plan.rowsPerFrame[1].fromFirst);
  EXPECT_EQ(plan.rowsPerFrame[2].row, faceSize);
  EXPECT_TRUE(plan.rowsPerFrame[2].fromFirst);
  // The face log gets the rows in the picture's units.
  EXPECT_FLOAT_EQ(plan.faceRowsGiven(3, carried).x, 0.2f);
  EXPECT_FLOAT_EQ(plan.faceRowsGiven(3, carried).y, 0.25f);
  EXPECT_FLOAT_EQ(plan.faceRowsGiven(3, carried).size, 0.3f);
  // A track shorter than the render says its last row holds.
  ASSERT_TRUE(planRender(
      parsed(words({"in.png", "-o", "o.mp4", "--frames", "11", "--face-track", "t.csv"})),
      still(100, 100), plan, error, FaceRowsGiven{true, 0, 9}))
      << error;
  EXPECT_NE(std::find(plan.notes.begin(), plan.notes.end(),
                      "t.csv has rows for input frames 0 to 9; the render shows frames 0 to 10: "
                      "its last row holds after frame 9"),
            plan.notes.end());

  // Filled: a square picture cut to 2:1 shows its middle half, so a face
  // size against the picture's height doubles against the frame's.
  ASSERT_TRUE(planRender(parsed(words({"in.png", "-o", "o.png", "--size", "200x100", "--fill",
                                       "--set", "faceY=0.5", "--set", "faceSize=0.2"})),
                         still(100, 100), plan, error));
  EXPECT_FLOAT_EQ(plan.rowValue(faceY, 0), 0.5f);
  EXPECT_FLOAT_EQ(plan.rowValue(faceSize, 0), 0.4f);
  // A value beyond the row's range is clamped in the picture's units before
  // it becomes the frame's: faceX 2 is the picture's right edge (1), 150 of
  // the frame's 200 pixels, and faceSize 4 its largest, 1.5.
  ASSERT_TRUE(planRender(parsed(words({"in.png", "-o", "o.png", "--size", "200x100", "--set",
                                       "faceX=2", "--set", "faceSize=4"})),
                         still(100, 100), plan, error));
  EXPECT_FLOAT_EQ(plan.rowValue(faceX, 0), 0.75f);
  EXPECT_FLOAT_EQ(plan.rowValue(faceSize, 0), 1.5f);
  // The same shape: the plugin's own units, rows it is not told of untouched.
  ASSERT_TRUE(planRender(parsed(words({"in.png", "-o", "o.png"})), still(100, 100), plan, error));
  EXPECT_FALSE(plan.setsRow(faceX));
}

TEST(RenderPlan, StraightAlphaDividesByAlphaAndBlackensTheTransparent) {
  struct Case {
    std::vector<std::uint8_t> premultiplied;
    std::vector<std::uint8_t> straight;
  };
  const Case cases[] = {
      {{32, 22, 21, 33}, {247, 170, 162, 33}}, {{104, 20, 7, 112}, {237, 46, 16, 112}},
      {{10, 20, 30, 0}, {0, 0, 0, 0}},         {{1, 2, 3, 255}, {1, 2, 3, 255}},
      {{200, 0, 0, 100}, {255, 0, 0, 100}}, // beyond what alpha allows: at most 255
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgba = c.premultiplied;
    unpremultiply(rgba);
    EXPECT_EQ(rgba, c.straight);
  }
}

} // namespace
} // namespace render
