/*
 * Feeds command lines to parseArguments and checks both sides of its contract: the Options fields
 * an accepted line fills in, and the text left in the error string by a refused one. Frame rates
 * are also parsed on their own to pin the exact fraction each becomes. The remaining tests look at
 * the help text, first for fragments it has to contain and then line by line against the codec
 * list in the tool's written guide.
 */
#include "morvanta-render/Options.h"
#include "morvanta-render/OutputFormat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace render {
namespace {

// Gives the arguments without a program name in front, so the first word is already an option or
// the INPUT.
std::vector<std::string> words(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

// One Options object goes through all these calls. Each group of checks therefore reads fields
// that the call just before it sets, and a new case should do the same, so that a value left by an
// earlier line cannot satisfy it.
TEST(Options, GoodCommandLines) {
  Options o;
  std::string error;

  ASSERT_TRUE(parseArguments(words({"in.png", "-o", "out.png"}), o, error)) << error;
  EXPECT_EQ(o.input, "in.png");
  EXPECT_EQ(o.output, "out.png");
  // Zero means no --size was given. It cannot be confused with a real size, because a zero side
  // such as 0x10 is refused.
  EXPECT_EQ(o.width, 0);
  EXPECT_TRUE(o.plugin.empty());
  // The frame count is an optional, so "not given" stays distinct from any number.
  EXPECT_FALSE(o.frames);

  // Mixes both spellings, "--name value" and "--name=value", and puts the INPUT between options:
  // neither the order nor the spelling may matter.
  ASSERT_TRUE(parseArguments(
      words({"--size", "1920x1080", "--output=out.mp4", "in.png", "--frames", "120", "--fps=29.97",
             "--plugin", "/x/Morvanta.so", "--set", "Echo Position X=0.5",
             "--animate=faceSize=0.5:0.4", "--set=echoColor=1,0,0"}),
      o, error))
      << error;
  EXPECT_EQ(o.width, 1920);
  EXPECT_EQ(o.height, 1080);
  EXPECT_EQ(o.output, "out.mp4");
  EXPECT_EQ(*o.frames, 120);
  // The rate is the decimal exactly as typed, 2997/100. It is not rounded to the nearby
  // 30000/1001.
  EXPECT_EQ(o.fps->num, 2997);
  EXPECT_EQ(o.fps->den, 100);
  EXPECT_EQ(o.plugin, "/x/Morvanta.so");
  // --set and --animate share one list in the order given, which is why the indices below follow
  // the command line: Echo Position X, then faceSize, then echoColor.
  ASSERT_EQ(o.settings.size(), 3u);
  EXPECT_EQ(o.settings[0].target.firstRow, 0u);
  EXPECT_TRUE(o.settings[1].animated);
  // The name echoColor stands for the colour as a whole, so one setting carries its three
  // components.
  EXPECT_TRUE(o.settings[2].target.wholeColor);

  ASSERT_TRUE(parseArguments(words({"--list-params"}), o, error)) << error;
  EXPECT_TRUE(o.listParams);
  ASSERT_TRUE(parseArguments(words({"--list-params", "--plugin", "p.so"}), o, error)) << error;
  // --help is accepted although no OUTPUT is given and an unknown option follows it. A user who
  // asks for help gets it however broken the rest of the line is.
  ASSERT_TRUE(parseArguments(words({"in.png", "--help", "--bogus"}), o, error));
  EXPECT_TRUE(o.help);
  // A file whose name starts with a dash, after "--".
  ASSERT_TRUE(parseArguments(words({"-o", "o.png", "--", "-in.png"}), o, error)) << error;
  // Without the "--" before it, this word would be read as an option.
  EXPECT_EQ(o.input, "-in.png");
  // A still from a video, and one-frame requests of a still.
  ASSERT_TRUE(parseArguments(words({"in.mov", "-o", "frame.JPG", "--frames", "1"}), o, error))
      << error;
  // A picture of a sequence read at a rate, chosen by its time or number.
  ASSERT_TRUE(parseArguments(
      words({"s_%04d.png", "-o", "frame.png", "--fps", "24", "--start", "30f"}), o, error))
      << error;
  // The start is kept as typed. Its meaning in seconds depends on the rate: 30f at 24 fps is 1.25
  // s.
  EXPECT_EQ(o.start, "30f");
  // The separator may be a capital X as well.
  ASSERT_TRUE(parseArguments(words({"in.png", "-o", "o.png", "--size", "7X5"}), o, error));
  EXPECT_EQ(o.width, 7);
  EXPECT_EQ(o.height, 5);
  // Each number's largest value is in range.
  ASSERT_TRUE(parseArguments(
      words({"in.png", "-o", "o.mp4", "--size", "16384x16384", "--frames", "10000000"}), o, error))
      << error;
  // The limits are inclusive. The table of bad lines holds the other side of each: 16385 for
  // either side of the size, and 10000001 frames.
  EXPECT_EQ(o.width, MAX_SIZE);
  EXPECT_EQ(o.height, MAX_SIZE);
  EXPECT_EQ(*o.frames, MAX_FRAMES);
  // Codec names in any case.
  for (const char* codec : {"H264", "ProRes", "HAP-Alpha"}) {
    // All three codecs can go in .mov, so a failure here points at the matching of the name and
    // not at the container.
    EXPECT_TRUE(parseArguments(words({"in.png", "-o", "o.mov", "--codec", codec}), o, error))
        << codec << ": " << error;
  }
  // A Windows drive is not a URL's scheme.
  ASSERT_TRUE(parseArguments(words({"C://clips/in.mp4", "-o", "o.mp4"}), o, error)) << error;
  // As with --help, the unknown option after it does not matter, and neither INPUT nor OUTPUT is
  // required.
  ASSERT_TRUE(parseArguments(words({"--version", "--bogus"}), o, error));
  EXPECT_TRUE(o.version);
  // Finding the prefix at position 0 means the text starts with it. What follows the name is left
  // open, so a new version number does not break the test.
  EXPECT_EQ(versionText().rfind("morvanta-render ", 0), 0u) << versionText();
}

// Each line must be refused, and for the stated reason. Checking only the refusal would let a line
// pass that fails for some other mistake in it.
TEST(Options, BadCommandLinesSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    // A part of the expected error, found anywhere in it. Short rows leave the rest of the wording
    // free, while long ones pin whole sentences, including the lists of formats that keep alpha,
    // so a change to those formats needs an edit here too.
    const char* message;
  };
  // Numeric rows sit on or just past a limit where there is one: 0 and 10000001 for --frames, 0
  // and 16385 for --size. Rows for an option given twice include a repeat of the same value and a
  // mix of the long and short spelling, as both count as a repeat.
  const Case cases[] = {
      {words({}), "no INPUT given"},
      {words({"in.png"}), "no OUTPUT given"},
      {words({"a.png", "b.png", "-o", "o.png"}), "more than one INPUT"},
      {words({"in.png", "-o"}), "-o needs a value"},
      {words({"in.png", "-o", "out"}), "needs an extension"},
      {words({"in.png", "-o", "o.png", "--bogus"}), "unknown option --bogus"},
      {words({"in.png", "-o", "o.png", "--bogus=1"}), "unknown option --bogus"},
      {words({"in.png", "-o", "o.png", "-x"}), "unknown option -x"},
      {words({"in.png", "-o", "o.png", "--size", "1920"}), "--size needs WIDTHxHEIGHT"},
      {words({"in.png", "-o", "o.png", "--size", "0x10"}), "--size needs WIDTHxHEIGHT"},
      {words({"in.png", "-o", "o.png", "--size", "-5x10"}), "--size needs WIDTHxHEIGHT"},
      {words({"in.png", "-o", "o.png", "--size", "16385x10"}), "--size needs WIDTHxHEIGHT"},
      {words({"in.png", "-o", "o.png", "--size", "1.5x10"}), "--size needs WIDTHxHEIGHT"},
      {words({"in.png", "-o", "o.mp4", "--frames", "-3"}), "--frames needs a whole number"},
      {words({"in.png", "-o", "o.mp4", "--frames", "0"}), "--frames needs a whole number"},
      {words({"in.png", "-o", "o.mp4", "--frames", "ten"}), "--frames needs a whole number"},
      {words({"in.png", "-o", "o.mp4", "--frames", "10000001"}), "--frames needs a whole number"},
      {words({"in.png", "-o", "o.png", "--size", "10x16385"}), "--size needs WIDTHxHEIGHT"},
      // A flag takes no value, however it is attached.
      {words({"in.mov", "-o", "o.mp4", "--no-audio=1"}), "unknown option --no-audio"},
      {words({"in.png", "-o", "o.png", "--premultiplied=yes"}), "unknown option --premultiplied"},
      {words({"in.png", "-o", "o.mp4", "--fps", "0"}), "--fps needs a positive rate"},
      {words({"in.png", "-o", "o.mp4", "--fps", "-30"}), "--fps needs a positive rate"},
      {words({"in.png", "-o", "o.mp4", "--fps", "nan"}), "--fps needs a positive rate"},
      {words({"in.png", "-o", "o.mp4", "--fps", "inf"}), "--fps needs a positive rate"},
      {words({"in.png", "-o", "o.mp4", "--fps", "30/0"}), "--fps needs a positive rate"},
      {words({"in.png", "-o", "o.mp4", "--fps", "5000"}), "--fps needs a positive rate"},
      {words({"in.png", "-o", "o.png", "--frames", "2"}), "needs a video OUTPUT"},
      {words({"in.png", "-o", "o.jpg", "--fps", "30"}), "needs a video OUTPUT"},
      {words({"in.png", "-o", "o.png", "--animate", "echoX=-1:1"}),
       "--animate echoX needs a video OUTPUT"},
      {words({"in.png", "-o", "o.png", "--set", "echoQ=1"}), "unknown parameter \"echoQ\""},
      {words({"in.png", "-o", "o.png", "--set", "echoX=inf"}), "is not a finite number"},
      {words({"--list-params", "in.png"}), "--list-params takes no INPUT"},
      {words({"--list-params", "-o", "x.png"}), "--list-params takes no INPUT or OUTPUT"},
      // A single-valued option given twice: which one was meant?
      {words({"in.png", "-o", "a.png", "-o", "b.png"}),
       "-o given twice (\"a.png\" and \"b.png\"); give it once"},
      {words({"in.png", "--output=a.png", "-o", "b.png"}), "-o given twice"},
      {words({"in.png", "-o", "o.mp4", "--size", "8x8", "--size=9x9"}), "--size given twice"},
      {words({"in.png", "-o", "o.mp4", "--frames", "2", "--frames", "2"}), "--frames given twice"},
      {words({"in.png", "-o", "o.mp4", "--fps", "30", "--fps", "25"}), "--fps given twice"},
      {words({"in.png", "-o", "o.png", "--plugin", "a.so", "--plugin", "b.so"}),
       "--plugin given twice"},
      // Flags too: the guide says every option but --set and --animate is given once.
      {words({"in.png", "-o", "o.mp4", "--fill", "--fill"}), "--fill given twice; give it once"},
      {words({"in.png", "-o", "o.mp4", "--no-audio", "--no-audio"}), "--no-audio given twice"},
      {words({"in.png", "-o", "o.mp4", "--follow-face", "--follow-face"}),
       "--follow-face given twice"},
      // A device has no extension: it is given one through a link.
      {words({"in.png", "-o", "/dev/null"}), "a device gets one through a symbolic link"},
      // Colour premultiplied by an alpha the file does not store.
      {words({"in.png", "-o", "o.mp4", "--premultiplied"}),
       "--premultiplied is for an OUTPUT that keeps alpha; H.264 stores none (.webm with --codec "
       "vp9, .mkv with --codec vp9, ffv1 or png, .mov with --codec prores, hap-alpha or png, and "
       ".apng keep it)"},
      {words({"in.png", "-o", "o.mov", "--codec", "hap", "--premultiplied"}),
       "--premultiplied is for an OUTPUT that keeps alpha; HAP stores none (--codec prores, "
       "hap-alpha, png keep it)"},
      {words({"in.png", "-o", "o.mov", "--codec", "hap-q", "--premultiplied"}),
       "HAP Q stores none"},
      {words({"in.png", "-o", "o.avi", "--premultiplied"}), ".avi stores none"},
      {words({"in.png", "-o", "o.gif", "--premultiplied"}),
       ".gif stores none (.webm with --codec vp9, .mkv with --codec vp9, ffv1 or png, .mov with "
       "--codec prores, hap-alpha or png, and .apng keep it)"},
      {words({"in.png", "-o", "o.jpg", "--premultiplied"}),
       "JPEG stores none (.png, .tif, .bmp, .webp keep it)"},
      {words({"in.mp4", "-o", "o.mp4", "--follow-face", "--face-track", "t.csv"}),
       "--follow-face and --face-track both drive the face rows; give one"},
      {words({"in.mp4", "-o", "o.mp4", "--face-model", "m.xml"}),
       "--face-model needs --follow-face"},
      {words({"in.mp4", "-o", "o.mp4", "--face-log", "a.csv", "--face-log", "b.csv"}),
       "--face-log given twice"},
      // A close misspelling is named; a word far from every option is not.
      {words({"in.png", "-o", "o.png", "--sise", "8x8"}),
       "unknown option --sise; did you mean --size?"},
      {words({"in.png", "-o", "o.png", "-size", "8x8"}),
       "unknown option -size; did you mean --size?"},
      {words({"in.mov", "-o", "o.mp4", "--no-audi"}),
       "unknown option --no-audi; did you mean --no-audio?"},
      {words({"in.mov", "-o", "o.mp4", "--premultipled"}), "did you mean --premultiplied?"},
      {words({"in.png", "-o", "o.png", "--bogus"}),
       "unknown option --bogus (see morvanta-render --help)"},
      {words({"in.png", "-o", "o.webm", "--codec", "H264"}),
       "--codec H264 (H.264) cannot go in .webm"},
      // Only files are read.
      {words({"http://cam.local/live.m3u8", "-o", "o.mp4"}),
       "not a file: http://cam.local/live.m3u8;"},
      {words({"rtmp://host/app", "-o", "o.mp4"}), "not a file: rtmp://host/app;"},
      // Times are read as times before anything runs; a still has no span.
      {words({"in.mov", "-o", "o.mp4", "--start", "1:75"}),
       "--start 1:75: seconds after a colon must be below 60"},
      {words({"in.mov", "-o", "o.mp4", "--duration", "soon"}), "--duration soon:"},
      {words({"in.mov", "-o", "o.png", "--duration", "2"}),
       "--duration 2 needs a video OUTPUT; a still is one frame (--start picks which)"},
      {words({"in.mov", "-o", "o.png", "--fps", "24"}),
       "--fps needs a video OUTPUT or an image sequence INPUT; a still has no frame rate"},
      {words({"in.mov", "-o", "o.mp4", "--start", "1.5f"}),
       "--start 1.5f: frames are counted whole (30f)"},
      // A still's name with a number in it is a sequence: frames and codecs as for one.
      {words({"in.mov", "-o", "o_%04d.png", "--codec", "h264"}),
       "--codec h264 needs a video OUTPUT; .png is a still"},
      {words({"-", "-o", "o.mp4"}),
       "INPUT \"-\" (standard input) is not read: the tool probes its INPUT and reads it more "
       "than once; save the stream to a file first"},
  };
  for (const Case& c : cases) {
    // A fresh object for each row keeps what a refused line may have half filled in away from the
    // next one.
    Options o;
    std::string error;
    EXPECT_FALSE(parseArguments(c.args, o, error)) << c.message;
    // On failure both texts are printed, since the rows have no names of their own.
    EXPECT_NE(error.find(c.message), std::string::npos)
        << "expected: " << c.message << "\n     got: " << error;
  }
}

// Rates are kept as whole numbers in lowest terms, so times computed from them need not drift.
// 23.976 is read as 23976/1000, and dividing both by 8 gives 2997/125; in the same way 60/2
// becomes 30/1.
TEST(Options, FrameRatesBecomeExactFractions) {
  struct Case {
    const char* text;
    long long num;
    long long den;
  };
  const Case cases[] = {{"30", 30, 1},    {"29.97", 2997, 100}, {"30000/1001", 30000, 1001},
                        {"60/2", 30, 1},  {"0.5", 1, 2},        {"23.976", 2997, 125},
                        {"1000", 1000, 1}};
  for (const Case& c : cases) {
    const std::optional<FrameRate> rate = parseFrameRate(c.text);
    // Stops the test here, because the lines below look inside the optional.
    ASSERT_TRUE(rate) << c.text;
    EXPECT_EQ(rate->num, c.num) << c.text;
    EXPECT_EQ(rate->den, c.den) << c.text;
  }
  // Refused are missing digits on either side of a point or slash, a zero on either side of the
  // slash, exponents, signs, trailing spaces, and anything over 1000. The last entry is just past
  // that limit, which the table above accepts.
  for (const char* bad : {"", ".", "30.", "0", "0/0", "a/b", "1e3", "30 ", "-1", "1/0", "1000.5"}) {
    EXPECT_FALSE(parseFrameRate(bad)) << bad;
  }
}

// Only fragments are pinned, so the help may be reworded around them, but the option forms and the
// exit status for a bad command line must stay in it.
TEST(Options, HelpDocumentsExitCodesAndExamples) {
  const std::string help = usageText();
  for (const char* text : {"--list-params", "--animate NAME=FROM:TO", "--set NAME=VALUE",
                           "Exit status: 0", "2 bad command line", "Examples:"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

// The render tool guide's codec list is --help's, row for row.
TEST(Options, TheGuideListsEachCodecAsHelpDoes) {
  std::ifstream readme(RENDER_TOOL_GUIDE_PATH);
  // Without this stop, a guide that cannot be opened would be reported further down as one that
  // lacks its codec list.
  ASSERT_TRUE(readme) << RENDER_TOOL_GUIDE_PATH;
  std::vector<std::string> listed;
  std::string line;
  bool inList = false;
  while (std::getline(readme, line)) {
    // On a blank line find_first_not_of returns npos, and substr would throw for it. Taking the
    // smaller of that and the line's length gives an empty text instead.
    const std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    // The heading has to match to the letter once its indent is gone. Until it is found, code
    // fences elsewhere in the guide are passed over.
    if (!inList && text == "Codecs (--codec NAME):") {
      inList = true;
    } else if (inList && text == "```") {
      // The closing fence ends the list, and nothing after it is compared.
      break;
    } else if (inList) {
      // Just two characters are cut, so any deeper indent is still compared with the help's. The
      // minimum keeps a line shorter than that from throwing.
      listed.push_back(line.substr(std::min<std::size_t>(2, line.size()))); // the list's indent
    }
  }
  // Tells a renamed or missing heading apart from a list whose rows differ.
  ASSERT_TRUE(inList) << "no \"Codecs (--codec NAME):\" block in " << RENDER_TOOL_GUIDE_PATH;
  std::vector<std::string> help;
  std::istringstream lines(codecHelp());
  while (std::getline(lines, line)) {
    help.push_back(line);
  }
  // The last codec name seen, kept for the failure message so that a difference in a continuation
  // line is reported under the codec it belongs to.
  std::string row;
  // Goes to the end of the longer list, so a row missing from either side fails as well.
  for (std::size_t i = 0; i < std::max(help.size(), listed.size()); ++i) {
    const std::string want = i < help.size() ? help[i] : "(nothing)";
    // Exactly two spaces of indent mark the first line of a codec. Its name runs from position 2
    // to the next space; for a line such as "  png  text" that space is at 5, which gives 3
    // characters.
    if (want.rfind("  ", 0) == 0 && want[2] != ' ') {
      row = want.substr(2, want.find(' ', 2) - 2);
    }
    const std::string got = i < listed.size() ? listed[i] : "(nothing)";
    // Stops at the first difference, because one added or missing row shifts all the rows after
    // it.
    ASSERT_EQ(got, want) << RENDER_TOOL_GUIDE_PATH
                         << ": the codec list differs from the table at the row of " << row;
  }
}

} // namespace
} // namespace render
