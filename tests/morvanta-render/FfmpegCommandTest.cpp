// The ffmpeg commands and answers from tables, without running ffmpeg: what
// ffprobe's answers mean, the encoder's and decoder's arguments, the
// decoder's log and where a picture of another shape is placed.
#include "morvanta-render/media/FfmpegIo.h"
#include "morvanta-render/media/OutputFormat.h"
#include "morvanta-render/media/Placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace render {
namespace {

TEST(FfmpegIo, ProbeOutputGivesSizeRateAndLength) {
  VideoInfo info;
  std::string error;
  ASSERT_TRUE(parseProbeOutput("width=640\nheight=360\nr_frame_rate=30000/1001\n"
                               "avg_frame_rate=30000/1001\nduration=2.002000\nnb_frames=60\n"
                               "duration=2.010000\n",
                               info, error))
      << error;
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 360);
  EXPECT_EQ(info.fps.num, 30000);
  EXPECT_EQ(info.fps.den, 1001);
  EXPECT_EQ(info.frameCount, 60);

  // Matroska: no frame count, no stream duration; rotated a quarter turn.
  ASSERT_TRUE(parseProbeOutput("width=640\nheight=360\nr_frame_rate=25/1\navg_frame_rate=25/1\n"
                               "duration=N/A\nnb_frames=N/A\nrotation=-90\nduration=4.000000\n",
                               info, error));
  EXPECT_EQ(info.width, 360);
  EXPECT_EQ(info.height, 640);
  EXPECT_EQ(info.frameCount, 100);

  // Video starting 23 ms after the audio: the video's own length counts.
  ASSERT_TRUE(parseProbeOutput("width=32\nheight=32\nr_frame_rate=30/1\navg_frame_rate=30/1\n"
                               "start_time=0.023000\nduration=N/A\nduration=3.023000\n"
                               "start_time=0.000000\n",
                               info, error));
  EXPECT_NEAR(info.duration, 3.0, 1e-9);
  EXPECT_EQ(info.frameCount, 90);

  // Interlacing and HDR, as ffprobe names them.
  const struct {
    const char* entries;
    const char* interlaced;
    const char* hdr;
  } looks[] = {
      {"field_order=progressive\ncolor_transfer=bt709\n", "", ""},
      {"field_order=unknown\ncolor_transfer=unknown\n", "", ""},
      {"field_order=tt\n", "top", ""},
      {"field_order=tb\n", "top", ""},
      {"field_order=bb\n", "bottom", ""},
      {"field_order=bt\n", "bottom", ""},
      {"color_transfer=smpte2084\n", "", "PQ"},
      {"color_transfer=arib-std-b67\nfield_order=tt\n", "top", "HLG"},
  };
  for (const auto& look : looks) {
    ASSERT_TRUE(parseProbeOutput(
        std::string("width=32\nheight=32\nr_frame_rate=25/1\n") + look.entries, info, error));
    EXPECT_EQ(info.interlaced, look.interlaced) << look.entries;
    EXPECT_EQ(info.hdr, look.hdr) << look.entries;
  }

  // A still read as video: no average rate, no duration.
  ASSERT_TRUE(
      parseProbeOutput("width=8\nheight=4\nr_frame_rate=25/1\navg_frame_rate=0/0\n", info, error));
  EXPECT_EQ(info.fps.num, 25);
  EXPECT_EQ(info.frameCount, 0);

  EXPECT_FALSE(parseProbeOutput("duration=3.0\n", info, error));
  EXPECT_EQ(error, "has no video stream");
  EXPECT_FALSE(parseProbeOutput("width=0\nheight=4\n", info, error));
  EXPECT_FALSE(parseProbeOutput("width=4\nheight=20000\n", info, error));
  EXPECT_EQ(error, "has a video size the tool cannot use (4x20000)");
  EXPECT_FALSE(parseProbeOutput("width=20000\nheight=4\n", info, error));

  // Transparency: a pixel format with alpha, or VP8 and VP9 carrying it
  // beside the picture, which only libvpx decodes.
  const struct {
    const char* facts;
    bool alpha;
    const char* decoder;
  } alphas[] = {
      {"codec_name=h264\npix_fmt=yuv420p\n", false, ""},
      {"codec_name=prores\npix_fmt=yuva444p10le\n", true, ""},
      {"codec_name=qtrle\npix_fmt=argb\n", true, ""},
      {"codec_name=png\npix_fmt=rgba\n", true, ""},
      {"codec_name=png\npix_fmt=rgb24\n", false, ""},
      {"codec_name=ffv1\npix_fmt=gbrap\n", true, ""},
      {"codec_name=gif\npix_fmt=pal8\n", true, ""},
      {"codec_name=vp9\npix_fmt=yuv420p\nTAG:alpha_mode=1\n", true, "libvpx-vp9"},
      {"codec_name=vp8\npix_fmt=yuv420p\nTAG:alpha_mode=1\n", true, "libvpx"},
      {"codec_name=vp9\npix_fmt=yuv420p\n", false, ""},
  };
  for (const auto& a : alphas) {
    ASSERT_TRUE(parseProbeOutput(std::string("width=8\nheight=8\nr_frame_rate=25/1\n") + a.facts,
                                 info, error))
        << error;
    EXPECT_EQ(info.alpha, a.alpha) << a.facts;
    EXPECT_EQ(info.alphaDecoder, a.decoder) << a.facts;
  }
}

// Packet times as ffprobe lists them, at 10 frames a second: where they
// restart, and how long the timeline is once joined.
TEST(FfmpegIo, PacketTimesTellRestartsAndTheJoinedLength) {
  const auto packets = [](std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) {
      text += line;
      text += "\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    bool restarts;
    double seconds;
  };
  const std::vector<Case> cases = {
      {"steady",
       packets({"dts_time=1.4", "duration_time=0.1", "dts_time=1.5", "duration_time=0.1",
                "dts_time=1.6", "duration_time=0.1"}),
       false, 0.3},
      // Two 0.2 s files joined with `cat`, each from 1.4: joined, 0.4 s.
      {"restarting", packets({"dts_time=1.4", "dts_time=1.5", "dts_time=1.4", "dts_time=1.5"}),
       true, 0.4},
      // A jump ahead past ffmpeg's 10 s is joined too; a short gap is time.
      {"leaping", packets({"dts_time=0", "dts_time=0.1", "dts_time=20", "dts_time=20.1"}), true,
       0.4},
      {"a gap", packets({"dts_time=0", "dts_time=0.1", "dts_time=2", "dts_time=2.1"}), false, 2.2},
      // B-frames at the start: the first packet has no time of its own.
      {"untimed first", packets({"dts_time=N/A", "dts_time=0", "dts_time=0.1"}), false, 0.2},
      {"no times", packets({"dts_time=N/A"}), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PacketTimeline timeline = parsePacketTimeline(c.text, 0.1);
    EXPECT_EQ(timeline.restarts, c.restarts);
    EXPECT_NEAR(timeline.seconds, c.seconds, 1e-9);
  }
}

TEST(FfmpegIo, ProbeOutputGivesTheRateThatKeepsTimingAndThePixelShape) {
  VideoInfo info;
  std::string error;
  // 25 frames 40 ms apart, then 5 shown 200 ms each: the stream's duration
  // leaves the last frame's time out, the container's counts it.
  ASSERT_TRUE(parseProbeOutput("width=64\nheight=48\nsample_aspect_ratio=2:1\n"
                               "r_frame_rate=25/1\navg_frame_rate=375/19\nduration=1.520000\n"
                               "nb_frames=30\nduration=1.840000\n",
                               info, error))
      << error;
  EXPECT_EQ(info.fps.text(), "25/1");
  EXPECT_TRUE(info.variableRate);
  EXPECT_NEAR(info.averageFps.value(), 19.74, 0.01);
  EXPECT_DOUBLE_EQ(info.duration, 1.84);
  EXPECT_EQ(info.frameCount, 46);
  EXPECT_EQ(info.sar.text(), "2/1");

  // A timestamp clock as the base rate: the average is rendered instead.
  ASSERT_TRUE(parseProbeOutput("width=64\nheight=48\nsample_aspect_ratio=0:1\n"
                               "r_frame_rate=90000/1\navg_frame_rate=30/1\nduration=2\n",
                               info, error));
  EXPECT_EQ(info.fps.text(), "30/1");
  EXPECT_FALSE(info.variableRate);
  EXPECT_TRUE(info.sar.square());

  // Up to 100:1 either way is a pixel shape; beyond, a broken header.
  const struct {
    const char* sar;
    const char* kept;
  } shapes[] = {{"100:1", "100/1"}, {"1:100", "1/100"}, {"101:1", "1/1"}, {"1:101", "1/1"}};
  for (const auto& shape : shapes) {
    ASSERT_TRUE(parseProbeOutput(std::string("width=64\nheight=48\nsample_aspect_ratio=") +
                                     shape.sar + "\nr_frame_rate=25/1\n",
                                 info, error));
    EXPECT_EQ(info.sar.text(), shape.kept) << shape.sar;
  }
}

TEST(FfmpegIo, StillsAreToldByTheirFormatNotTheirName) {
  struct Case {
    const char* probe;
    bool ok;
    bool still;
    int width;
    const char* hdr;
    const char* error;
  };
  const Case cases[] = {
      {"width=4\nheight=2\nformat_name=tiff_pipe\n", true, true, 4, "", ""},
      {"width=4\nheight=2\nformat_name=webp_pipe\n", true, true, 4, "", ""},
      {"width=4\nheight=2\nformat_name=image2\n", true, true, 4, "", ""},
      {"width=4\nheight=2\ncolor_transfer=smpte2084\nformat_name=jpegxl_pipe\n", true, true, 4,
       "PQ", ""},
      {"width=4\nheight=2\ncolor_transfer=arib-std-b67\nformat_name=image2\n", true, true, 4, "HLG",
       ""},
      {"width=4\nheight=2\ncolor_transfer=bt709\nformat_name=image2\n", true, true, 4, "", ""},
      {"width=4\nheight=2\nformat_name=gif\n", true, false, 0, "", ""},
      {"width=4\nheight=2\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\n", true, false, 0, "", ""},
      {"width=0\nheight=0\nformat_name=image2\n", false, true, 0, "",
       "not a picture ffmpeg can decode"},
      {"width=20000\nheight=2\nformat_name=bmp_pipe\n", false, true, 0, "",
       "its size 20000x2 is more than the 16384 pixels a side"},
      {"width=2\nheight=20000\nformat_name=png_pipe\n", false, true, 0, "",
       "its size 2x20000 is more than the 16384 pixels a side"},
      {"width=16384\nheight=16384\nformat_name=png_pipe\n", true, true, 16384, "", ""},
  };
  for (const Case& c : cases) {
    bool still = false;
    StillInfo info;
    std::string error;
    EXPECT_EQ(parseStillProbe(c.probe, still, info, error), c.ok) << c.probe;
    EXPECT_EQ(still, c.still) << c.probe;
    EXPECT_EQ(info.width, c.width) << c.probe;
    EXPECT_EQ(info.hdr, c.hdr) << c.probe;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.probe << error;
  }
}

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) {
    s += a + " ";
  }
  return s;
}

// The encoder's settings for a picture of that size and rate, built member by
// member: a braced table of the whole struct makes GCC 12 at -O3 warn that
// the sound's strings may be used uninitialised.
EncoderSettings settings(MediaKind kind, int width, int height, FrameRate fps, AspectRatio sar) {
  EncoderSettings out;
  out.kind = kind;
  out.width = width;
  out.height = height;
  out.fps = fps;
  out.sar = sar;
  return out;
}

TEST(FfmpegIo, EncoderArgumentsChooseAPlayableFormat) {
  struct Case {
    std::string path;
    EncoderSettings out;
    std::string filters;
    bool yuv420;
  };
  // YUV from RGB with the matrix players assume for the size, and tagged so.
  const std::string sd = ",scale=out_color_matrix=bt601:out_range=tv,setparams=colorspace="
                         "smpte170m:color_primaries=bt709:color_trc=bt709:range=tv";
  const std::string hd = ",scale=out_color_matrix=bt709:out_range=tv,setparams=colorspace="
                         "bt709:color_primaries=bt709:color_trc=bt709:range=tv";
  EncoderSettings hap = settings(MediaKind::Video, 1280, 720, FrameRate{30, 1}, {});
  hap.codec = VideoCodec::Hap;
  const std::vector<Case> cases = {
      {"o/.d.partial-1.mp4", settings(MediaKind::Video, 64, 48, FrameRate{30, 1}, {}), "vflip" + sd,
       true},
      {"hd.mp4", settings(MediaKind::Video, 1280, 720, FrameRate{30, 1}, {}), "vflip" + hd, true},
      {"hd.avi", settings(MediaKind::Video, 1280, 536, FrameRate{30, 1}, {}), "vflip" + hd, false},
      {"hd.mov", hap, "vflip", false}, // RGB in DXT blocks
      {"a.gif", settings(MediaKind::Video, 64, 48, FrameRate{30, 1}, {}), "vflip", false},
      // 4:2:0 at every size: an odd side gains a black column or row.
      {"x.mp4", settings(MediaKind::Video, 63, 48, FrameRate{30, 1}, {}),
       "vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2" + sd, true},
      {"x.mov", settings(MediaKind::Video, 64, 47, FrameRate{30, 1}, {}),
       "vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2" + sd, true},
      {"x.mkv", settings(MediaKind::Video, 64, 48, FrameRate{25, 1}, {2, 1}),
       "vflip,setsar=2/1" + sd, true},
      {"x.webm", settings(MediaKind::Video, 63, 47, FrameRate{25, 1}, {}), "vflip" + sd, false},
      {"x.jpg", settings(MediaKind::Jpeg, 63, 48, FrameRate{30, 1}, {}), "vflip", false},
  };
  for (Case c : cases) {
    // The codec as the plan resolves it from the OUTPUT's name.
    if (c.out.kind == MediaKind::Video && c.out.codec == VideoCodec::Auto) {
      c.out.codec = defaultCodecFor(c.path);
    }
    const std::vector<std::string> args = encoderArguments(c.path, c.out);
    const std::string text = joined(args);
    EXPECT_NE(text.find("-f rawvideo -pix_fmt rgba -s " + std::to_string(c.out.width) + "x" +
                        std::to_string(c.out.height) + " -r " + c.out.fps.text() +
                        " -i pipe:0 -vf " + c.filters + " "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("-pix_fmt yuv420p") != std::string::npos, c.yuv420) << text;
    // "file:": a name is never taken for a protocol ("ab:cd.mp4").
    EXPECT_EQ(args.back(), "file:" + c.path);
  }
  const std::vector<std::string> decoder = decoderArguments(
      "ab:cd.mp4", {FrameRate{25, 1}, placePicture(64, 48, 64, 48, Framing::Stretch)});
  EXPECT_NE(std::find(decoder.begin(), decoder.end(), "file:ab:cd.mp4"), decoder.end());
  // Each frame the one on screen at its time: the fps filter, after the
  // timestamps are counted from the start (in microseconds, a hair early).
  // The placement in terms of the picture's size, worked out per frame and
  // not rebuilt, so that a later picture of another size follows the same
  // rule; ffmpeg counts from the top: the odd bar row
  // (oh-ih-trunc((oh-ih)/2) = 1) is row 0, the picture below it.
  const std::string padded = joined(
      decoderArguments("a.mp4", {FrameRate{25, 1}, placePicture(64, 47, 64, 48, Framing::Fit)}));
  EXPECT_NE(padded.find("-reinit_filter 0 -i file:a.mp4"), std::string::npos) << padded;
  EXPECT_NE(
      padded.find(
          "-vf settb=1/1000000,setpts=PTS-STARTPTS-0.001000/TB,fps=fps=25/1:start_time=0:round=up,"
          "scale=64:48:force_original_aspect_ratio=decrease:eval=frame,format=rgba,"
          "pad=64:48:trunc((ow-iw)/2):oh-ih-trunc((oh-ih)/2):color=black@0:eval=frame,"
          "vflip -fps_mode cfr -r 25/1 "),
      std::string::npos)
      << padded;
  PictureFixes fill;
  fill.framing = Framing::Fill;
  fill.videoStart = 1.4;
  const std::string cropped = joined(decoderArguments(
      "a.mp4", {FrameRate{25, 1}, placePicture(64, 47, 47, 47, Framing::Fill), fill}));
  // Timestamps from the video's own first one; Fill's cut is rebuilt at a
  // change of size.
  EXPECT_NE(cropped.find("-copyts -i file:a.mp4"), std::string::npos) << cropped;
  EXPECT_NE(
      cropped.find("-vf settb=1/1000000,setpts=PTS-1.401000/TB,fps=fps=25/1:start_time=0:round=up,"
                   "scale=47:47:force_original_aspect_ratio=increase,format=rgba,crop=47:47:"
                   "iw-ow-trunc((iw-ow)/2):trunc((ih-oh)/2),vflip "),
      std::string::npos)
      << cropped;
  // At 1000 fps the hair is a tenth of a frame.
  const std::string fast = joined(
      decoderArguments("a.mp4", {FrameRate{1000, 1}, placePicture(8, 8, 8, 8, Framing::Stretch)}));
  EXPECT_NE(fast.find("setpts=PTS-STARTPTS-0.000100/TB,fps=fps=1000/1:start_time=0:round=up,"),
            std::string::npos)
      << fast;
  const std::string fixed = joined(
      decoderArguments("a.mp4", {FrameRate{25, 1}, placePicture(64, 48, 64, 48, Framing::Stretch),
                                 PictureFixes{true, true}}));
  EXPECT_NE(fixed.find("-vf settb=1/1000000,setpts=PTS-STARTPTS-0.001000/TB,bwdif=mode=send_frame,"
                       "fps=fps=25/1:start_time=0:round=up,zscale=t=linear:npl=100,"),
            std::string::npos)
      << fixed;
  EXPECT_NE(fixed.find("tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,scale=64:48:"),
            std::string::npos)
      << fixed;
  EXPECT_EQ(fixed.find("-reinit_filter"), std::string::npos) << fixed;
  // The reader and its options as the input was opened, before "-i", after the seek.
  PictureFixes late;
  late.start = 0.5;
  const std::string sequence = joined(decoderArguments(
      "s_%04d.png",
      {FrameRate{12, 1}, placePicture(64, 48, 64, 48, Framing::Stretch), late,
       InputFormat{"image2", {{"framerate", "12/1"}, {"start_number", "1001"}}, true}}));
  EXPECT_NE(sequence.find("-ss 0.500000 -f image2 -framerate 12/1 -start_number 1001 -i "
                          "file:s_%04d.png "),
            std::string::npos)
      << sequence;
  const std::string plain = joined(decoderArguments(
      "100%.tif", {FrameRate{25, 1}, placePicture(64, 48, 64, 48, Framing::Stretch), PictureFixes{},
                   InputFormat{"", {{"pattern_type", "none"}}}}));
  EXPECT_NE(plain.find(" -pattern_type none -i file:100%.tif "), std::string::npos) << plain;
  const std::vector<std::string> jpeg = encoderArguments("x.jpg", cases.back().out);
  EXPECT_NE(std::find(jpeg.begin(), jpeg.end(), "-update"), jpeg.end());

  // The quality options as each encoder takes them: libvpx reads -crf as
  // constant quality only with no bitrate target (-b:v 0), else as a cap
  // under its default bitrate.
  const struct {
    const char* path;
    VideoCodec codec;
    const char* crf;
    const char* preset;
    const char* expected;
  } quality[] = {
      {"x.webm", VideoCodec::Vp9, "30", "", "-crf 30 -b:v 0 "},
      {"x.mkv", VideoCodec::Vp9, "0", "", "-crf 0 -b:v 0 "},
      {"x.mp4", VideoCodec::H264, "18", "slow", "-crf 18 -preset slow "},
  };
  for (const auto& q : quality) {
    EncoderSettings out = settings(MediaKind::Video, 64, 48, FrameRate{25, 1}, {});
    out.codec = q.codec;
    out.crf = q.crf;
    out.preset = q.preset;
    const std::string text = joined(encoderArguments(q.path, out));
    EXPECT_NE(text.find(q.expected), std::string::npos) << text;
  }
}

// Every codec's whole ffmpeg command, pinned: a change to how a codec is
// described must not change a byte of what ffmpeg is asked to do.

TEST(FfmpegIo, EachCodecsEncoderCommandIsPinned) {
  struct Case {
    const char* path;
    VideoCodec codec;
    const char* crf;
    const char* preset;
    std::string expected; // after "ffmpeg ... -i pipe:0 "
  };
  // The conversion to BT.601 YUV at this size, its tags, and the padding to
  // each codec's side multiple.
  const std::string sd = ",scale=out_color_matrix=bt601:out_range=tv,setparams=colorspace="
                         "smpte170m:color_primaries=bt709:color_trc=bt709:range=tv";
  const std::string tags =
      "-colorspace smpte170m -color_primaries bt709 -color_trc bt709 -color_range tv ";
  const std::string pad2 = ",pad=ceil(iw/2)*2:ceil(ih/2)*2";
  const std::string pad4 = ",pad=ceil(iw/4)*4:ceil(ih/4)*4";
  const Case cases[] = {
      {"a.mp4", VideoCodec::H264, "", "",
       "-vf vflip" + pad2 + sd + " -c:v libx264 -pix_fmt yuv420p " + tags +
           "-movflags +faststart file:a.mp4 "},
      {"a.mkv", VideoCodec::H264, "20", "veryslow",
       "-vf vflip" + pad2 + sd + " -c:v libx264 -crf 20 -preset veryslow -pix_fmt yuv420p " + tags +
           "file:a.mkv "},
      {"a.webm", VideoCodec::Vp9, "", "",
       "-vf vflip" + sd + " -c:v libvpx-vp9 -pix_fmt yuva420p " + tags + "file:a.webm "},
      {"a.mkv", VideoCodec::Vp9, "33", "",
       "-vf vflip" + sd + " -c:v libvpx-vp9 -pix_fmt yuva420p -crf 33 -b:v 0 " + tags +
           "file:a.mkv "},
      {"a.mov", VideoCodec::ProRes, "", "",
       "-vf vflip" + sd + " -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le -vendor apl0 " +
           tags + "-movflags +faststart file:a.mov "},
      {"a.mov", VideoCodec::Hap, "", "",
       "-vf vflip" + pad4 + " -c:v hap -format hap -movflags +faststart file:a.mov "},
      {"a.mov", VideoCodec::HapAlpha, "", "",
       "-vf vflip" + pad4 + " -c:v hap -format hap_alpha -movflags +faststart file:a.mov "},
      {"a.mov", VideoCodec::HapQ, "", "",
       "-vf vflip" + pad4 + " -c:v hap -format hap_q -movflags +faststart file:a.mov "},
      {"a.mkv", VideoCodec::Ffv1, "", "", "-vf vflip -c:v ffv1 -level 3 -pix_fmt bgra file:a.mkv "},
      {"a.mov", VideoCodec::Png, "", "",
       "-vf vflip -c:v png -pix_fmt rgba -movflags +faststart file:a.mov "},
      {"a.mkv", VideoCodec::Png, "", "", "-vf vflip -c:v png -pix_fmt rgba file:a.mkv "},
      {"a.gif", VideoCodec::Auto, "", "", "-vf vflip file:a.gif "},
      {"a.avi", VideoCodec::Auto, "", "", "-vf vflip" + sd + " " + tags + "file:a.avi "},
  };
  const std::string head = "ffmpeg -hide_banner -nostdin -v error -y -f rawvideo -pix_fmt rgba "
                           "-s 63x47 -r 25/1 -i pipe:0 ";
  for (const Case& c : cases) {
    EncoderSettings out = settings(MediaKind::Video, 63, 47, FrameRate{25, 1}, {});
    out.codec = c.codec;
    out.crf = c.crf;
    out.preset = c.preset;
    EXPECT_EQ(joined(encoderArguments(c.path, out)), head + c.expected)
        << codecSpec(c.codec).label << " in " << c.path;
  }
}

TEST(FfmpegIo, TheDecodersLogGivesItsErrorsAsErrorLevelPrintsThemAndEachSizeOnce) {
  const DecoderLog log = parseDecoderLog(
      "[h264 @ 0x55] [verbose] Reinit context to 640x368, pix_fmt: yuv420p\n"
      "[info] Input #0, mpegts, from 'a.ts':\n"
      "[graph 0 input from stream 0:0 @ 0x56] [verbose] w:640 h:360 pixfmt:yuv420p tb:1/90000\n"
      "[mpegts @ 0x57] [warning] Packet corrupt (stream = 0, dts = 213000).\n"
      "[graph 0 input from stream 0:0 @ 0x58] [verbose] w:640 h:360 pixfmt:yuv420p tb:1/90000\n"
      "[h264 @ 0x55] [error] Invalid NAL unit size (1234 > 99).\n"
      "    Last message repeated 3 times\n"
      "[graph 0 input from stream 0:0 @ 0x59] [verbose] w:320 h:240 pixfmt:yuv420p tb:1/90000\n"
      "[error] a.ts: corrupt decoded frame in stream 0\n"
      "  and a line that continues it\n"
      "[verbose] *** dropping frame 30 from stream 0 at ts 0\n");
  EXPECT_EQ(log.errors, "[h264 @ 0x55] Invalid NAL unit size (1234 > 99).\n"
                        "a.ts: corrupt decoded frame in stream 0\n"
                        "  and a line that continues it\n");
  // A graph built again at the same size is no change of size.
  EXPECT_EQ(log.sizes, (std::vector<std::string>{"640x360", "320x240"}));
  EXPECT_EQ(parseDecoderLog("").errors, "");
}

TEST(FfmpegIo, APictureOfAnotherShapeIsPlacedWholeAndCentred) {
  struct Case {
    int w, h, outW, outH;
    bool stretch;
    Placement expected;
  };
  const std::vector<Case> cases = {
      {512, 512, 1920, 1080, false, {910, 512, 199, 0, 512, 512}},
      {1920, 1080, 512, 512, false, {1920, 1920, 0, 420, 1920, 1080}},
      {641, 481, 641, 481, false, {641, 481, 0, 0, 641, 481}},
      {320, 240, 640, 480, false, {320, 240, 0, 0, 320, 240}}, // the same shape
      {512, 512, 1920, 1080, true, {512, 512, 0, 0, 512, 512}},
      // Rounded to the nearest pixel: 166.7 columns make 167.
      {100, 100, 1000, 600, false, {167, 100, 33, 0, 100, 100}},
      // One bar row: it goes above the picture, which sits at the bottom.
      {64, 47, 64, 48, false, {64, 48, 0, 0, 64, 47}},
  };
  for (const Case& c : cases) {
    const Placement p =
        placePicture(c.w, c.h, c.outW, c.outH, c.stretch ? Framing::Stretch : Framing::Fit);
    EXPECT_EQ(std::vector<int>({p.width, p.height, p.x, p.y, p.pictureWidth, p.pictureHeight}),
              std::vector<int>({c.expected.width, c.expected.height, c.expected.x, c.expected.y,
                                c.expected.pictureWidth, c.expected.pictureHeight}))
        << c.w << "x" << c.h << " in " << c.outW << "x" << c.outH;
    EXPECT_EQ(p.padded(), c.expected.padded());
  }
}

} // namespace
} // namespace render
