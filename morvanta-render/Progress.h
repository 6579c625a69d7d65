// Progress of a multi-frame render on stderr: a bar redrawn in place on a
// terminal, plain lines (one per tenth of the work) when stderr is a file or
// a pipe, so logs stay readable.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace render {

// "0:07", "12:34", "1:02:03"; "--:--" when unknown (negative or not finite).
std::string formatDuration(double seconds);

// The frame rate and time left shown after `done` frames in `elapsed`
// seconds; total 0 means the total is not known. A render `stopped` before
// its end says so in place of the time left.
std::string formatProgressBar(long long done, long long total, double elapsed, int barWidth = 30,
                              bool stopped = false);
std::string formatProgressLine(long long done, long long total, double elapsed,
                               bool stopped = false);

// Whether a plain line is due on going from `before` to `done` frames: when a
// tenth of the total is crossed, and on the last frame. With no known total,
// every 100 frames.
bool plainLineDue(long long before, long long done, long long total);

class ProgressReporter {
public:
  ProgressReporter(std::FILE* out, bool terminal, long long total);
  // Call after each finished frame.
  void frameDone();
  // Shows the final count: ends the bar's line on a terminal, prints the
  // last plain line when the count stopped between tenths.
  void finish();
  // Shows where a render that was stopped before its end got to, of the
  // total it had: "frame 37 of 1000, 120.0 fps, stopped".
  void stopped();
  // The total may be an estimate (a video's frame count from its duration).
  void setTotal(long long total) { total_ = total; }

private:
  using Clock = std::chrono::steady_clock;
  double elapsed() const;
  void printLine(bool stopped = false);

  std::FILE* out_;
  bool terminal_;
  long long total_;
  long long done_ = 0;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  bool drawn_ = false;
  long long printed_ = 0; // frames shown by the last plain line
  long long drawnAt_ = 0; // frames shown by the last bar
};

} // namespace render
