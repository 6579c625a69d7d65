/*
 * Turns a frame count and the time since construction into a bar or a plain line, and decides when
 * to show one. The formatting functions keep no state; the reporter holds the counts, the clock
 * and what was last shown. Frames are reported one by one, then finish or stopped closes the
 * display, using that record to avoid showing the same count twice.
 */
#include "morvanta-render/Progress.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

struct Rates {
  std::string fps;
  std::string left;
};

Rates ratesOf(long long done, long long total, double elapsed, bool stopped) {
  // Keeps both divisions below from dividing by zero. Past it, 50 of 200 frames in 10 s give 5.0
  // fps and 150 / 5 = 30 s left; an unknown total gives -1, shown as --:--.
  if (done <= 0 || elapsed <= 0.0) {
    return {"-- fps", stopped ? "stopped" : "--:-- left"};
  }
  const double fps = static_cast<double>(done) / elapsed;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f fps", fps);
  const double left = total > 0 ? static_cast<double>(std::max(0LL, total - done)) / fps : -1.0;
  return {text, stopped ? "stopped" : formatDuration(left) + " left"};
}

} // namespace

std::string formatDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0.0) {
    return "--:--";
  }
  // Rounded before it is split, so 59.6 s becomes 1:00 and not 0:60.
  const long long whole = std::llround(seconds);
  const long long h = whole / 3600;
  const long long m = whole / 60 % 60;
  const long long s = whole % 60;
  char text[32];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
  }
  return text;
}

std::string formatProgressBar(long long done, long long total, double elapsed, int barWidth,
                              bool stopped) {
  // A header's estimate may fall short: the count is never above the total.
  total = total > 0 ? std::max(total, done) : total;
  std::string bar = "[";
  // Rounds down, so the bar is full only at the total: 37 of 1000 in a bar of 30 fills 1110 / 1000
  // = 1.
  const long long filled = total > 0 ? std::min<long long>(barWidth, done * barWidth / total) : 0;
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(barWidth - filled), '.');
  bar += "] ";
  const Rates rates = ratesOf(done, total, elapsed, stopped);
  bar += std::to_string(done);
  if (total > 0) {
    bar += '/'; // (not "/" + std::to_string: GCC 12 -O3 warns falsely, -Wrestrict)
    bar += std::to_string(total);
  }
  return bar + " frames  " + rates.fps + "  " + rates.left;
}

std::string formatProgressLine(long long done, long long total, double elapsed, bool stopped) {
  total = total > 0 ? std::max(total, done) : total;
  const Rates rates = ratesOf(done, total, elapsed, stopped);
  std::string line = "frame " + std::to_string(done);
  if (total > 0) {
    line += " of " + std::to_string(total);
  }
  return line + ", " + rates.fps + ", " + rates.left;
}

bool plainLineDue(long long before, long long done, long long total) {
  if (total <= 0 || before >= total) { // unknown, or past an estimate that fell short
    return done / 100 != before / 100;
  }
  // Compares tenths before and after: from 99 to 100 of 1000 they go from 0 to 1, so a line is
  // due. Below ten frames in total, each frame crosses one.
  return done >= total || done * 10 / total != before * 10 / total;
}

ProgressReporter::ProgressReporter(std::FILE* out, bool terminal, long long total)
    : out_(out), terminal_(terminal), total_(total), start_(Clock::now()), lastDraw_(start_) {}

double ProgressReporter::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void ProgressReporter::frameDone() {
  const long long before = done_++;
  if (terminal_) {
    // Redraw at most ten times a second, and always on the last frame.
    const Clock::time_point now = Clock::now();
    // The first bar is drawn at once. A skipped redraw leaves drawnAt_ behind done_, which finish
    // makes up for.
    if (drawn_ && done_ != total_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
      return;
    }
    lastDraw_ = now;
    drawn_ = true;
    drawnAt_ = done_;
    // Returns to the line's start and erases what a longer earlier bar left behind.
    std::fprintf(out_, "\r%s\033[K", formatProgressBar(done_, total_, elapsed()).c_str());
  } else if (plainLineDue(before, done_, total_)) {
    printLine();
  }
  std::fflush(out_);
}

void ProgressReporter::printLine(bool stopped) {
  std::fprintf(out_, "morvanta-render: %s\n",
               formatProgressLine(done_, total_, elapsed(), stopped).c_str());
  printed_ = done_;
}

void ProgressReporter::stopped() {
  if (terminal_) {
    std::fprintf(out_, "\r%s\033[K\n",
                 formatProgressBar(done_, total_, elapsed(), 30, true).c_str());
    // The bar's line is ended, so a later finish adds nothing on a terminal.
    drawn_ = false;
  } else {
    printLine(true);
  }
  std::fflush(out_);
}

void ProgressReporter::finish() {
  // An estimated total (from a video's duration) gives way to the real count.
  const bool estimateWasOff = total_ != done_;
  total_ = done_;
  if (terminal_ && drawn_) {
    // Redraws a bar that throttling left behind or that showed another total.
    if (drawnAt_ != done_ || estimateWasOff) {
      std::fprintf(out_, "\r%s\033[K", formatProgressBar(done_, total_, elapsed()).c_str());
    }
    std::fputc('\n', out_);
    drawn_ = false;
  } else if (!terminal_ && (printed_ != done_ || estimateWasOff)) {
    printLine();
  }
  std::fflush(out_);
}

} // namespace render
