// The built morvanta-render interrupted (Ctrl-C, SIGTERM) at any point of a
// render, or killed: nothing partial left behind for long.
#include "morvanta-render/os/Subprocess.h"
#include "tests/morvanta-render/ToolTest.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace render {
namespace {

using namespace tool_test;

TEST_F(RenderToolTest, InterruptRemovesThePartialOutput) {
  std::string error;
  std::unique_ptr<Subprocess> child = Subprocess::start(
      {TOOL, PORTRAIT, "-o", out("long.mp4"), "--size", "32x32", "--frames", "1000000"},
      Subprocess::Stream::Null, Subprocess::Stream::Null, error);
  ASSERT_TRUE(child) << error;
  ASSERT_TRUE(partialAppears("long"));
  child->sendSignal(SIGINT);
  child->wait(error);
  EXPECT_EQ(child->exitCode(), 130) << child->errorOutput();
  EXPECT_NE(child->errorOutput().find("interrupted; " + out("long.mp4") + " not written"),
            std::string::npos)
      << child->errorOutput();
  EXPECT_TRUE(outputFiles().empty());
}

// The tool running in the background with its stderr in a file, which the
// test reads while it runs to interrupt it at a point it has shown.
class LiveTool {
public:
  LiveTool(const std::vector<std::string>& args, const fs::path& errFile,
           const std::vector<std::string>& extraEnv)
      : errFile_(errFile) {
    std::vector<std::string> argv = {TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& arg : argv) {
      argp.push_back(arg.data());
    }
    argp.push_back(nullptr);
    std::vector<std::string> env = extraEnv;
    std::vector<char*> envp;
    for (std::string& entry : env) {
      envp.push_back(entry.data());
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
      envp.push_back(*entry);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~LiveTool() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LiveTool(const LiveTool&) = delete;
  LiveTool& operator=(const LiveTool&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string err() const { return fileBytes(errFile_); }
  void signal(int number) const { ::kill(pid_, number); }
  bool running() {
    reap(WNOHANG);
    return pid_ > 0;
  }
  // The exit code (128 + the signal that ended it) once the tool ends; -1
  // when it has not ended within `limit`: it is then killed.
  int exitCode(std::chrono::seconds limit) {
    if (pid_ > 0 && support::waitForEnd(pid_, limit)) {
      reap(0);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(0);
      return -1;
    }
    return code_;
  }

private:
  void reap(int flags) {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, flags) == pid_) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
  }
  fs::path errFile_;
  pid_t pid_ = -1;
  int code_ = -1;
};

// Whether `reached` holds within two minutes, looked at again whenever
// something in `wake` happens.
bool eventually(const std::function<bool()>& reached, const support::WakeOn& wake) {
  return support::waitUntil(reached, wake, std::chrono::minutes(2));
}

// The processes still running whose command line names `text`, as "pid:
// command line", and their ids.
std::vector<std::string> processesNaming(const std::string& text,
                                         std::vector<pid_t>* ids = nullptr) {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string cmdline = fileBytes(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) {
      found.push_back(pid + ": " + cmdline);
      if (ids != nullptr) {
        ids->push_back(static_cast<pid_t>(std::stol(pid)));
      }
    }
  }
  return found;
}

TEST_F(RenderToolTest, InterruptsAtAnyPointEndTheRenderLeavingNothingBehind) {
  // Long by its number of frames, which is what the render takes; each run
  // is interrupted at a point the tool has shown, whatever its speed.
  const fs::path video = dir_ / "take.mkv";
  ASSERT_TRUE(
      ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x32:r=50", "-frames:v", "1000", video.string()}));
  const std::string output = out("long.mp4");
  const auto fileShows = [&](const std::string& tag) {
    return [this, tag] {
      for (const std::string& name : outputFiles()) {
        if (name.rfind(".long." + tag + "-", 0) == 0) {
          return true;
        }
      }
      return false;
    };
  };
  struct Point {
    std::string what;
    int signal;
    std::function<bool(const LiveTool&)> reached;
  };
  const auto says = [](const std::string& text) {
    return [text](const LiveTool& tool) { return tool.err().find(text) != std::string::npos; };
  };
  const auto partial = fileShows("partial");
  const auto check = fileShows("check");
  const std::vector<Point> points = {
      // Start-up: ffmpeg checking it can write the format, or (when that
      // came and went between two looks) OpenGL starting.
      {"start-up", SIGINT, [&](const LiveTool&) { return check() || partial(); }},
      {"OpenGL start", SIGINT, [&](const LiveTool&) { return partial(); }},
      {"the first tenth", SIGINT, says("frame 100 of 1000")},
      {"mid-render", SIGINT, says("frame 500 of 1000")},
      {"the last tenth", SIGINT, says("frame 900 of 1000")},
      // ffmpeg finishing the file (a second pass to put the index first).
      {"the last frame", SIGINT, says("frame 1000 of 1000")},
      {"before the move into place", SIGINT, says("test seam: holding before the move")},
      // Closing the terminal, and SIGTERM, as Ctrl-C.
      {"hang-up mid-render", SIGHUP, says("frame 500 of 1000")},
      {"SIGTERM mid-render", SIGTERM, says("frame 500 of 1000")},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.what);
    // The tool holds the finished file until interrupted: every point comes
    // before the move into place.
    LiveTool tool({video.string(), "-o", output, "--size", "32x32"}, dir_ / "tool.err",
                  {"MORVANTA_RENDER_TEST_HOLD_BEFORE_MOVE=1"});
    ASSERT_TRUE(tool.started());
    // The tool's messages go to a file in the scratch folder, its output
    // files to out/: either changing, or the tool ending, is a time to look.
    ASSERT_TRUE(eventually([&] { return point.reached(tool) || !tool.running(); },
                           {{dir_, dir_ / "out"}, {tool.pid()}}))
        << "waited two minutes for " << point.what << "; the tool said:\n"
        << tool.err();
    tool.signal(point.signal);
    const int code = tool.exitCode(std::chrono::seconds(60));
    ASSERT_NE(code, -1) << "still running a minute after the signal; it said:\n" << tool.err();
    EXPECT_EQ(code, 130) << tool.err();
    std::vector<std::string> said = messageLines(tool.err());
    std::erase(said, "morvanta-render: test seam: holding before the move into place");
    EXPECT_EQ(said,
              std::vector<std::string>{"morvanta-render: interrupted; " + output + " not written"})
        << tool.err();
    // A render stopped before its last frame says how far it got of all
    // of them, and promises no time left.
    std::string lastProgress;
    std::istringstream lines(tool.err());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("morvanta-render: frame ", 0) == 0) {
        lastProgress = line;
      }
    }
    if (!lastProgress.empty() && lastProgress.find("frame 1000 of 1000,") == std::string::npos) {
      EXPECT_NE(lastProgress.find(" of 1000, "), std::string::npos) << lastProgress;
      EXPECT_TRUE(lastProgress.ends_with(", stopped")) << lastProgress;
    }
    EXPECT_TRUE(outputFiles().empty());
    EXPECT_EQ(processesNaming(dir_.string()), std::vector<std::string>{});
  }
}

TEST_F(RenderToolTest, KilledRunsLeaveNoPartialFileForLong) {
  // A run killed outright leaves its partial file; the next run beside it
  // removes it, but not the file of a run still writing (this test's own id
  // stands for one), nor files of another name.
  const std::string output = out("long.mp4");
  {
    LiveTool killed({PORTRAIT, "-o", output, "--size", "32x32", "--frames", "1000000"},
                    dir_ / "killed.err", {});
    ASSERT_TRUE(killed.started());
    ASSERT_TRUE(partialAppears("long")) << "no frames written within a minute; the tool said:\n"
                                        << killed.err();
    killed.signal(SIGKILL);
    ASSERT_EQ(killed.exitCode(std::chrono::seconds(60)), 128 + SIGKILL);
  }
  // Its ffmpeg, orphaned, finishes the file on its own.
  std::vector<pid_t> orphans;
  processesNaming(dir_.string(), &orphans);
  ASSERT_TRUE(eventually([&] { return processesNaming(dir_.string()).empty(); }, {{}, orphans}))
      << "the killed run's ffmpeg did not end";
  std::string stale;
  for (const std::string& name : outputFiles()) {
    if (name.rfind(".long.partial-", 0) == 0) {
      stale = name;
    }
  }
  ASSERT_FALSE(stale.empty());
  const std::string live = ".long.partial-" + std::to_string(::getpid()) + ".mp4";
  const std::string other = stale.substr(0, stale.size() - 4) + ".mkv";
  fs::copy_file(dir_ / "out" / stale, dir_ / "out" / other);
  std::ofstream(dir_ / "out" / live) << "being written";
  const ToolRun run = runTool({PORTRAIT, "-o", output, "--size", "16x16", "--frames", "2"});
  ASSERT_EQ(run.code, 0) << run.err;
  // Compared as sets: the names hold process ids, whose order as text is
  // any (the killed run's id is below this test's once ids wrap around,
  // which a busy machine reaches quickly).
  std::vector<std::string> left = outputFiles();
  std::vector<std::string> expected = {live, other, "long.mp4"};
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

} // namespace
} // namespace render
