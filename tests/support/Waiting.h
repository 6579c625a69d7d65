// Waits that wake on what a program does, never on a guess of how fast it
// is: a change in a folder (a file made, written, moved or removed) or the
// end of a process. Each wake re-checks a condition, until it holds or the
// time allowed runs out. Linux only (inotify, pidfd), as the tests that
// start the tool by hand are.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/types.h>
#include <vector>

namespace support {

// What may make a condition come true.
struct WakeOn {
  std::vector<std::filesystem::path> folders; // a file in one changes
  std::vector<pid_t> processes;               // one ends (need not be a child)
};

// Whether `holds` comes true within `limit`, looked at again each time
// something in `wake` happens.
bool waitUntil(const std::function<bool()>& holds, const WakeOn& wake,
               std::chrono::milliseconds limit);

// Whether process `pid` has ended within `limit`. It is not reaped.
bool waitForEnd(pid_t pid, std::chrono::milliseconds limit);

} // namespace support
