#include "tests/support/Waiting.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace support {

namespace {

// A descriptor that becomes readable when the process ends; -1 when it has
// ended already (or cannot be watched, which waitUntil then checks by the
// condition alone).
int processHandle(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

class Descriptors {
public:
  ~Descriptors() {
    for (const pollfd& entry : fds_) {
      if (entry.fd >= 0) {
        ::close(entry.fd);
      }
    }
  }
  void add(int fd) {
    if (fd >= 0) {
      fds_.push_back(pollfd{fd, POLLIN, 0});
    }
  }
  std::vector<pollfd>& all() { return fds_; }

private:
  std::vector<pollfd> fds_;
};

} // namespace

bool waitUntil(const std::function<bool()>& holds, const WakeOn& wake,
               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Watches first, then the first look: nothing that happens in between
  // is missed.
  Descriptors fds;
  const int changes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (changes >= 0) {
    for (const std::filesystem::path& folder : wake.folders) {
      ::inotify_add_watch(changes, folder.c_str(),
                          IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                              IN_DELETE | IN_ATTRIB);
    }
    fds.add(changes);
  }
  for (const pid_t pid : wake.processes) {
    fds.add(processHandle(pid));
  }
  for (;;) {
    if (holds()) {
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return holds();
    }
    std::vector<pollfd>& all = fds.all();
    if (::poll(all.data(), all.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return holds();
    }
    for (pollfd& entry : all) {
      if (entry.revents == 0) {
        continue;
      }
      if (entry.fd == changes) {
        char events[4096];
        while (::read(changes, events, sizeof events) > 0) {
        }
      } else {
        // An ended process stays readable: it is not waited on again (poll
        // passes over a negative descriptor).
        ::close(entry.fd);
        entry.fd = -1;
      }
    }
  }
}

bool waitForEnd(pid_t pid, std::chrono::milliseconds limit) {
  const int handle = processHandle(pid);
  if (handle < 0) {
    return errno == ESRCH; // gone already
  }
  pollfd entry{handle, POLLIN, 0};
  int ready = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
  } while (ready < 0 && errno == EINTR);
  ::close(handle);
  return ready > 0;
}

} // namespace support
