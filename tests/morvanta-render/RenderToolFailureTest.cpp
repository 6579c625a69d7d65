// The built morvanta-render refusing and failing as a user meets it: one line
// saying what is wrong, nothing left behind, nothing it reads touched, a good
// file never replaced by a failed one.
#include "host/Image.h"
#include "tests/morvanta-render/ToolTest.h"
#include "tests/support/ExifStills.h"
#include "tests/support/JpegFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <zlib.h>

namespace render {
namespace {

using namespace tool_test;

// Builds the broken or odd inputs first, then runs a table of command lines through the tool. Each
// row expects an exit code and a piece of the message, and the loop adds two rules for all rows:
// exactly one line on stderr and no output file. Code 2 goes with a request the tool turns down, 1
// with a file, plugin or GL context that fails it.
TEST_F(RenderToolTest, FailuresSayOneLineAndLeaveNoFile) {
  const std::string notVideo = (dir_ / "notes.mov").string();
  std::ofstream(notVideo) << "not a video\n";
  // A folder with a picture's extension, so the name alone cannot tell the tool that it is not a
  // picture.
  fs::create_directory(dir_ / "d.png");
  const std::string portrait = fileBytes(PORTRAIT);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // tool reads them. The half that is kept is the first one: the file starts like a good picture
  // and only ends too early.
  std::ofstream(dir_ / "half.png", std::ios::binary) << portrait.substr(0, portrait.size() / 2);
  std::ofstream(dir_ / "empty.tif").close();
  const std::string clip = (dir_ / "clip.mkv").string();
  // Ten frames a second for 0.5 s ends at 0:00.500, the time the message must give when --start
  // 0:02 asks for more.
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=red:s=16x16:r=10:d=0.5", clip}));
  // Numbers 1 and 3 without 2 make a hole inside the sequence, which has a message of its own,
  // apart from a pattern that matches nothing.
  fs::copy_file(PORTRAIT, dir_ / "gap_0001.png");
  fs::copy_file(PORTRAIT, dir_ / "gap_0003.png");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
    // One NAME=value pair set for this row's run only. The null default lets the other rows leave
    // it out.
    const char* env = nullptr;
  };
  const std::vector<Case> cases = {
      {{PORTRAIT, "-o", out("a.png"), "--set", "echoXX=1"},
       2,
       "morvanta-render: unknown parameter \"echoXX\"; closest: echoX, echoY"},
      {{PORTRAIT, "-o", out("a.png"), "--set", "echoX=inf"}, 2, "\"inf\" is not a finite number"},
      {{PORTRAIT, "-o", out("a.png"), "--frames", "-1"}, 2, "--frames needs a whole number"},
      {{PORTRAIT, "-o", out("a.png"), "--set", "faceSize=-"}, 2, "\"-\" is not a number"},
      {{(dir_ / "missing.png").string(), "-o", out("a.png")}, 1, "No such file or directory"},
      {{notVideo, "-o", out("a.mp4")},
       1,
       "cannot read " + notVideo + ": moov atom not found; Invalid data found"},
      {{PORTRAIT, "-o", out("a.nosuchformat")},
       1,
       "ffmpeg cannot write " + out("a.nosuchformat") +
           ": Unable to find a suitable output format"},
      {{PORTRAIT, "-o", (dir_ / "none" / "a.png").string()}, 1, "No such file or directory"},
      {{PORTRAIT, "-o", out("a.png"), "--plugin", (dir_ / "Nothing.so").string()},
       1,
       "cannot load the plugin"},
      {{PORTRAIT, "-o", out("a.png"), "--plugin", STATE_PROBE_PATH},
       1,
       "is not the Morvanta this tool was built for: it lists"},
      {{PORTRAIT, "-o", out("a.mp4"), "--frames", "2", "--plugin", REFUSING_PLUGIN_PATH},
       1,
       "morvanta-render: the plugin failed to instantiate (the plugin logged: \"Kiv Morvanta: "
       "shader compile failed\")"},
      {{PORTRAIT, "-o", out("a.png")},
       1,
       "morvanta-render: no OpenGL 4.1 context available",
       "MESA_GL_VERSION_OVERRIDE=3.3"},
      {{(dir_ / "d.png").string(), "-o", out("a.png")},
       1,
       "morvanta-render: " + (dir_ / "d.png").string() +
           " is a directory, not a picture or a video"},
      {{(dir_ / "half.png").string(), "-o", out("a.png")},
       1,
       "half.png: the file is truncated (it ends before its picture does)"},
      {{(dir_ / "empty.tif").string(), "-o", out("a.png")}, 1, "empty.tif: the file is empty"},
      {{PORTRAIT, "-o", out("a.png"), "--set", "unknownParam=1"},
       2,
       "morvanta-render: unknown parameter \"unknownParam\"; morvanta-render --list-params shows "
       "them all"},
      {{PORTRAIT, "-o", out("a.png"), "-o", out("b.png")}, 2, "-o given twice"},
      {{PORTRAIT, "-o", out("a.png"), "--sise", "8x8"},
       2,
       "morvanta-render: unknown option --sise; did you mean --size?"},
      // Only files are read, and nothing runs before that is said.
      {{"https://example.com/take.mp4", "-o", out("a.mp4")},
       2,
       "morvanta-render: not a file: https://example.com/take.mp4;"},
      {{"-", "-o", out("a.mp4")}, 2, "morvanta-render: INPUT \"-\" (standard input) is not read"},
      // What the input cannot give, said before anything is read for the
      // face rows: a usage error wins over a track file that is missing.
      {{clip, "-o", out("a.mp4"), "--start", "0:02"},
       2,
       "morvanta-render: --start 0:02 is past the end of " + clip + " (0:00.500)"},
      {{PORTRAIT, "-o", out("a.mp4"), "--start", "1", "--face-track",
        (dir_ / "missing.csv").string()},
       2,
       "morvanta-render: --start needs a video INPUT; " + PORTRAIT + " is a still"},
      {{(dir_ / "gap_%04d.png").string(), "-o", out("a.mp4")},
       2,
       "morvanta-render: gap_0002.png is missing between gap_0001.png and gap_0003.png"},
      {{(dir_ / "none_%04d.png").string(), "-o", out("a.mp4")},
       2,
       "morvanta-render: no file matches none_%04d.png in"},
      // No name could carry a number that wide, in or out.
      {{(dir_ / "wide_%0100d.png").string(), "-o", out("a.mp4")},
       2,
       "morvanta-render: %0100d in " + (dir_ / "wide_%0100d.png").string() +
           " asks for 100 digits; a picture's number has at most 18"},
      {{PORTRAIT, "-o", out("a_%0100d.png")},
       2,
       "morvanta-render: %0100d in " + out("a_%0100d.png") +
           " asks for 100 digits; a picture's number has at most 18"},
  };
  // The rows share one folder and one output name, so each must leave the folder empty for the
  // next row's check to mean anything.
  for (const Case& c : cases) {
    // putenv keeps the pointer it is given instead of copying the text. The rows use string
    // literals, which live as long as the program, so the environment never points at freed
    // memory.
    if (c.env) {
      ::putenv(const_cast<char*>(c.env));
    }
    const ToolRun run = runTool(c.args);
    // The part before '=' is the variable's name: "MESA_GL_VERSION_OVERRIDE=3.3" is cut to
    // "MESA_GL_VERSION_OVERRIDE". Without this the override would stay set for the rows that
    // follow, and they could fail for want of a GL context instead of for their own reason.
    if (c.env) {
      ::unsetenv(std::string(c.env).substr(0, std::string(c.env).find('=')).c_str());
    }
    EXPECT_EQ(run.code, c.code) << c.message << "\n" << run.err;
    // A search, not an equality: many rows give just the telling part of the message, without the
    // program's name or the end of the line.
    EXPECT_NE(run.err.find(c.message), std::string::npos)
        << "expected: " << c.message << "\n     got: " << run.err;
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
    EXPECT_TRUE(outputFiles().empty()) << c.message;
  }
}

// Gives the tool one file as both INPUT and OUTPUT, reached by the same path, a relative one,
// dots, a symbolic link or a hard link. Each run must end with code 2, and the files are compared
// with their earlier bytes once all runs are over.
TEST_F(RenderToolTest, AnOutputThatIsTheInputIsRefusedHoweverItIsSpelled) {
  const fs::path input = dir_ / "in.png";
  fs::copy_file(PORTRAIT, input);
  fs::create_symlink(input, dir_ / "link.png");
  // A hard link is an equal name for the same file, with no path to follow from one to the other.
  // Comparing resolved paths would miss it; only the identity of the file shows it.
  fs::create_hard_link(input, dir_ / "hard.png");
  const fs::path video = dir_ / "v.mkv";
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=red:s=16x16:d=0.2", "-r", "10", video.string()}));
  // Read before the first run, as the runs below are what could change them.
  const std::string before = fileBytes(input);
  const std::string videoBefore = fileBytes(video);
  struct Case {
    fs::path input;
    fs::path output;
  };
  const Case cases[] = {
      {input, input},
      {input, fs::relative(input)},
      {input, dir_ / "." / "in.png"},
      {input, dir_ / "out" / ".." / "in.png"},
      {input, dir_ / "link.png"},
      {dir_ / "link.png", input},
      {dir_ / "hard.png", input},
      {video, video},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool({c.input.string(), "-o", c.output.string()});
    EXPECT_EQ(run.code, 2) << c.output << "\n" << run.err;
    EXPECT_NE(run.err.find("is the same file as INPUT"), std::string::npos) << run.err;
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
  }
  // Equal bytes alone would not prove that the files were left alone, so the links are looked at
  // too: a new file renamed over link.png would make it a regular file, and one renamed over
  // in.png would drop the hard link count from 2 to 1.
  EXPECT_EQ(fileBytes(input), before);
  EXPECT_EQ(fileBytes(video), videoBefore);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
  EXPECT_EQ(fs::hard_link_count(input), 2u);
}

// Points --face-log and --face-track at INPUT or OUTPUT under several spellings. OUTPUT does not
// exist in these runs, since each is refused, so the clash has to be found for a file that is yet
// to be made. Two more runs give a log path that clashes with nothing but cannot be written.
TEST_F(RenderToolTest, AFaceLogOrTrackThatIsTheInputOrTheOutputIsRefusedBeforeAnythingRuns) {
  const fs::path video = dir_ / "in.mkv";
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=red:s=16x16:d=0.5", "-r", "10", video.string()}));
  const std::string before = fileBytes(video);
  const fs::path output = dir_ / "out" / "o.mp4";
  // Reaches the existing video by another name, so a log written through it would overwrite INPUT.
  fs::create_symlink(video, dir_ / "link.mkv");
  fs::create_symlink(output, dir_ / "later.mp4"); // points where OUTPUT will be
  struct Case {
    std::string option;
    fs::path path;
    // Which of the two the message must name as the file already in use.
    std::string role;
  };
  const std::vector<Case> cases = {
      {"--face-log", video, "INPUT"},
      {"--face-log", fs::relative(video), "INPUT"},
      {"--face-log", dir_ / "." / "in.mkv", "INPUT"},
      {"--face-log", dir_ / "link.mkv", "INPUT"},
      {"--face-log", output, "OUTPUT"}, // not there yet
      {"--face-log", dir_ / "out" / ".." / "out" / "o.mp4", "OUTPUT"},
      {"--face-log", dir_ / "later.mp4", "OUTPUT"},
      {"--face-track", video, "INPUT"},
      {"--face-track", dir_ / "later.mp4", "OUTPUT"},
  };
  for (const Case& c : cases) {
    // The clip has 0.5 s at 10 frames a second, thus 5 frames, the number asked for here.
    const ToolRun run = runTool(
        {video.string(), "-o", output.string(), "--frames", "5", c.option, c.path.string()});
    EXPECT_EQ(run.code, 2) << c.option << " " << c.path << "\n" << run.err;
    // The path is expected as it was typed, dots and links included, not as it resolves, so users
    // can find it in their own command.
    EXPECT_NE(run.err.find(c.option + " " + c.path.string() + " is the same file as " + c.role),
              std::string::npos)
        << run.err;
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
    // Compared after each run, so a damaged video is reported with the case that did it and does
    // not spoil the cases after it.
    EXPECT_EQ(fileBytes(video), before);
    EXPECT_TRUE(outputFiles().empty());
  }
  // A log that cannot be written is found out before the render, as OUTPUT's folder is.
  const std::string nowhere = (dir_ / "nodir" / "face.csv").string();
  // Code 1 here, against 2 above: the options do not contradict each other, but the folder for the
  // log is not there.
  ToolRun run = runTool({video.string(), "-o", output.string(), "--face-log", nowhere});
  EXPECT_EQ(run.code, 1) << run.err;
  // The whole of stderr is compared, so a progress line from a render already under way would fail
  // the test as well.
  EXPECT_EQ(run.err, "morvanta-render: cannot write the face log " + nowhere + ": directory " +
                         (dir_ / "nodir").string() + ": No such file or directory\n");
  // The folder itself is given as the log, and it exists, so the check for a missing parent folder
  // cannot catch this one.
  run = runTool({video.string(), "-o", output.string(), "--face-log", (dir_ / "out").string()});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err, "morvanta-render: --face-log " + (dir_ / "out").string() +
                         " is a directory; give a file name to write\n");
  EXPECT_TRUE(outputFiles().empty());
}

// Takes OUTPUT paths that already exist through three situations: a read-only file and a folder,
// which are refused, and symbolic links, which are written through. After each, what stood there
// is examined, not only the exit code.
TEST_F(RenderToolTest, ExistingOutputsAreWrittenThroughOrRefusedBeforeRendering) {
  // Read-only: refused, neither replaced nor given other permissions.
  const fs::path readOnly = dir_ / "ro.png";
  // Known contents, to be found again after the refused run.
  std::ofstream(readOnly) << "keep";
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ToolRun run = runTool({PORTRAIT, "-o", readOnly.string(), "--size", "16x16"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("the file is read-only"), std::string::npos) << run.err;
  EXPECT_EQ(lineCount(run.err), 1) << run.err;
  EXPECT_EQ(fileBytes(readOnly), "keep");
  // 0444 is the three read bits set above, so the tool has not made the file writable to get its
  // way.
  EXPECT_EQ(fs::status(readOnly).permissions(), fs::perms(0444));

  // A directory: refused before the first frame (no progress line).
  fs::create_directory(dir_ / "somedir.mp4");
  // Thirty frames are asked for, but the message below must be all that stderr holds.
  run = runTool(
      {PORTRAIT, "-o", (dir_ / "somedir.mp4").string(), "--size", "16x16", "--frames", "30"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err, "morvanta-render: OUTPUT " + (dir_ / "somedir.mp4").string() +
                         " is a directory; give a file name to write\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "somedir.mp4"));

  // Symbolic links: the file they point to is written, with its permissions
  // kept, and they stay links; one that points nowhere yet makes its file.
  const fs::path real = dir_ / "real.png";
  // Text that is no picture: real.png can load further down only if the render has really replaced
  // its contents.
  std::ofstream(real) << "old";
  // With the common umask of 022 a new file gets 0644, so 0640 tells a file whose permissions were
  // kept from one simply made anew.
  fs::permissions(real, fs::perms(0640));
  fs::create_symlink(real, out("link.png"));
  // The target does not exist yet; the run has to create it in dir_, outside the output folder.
  fs::create_symlink(dir_ / "made.png", out("dangling.png"));
  for (const char* link : {"link.png", "dangling.png"}) {
    run = runTool({PORTRAIT, "-o", out(link), "--size", "16x8"});
    EXPECT_EQ(run.code, 0) << link << ": " << run.err;
    EXPECT_TRUE(fs::is_symlink(out(link))) << link;
  }
  std::string error;
  // The width of 16 comes from --size 16x8 and shows that the picture landed in the link's target.
  // The error text is printed only when the check fails.
  EXPECT_EQ(host::loadImage(real.string(), error).width, 16) << error;
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
  EXPECT_EQ(host::loadImage((dir_ / "made.png").string(), error).width, 16) << error;
  EXPECT_EQ(outputFiles().size(), 2u); // the two links, nothing partial beside them
}

// Writes a still and a video to a device that is always full. Each must fail with the system's own
// reason in a single message and leave no temporary file.
TEST_F(RenderToolTest, AFullDiskSaysSo) {
  // /dev/full answers every write with ENOSPC, as a full disk does; a link
  // gives it the extension that names the format.
  for (const char* name : {"full.png", "full.mp4"}) {
    fs::create_symlink("/dev/full", out(name));
    const ToolRun run = runTool({PORTRAIT, "-o", out(name), "--size", "16x16", "--frames", "1"});
    EXPECT_EQ(run.code, 1) << run.err;
    const std::vector<std::string> lines = messageLines(run.err);
    // An ASSERT, because lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find("No space left on device"), std::string::npos) << run.err;
    // Removes the link, not the device behind it. Whatever is still in the folder afterwards was
    // left by the tool.
    fs::remove(out(name));
    EXPECT_TRUE(outputFiles().empty()) << name;
  }
}

// Forges pictures with headers that promise far more pixels than their data holds, then runs the
// tool under a memory limit. The lambdas write the files while the table is being built; the loop
// below only reads them.
TEST_F(RenderToolTest, ForgedHeadersFailBeforeAllocating) {
  // A PNG whose IHDR declares a size, with or without a little deflate data.
  const auto bigEndian = [](unsigned long value) {
    std::string bytes;
    // Most significant byte first, as PNG stores its numbers: 100000 is 0x000186A0 and gives 00 01
    // 86 A0.
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes += static_cast<char>((value >> shift) & 0xFF);
    }
    return bytes;
  };
  // A chunk is the length of its data, the type, the data and a CRC over type and data but not the
  // length. The CRC has to be right, or a reader could reject the chunk for its checksum before it
  // looks at the declared size.
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string typed = type + data;
    return bigEndian(data.size()) + typed +
           bigEndian(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                           static_cast<uInt>(typed.size())));
  };
  const auto forged = [&](const std::string& name, unsigned long side, bool data) {
    // The explicit length 5 keeps the zero bytes at the end; taken as a C string, the literal
    // would stop after two bytes. One side serves as both width and height.
    std::string file =
        std::string("\x89PNG\r\n\x1a\n") +
        chunk("IHDR", bigEndian(side) + bigEndian(side) + std::string("\x08\x06\x00\x00\x00", 5));
    if (data) {
      // The length 9 is given for the same reason: the data has zero bytes in it. No closing chunk
      // follows, so the file ends before its picture does.
      file += chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    }
    std::ofstream((dir_ / name).string(), std::ios::binary) << file;
    return (dir_ / name).string();
  };
  // A real 16 x 16 JPEG whose frame header is made to declare another size.
  const auto forgedJpeg = [&](const std::string& name, unsigned width, unsigned height) {
    const std::string path = (dir_ / name).string();
    // 768 bytes are 16 x 16 pixels of 3 channels.
    EXPECT_TRUE(support::writeJpeg(path, {16, 16, 3, false, std::vector<unsigned char>(768, 90)}));
    std::string file = fileBytes(path);
    // FF C0 starts the frame header of a baseline JPEG. Two bytes of length and one of precision
    // follow the marker, which puts the height at offsets 5 and 6 and the width at 7 and 8. A
    // height of 20000 is 0x4E20, written as 4E 20.
    const std::size_t frame = file.find("\xff\xc0");
    EXPECT_NE(frame, std::string::npos);
    file[frame + 5] = static_cast<char>(height >> 8);
    file[frame + 6] = static_cast<char>(height & 0xFF);
    file[frame + 7] = static_cast<char>(width >> 8);
    file[frame + 8] = static_cast<char>(width & 0xFF);
    std::ofstream(path, std::ios::binary) << file;
    return path;
  };
  struct Case {
    std::string input;
    std::string message;
  };
  // 100000 and 20000 break the limit on a side. 16000 stays under 16384, so those files pass that
  // check and must be caught by holding the pixel count against the data: 16000 x 16000 pixels of
  // 4 bytes would take 1,024,000,000 bytes.
  const Case cases[] = {
      {forged("huge.png", 100000, true),
       "huge.png: its header declares 100000x100000, more than the 16384 pixels a side"},
      {forged("header-only.png", 16000, false), "header-only.png: the file is truncated"},
      {forged("little.png", 16000, true), "little.png: the file is truncated"},
      // Each side is looked at, and the pixels against the data that could hold them.
      {forgedJpeg("tall.jpg", 1, 20000),
       "tall.jpg: its header declares 1x20000, more than the 16384 pixels a side"},
      {forgedJpeg("wide.jpg", 20000, 1),
       "wide.jpg: its header declares 20000x1, more than the 16384 pixels a side"},
      {forgedJpeg("big.jpg", 16000, 16000), "big.jpg: the file is truncated"},
  };
  // 400 MB of data at most: the plugin and Mesa fit; the picture the header
  // declares (1 GB and more) would not. AddressSanitizer reserves terabytes
  // of shadow memory at start-up, which no such limit allows: its builds
  // check the messages only.
#if defined(__SANITIZE_ADDRESS__)
  const std::vector<std::string> limit;
#else
  // These words go in front of the tool's command, so prlimit sets the limit and then runs the
  // tool under it.
  const std::vector<std::string> limit{"prlimit", "--data=400000000"};
#endif
  for (const Case& c : cases) {
    // An empty limit leaves the plain command, so both kinds of build share this loop.
    std::vector<std::string> command = limit;
    command.insert(command.end(), {TOOL, c.input, "-o", out("x.png")});
    const ToolRun run = runCommand(command);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
  }
  EXPECT_TRUE(outputFiles().empty());
}

// Encodes one good clip, damages a fresh copy of it for each case and expects a failure that
// counts the frames read against the 50 announced (25 a second for 2 s). A video cut short or
// garbled must not pass as a shorter or flawed render.
TEST_F(RenderToolTest, DamagedVideoFailsSayingHowManyFramesWereReadAndLeavesNoFile) {
  // 50 frames of noise, which compresses badly: half the file is half the frames.
  const std::string whole = (dir_ / "whole.mp4").string();
  // +faststart puts the index at the front of the file. The copy cut in half therefore still opens
  // and announces 50 frames; with the index at the end the cut would remove it, and the file would
  // not open at all.
  makeClip(whole, "nullsrc=s=64x48:r=25:d=2", NOISE + ",format=yuv420p",
           {"-movflags", "+faststart"});
  const std::uintmax_t size = fs::file_size(whole);
  struct Case {
    std::string name;
    std::string read; // frames read, of those the file announces
    std::function<void(const std::string&)> damage;
  };
  // The cut copy loses frames, so its count falls short. The corrupt one still yields all 50, so a
  // count alone would not give it away: the damage has to be learned from what ffmpeg reports.
  const std::vector<Case> cases = {
      {"cut.mp4", "24 of 50", [&](const std::string& path) { fs::resize_file(path, size / 2); }},
      {"corrupt.mp4", "50 of 50",
       [&](const std::string& path) {
         // Opening for both reading and writing keeps the contents; an output stream alone would
         // empty the file first.
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(static_cast<std::streamoff>(size / 2));
         // The garbage overwrites 2000 bytes from the middle on, leaving the rest of the video in
         // place.
         const std::string garbage(2000, '\xff');
         file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       }},
  };
  for (const Case& c : cases) {
    const std::string input = (dir_ / c.name).string();
    fs::copy_file(whole, input);
    c.damage(input);
    const ToolRun run = runTool({input, "-o", out("a.mp4")});
    EXPECT_EQ(run.code, 1) << run.err;
    // The damage shows only while frames are being read, when progress may already have been
    // printed. It is taken out before the lines are counted.
    const std::string said = withoutProgress(run.err);
    EXPECT_EQ(lineCount(said), 1) << said;
    EXPECT_NE(
        said.find("morvanta-render: " + input + " is damaged: ffmpeg read " + c.read + " frames: "),
        std::string::npos)
        << said;
    EXPECT_NE(said.find("; " + out("a.mp4") + " not written\n"), std::string::npos) << said;
    EXPECT_TRUE(outputFiles().empty()) << c.name;
  }
}

// Renders a good file in each container, then renders again to the same path with too little room.
// The second run must fail, keep the first run's bytes and clean up its temporary file.
TEST_F(RenderToolTest, AFailedWriteNeverReplacesAGoodFile) {
  // Noise compresses badly: the render is far larger than the limit below.
  const std::string input = (dir_ / "noise.mkv").string();
  makeClip(input, "nullsrc=s=64x48:r=25:d=1", NOISE + ",format=yuv420p");
  // Writes past the size limit fail as on a full disk (EFBIG instead of
  // SIGXFSZ, which stays ignored through prlimit's exec).
  struct sigaction ignore {};
  struct sigaction before {};
  // An ignored signal stays ignored across exec, so setting it here reaches the tool through
  // prlimit. Left at its default, SIGXFSZ would kill the tool before it could say anything.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &before);
  for (const char* name : {"good.mp4", "good.mov", "good.mkv", "good.webm"}) {
    SCOPED_TRACE(name);
    const std::string output = out(name);
    ToolRun run = runTool({input, "-o", output});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string good = fileBytes(output);
    // The same render needs about as many bytes as the good file has, so half of that is sure to
    // run out on the way.
    run = runCommand(
        {"prlimit", "--fsize=" + std::to_string(good.size() / 2), TOOL, input, "-o", output});
    EXPECT_EQ(run.code, 1) << run.err;
    const std::vector<std::string> lines = messageLines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // rfind with position 0 matches only at the start, so the message must begin with the path the
    // user gave.
    EXPECT_EQ(lines[0].rfind("morvanta-render: cannot write " + output + ": ", 0), 0u) << run.err;
    // The name of the temporary file means nothing to the user and must not show up in the
    // message.
    EXPECT_EQ(lines[0].find(".partial-"), std::string::npos) << run.err;
    // A plain comparison in EXPECT_TRUE, so a failure does not print two whole videos.
    EXPECT_TRUE(fileBytes(output) == good);
    EXPECT_EQ(outputFiles(), std::vector<std::string>{name});
    // Leaves the folder empty, so the next name's listing holds its own file alone.
    fs::remove(output);
  }
  ::sigaction(SIGXFSZ, &before, nullptr);
}

// Adds one wrong codec or quality choice at a time to a command that is otherwise the same, and
// expects code 2, one line and no file. A last run with accepted values must succeed, which shows
// that --crf and --preset are not refused as such.
TEST_F(RenderToolTest, CodecAndQualityMistakesEndBeforeRendering) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--codec", "prores"},
                                             {"--crf", "60"},
                                             {"--preset", "fastest"},
                                             {"--codec", "hap", "--crf", "20"}}) {
    std::vector<std::string> all = {PORTRAIT, "-o", out("clip.mp4"), "--frames", "2"};
    all.insert(all.end(), args.begin(), args.end());
    const ToolRun run = runTool(all);
    EXPECT_EQ(run.code, 2) << args[0];
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
    EXPECT_TRUE(outputFiles().empty()) << args[0];
  }
  const ToolRun run = runTool({PORTRAIT, "-o", out("clip.mp4"), "--size", "32x32", "--frames", "2",
                               "--crf", "30", "--preset", "ultrafast"});
  ASSERT_EQ(run.code, 0) << run.err;
}

// Every file under `dir` by its path from there: its bytes, or where a
// link points.
std::map<std::string, std::string> folderSnapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // The iterator does not go into linked folders by default, so a link to a folder is recorded as
  // a link and its contents are not listed a second time.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    // Asked first, because is_regular_file follows links and would take a link to a file for the
    // file itself.
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = fileBytes(entry.path());
    } else {
      // Folders get a fixed marker, so one that appears or vanishes changes the snapshot even when
      // it is empty.
      files[name] = "(folder)";
    }
  }
  return files;
}

// Lays out inputs with several names for the same files, then tries command lines whose OUTPUT or
// face log would overwrite, join or remove one of them. Each must be refused with an exact
// message, and a snapshot of the whole folder must come out unchanged.
TEST_F(RenderToolTest, TheInputIsNeverTouched) {
  // Twelve pictures, a video, a face track edited by hand, and other names
  // for some of them.
  fs::create_directories(dir_ / "shots");
  fs::create_directories(dir_ / "other");
  makePicture((dir_ / "shots" / "shot_0001.png").string(), "color=gray:s=16x16", "null");
  // Copies for 2 to 12 join the first picture, which makes shot_0001.png to shot_0012.png; %04d
  // turns 2 into 0002.
  for (int i = 2; i <= 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "shot_%04d.png", i);
    fs::copy_file(dir_ / "shots" / "shot_0001.png", dir_ / "shots" / name);
  }
  // A second name for shot_0002.png in another folder, so neither the name nor the folder hints
  // that an output pattern would hit it.
  fs::create_hard_link(dir_ / "shots" / "shot_0002.png", dir_ / "other" / "hard.png");
  fs::create_directory_symlink(dir_ / "shots", dir_ / "linked");
  const std::string video = (dir_ / "in.mkv").string();
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=red:s=16x16:d=0.5", "-r", "10", video}));
  const std::string track = (dir_ / "edited.csv").string();
  std::string rows = "frame,faceX,faceY,faceSize\n";
  // Rows for frames 0 to 119, far more than the 5 frames of the clip, so the track is not short of
  // rows.
  for (int frame = 0; frame < 120; ++frame) {
    rows += std::to_string(frame) + ",0.5,0.5,0.4\n";
  }
  std::ofstream(track) << rows;
  // A still named as a temporary file of out/o.png, of a process that is not
  // running: one the render would remove as left by a killed run.
  fs::copy_file(dir_ / "shots" / "shot_0001.png", dir_ / "out" / ".o.partial-2147483646.png");
  // 2147483646 is far above the highest process id Linux gives out, so no running process can own
  // the name.
  const std::string stale = (dir_ / "out" / ".o.partial-2147483646.png").string();

  const std::string shots = (dir_ / "shots").string() + "/";
  const std::string pattern = shots + "shot_%04d.png";
  struct Case {
    std::vector<std::string> args;
    std::string message; // after "morvanta-render: "
  };
  // An output pattern is held to the names it can form, not to the number of pictures asked for:
  // shot_0010.png is protected though --frames is 3. Two patterns may also meet at a file that
  // does not exist: shot_1%03d with 1 and shot_%04d with 1001 both give shot_1001.png.
  const std::vector<Case> cases = {
      {{pattern, "-o", pattern},
       "OUTPUT " + pattern + " names " + shots + "shot_0001.png, a picture of INPUT " + pattern +
           "; choose another OUTPUT"},
      {{shots + "shot_0010.png", "-o", pattern, "--frames", "3"},
       "OUTPUT " + pattern + " names INPUT " + shots + "shot_0010.png; choose another OUTPUT"},
      {{pattern, "-o", shots + "shot_0010.png"},
       "OUTPUT " + shots + "shot_0010.png is the same file as " + shots +
           "shot_0010.png, a picture of INPUT " + pattern + "; choose another OUTPUT"},
      // A picture the input's pattern names, which the render would add to it.
      {{pattern, "-o", shots + "shot_0013.png"},
       "INPUT " + pattern + " names OUTPUT " + shots + "shot_0013.png; choose another OUTPUT"},
      {{pattern, "-o", shots + "shot_1%03d.png"},
       "OUTPUT " + shots + "shot_1%03d.png names shot_1001.png, which INPUT " + pattern +
           " names too; choose another OUTPUT"},
      // However the folder is spelled, or reached.
      {{pattern, "-o", shots + "../shots/./shot_%04d.png"},
       "OUTPUT " + shots + "../shots/./shot_%04d.png names " + shots +
           "shot_0001.png, a picture of INPUT " + pattern + "; choose another OUTPUT"},
      {{pattern, "-o", (dir_ / "linked" / "shot_%04d.png").string()},
       "OUTPUT " + (dir_ / "linked" / "shot_%04d.png").string() + " names " + shots +
           "shot_0001.png, a picture of INPUT " + pattern + "; choose another OUTPUT"},
      {{(dir_ / "other" / "hard.png").string(), "-o", pattern, "--frames", "1"},
       "OUTPUT " + pattern + " names " + shots + "shot_0002.png, which is the same file as INPUT " +
           (dir_ / "other" / "hard.png").string() + "; choose another OUTPUT"},
      {{stale, "-o", out("o.png")},
       "OUTPUT " + out("o.png") + " takes for its temporary files the name of INPUT " + stale +
           "; choose another OUTPUT"},
      // The face files.
      {{video, "-o", out("o.mp4"), "--face-track", track, "--face-log", track},
       "--face-log " + track + " is the same file as --face-track " + track +
           "; choose another file"},
      {{pattern, "-o", out("o.mp4"), "--face-log", shots + "shot_0003.png"},
       "--face-log " + shots + "shot_0003.png is the same file as " + shots +
           "shot_0003.png, a picture of INPUT " + pattern + "; choose another file"},
      {{video, "-o", pattern, "--face-track", shots + "shot_0004.png"},
       "OUTPUT " + pattern + " names --face-track " + shots + "shot_0004.png; choose another file"},
  };
  // Taken once everything is in place and before the first run. It covers all of dir_, so a new
  // file such as shot_0013.png or a removed temporary name shows up as well as changed bytes.
  const std::map<std::string, std::string> before = folderSnapshot(dir_);
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.code, 2) << c.message << "\n" << run.err;
    // Equality with the full text also settles that there is one line and nothing besides it.
    EXPECT_EQ(run.err, "morvanta-render: " + c.message + "\n");
    // Checked after each run, so the command that changed something is the one named; EXPECT_TRUE
    // keeps the files' bytes out of the report.
    EXPECT_TRUE(folderSnapshot(dir_) == before) << "something changed: " << c.message;
  }
}

} // namespace
} // namespace render
