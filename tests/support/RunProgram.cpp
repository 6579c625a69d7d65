/*
 * Starts a child process with posix_spawnp and gathers what it writes through two pipes, one for
 * each output stream. The parent gives up its write ends right after the spawn, polls both read
 * ends until they are done, and only then reaps the child and turns its wait status into an exit
 * code. A failure before the child runs comes back as a result with `started` still false and the
 * reason in `err`.
 */
#include "tests/support/RunProgram.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace support {

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ProgramRun run;
  int out[2];
  int err[2];
  if (pipe(out) != 0) {
    run.err = "cannot make a pipe";
    return run;
  }
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    run.err = "cannot make a pipe";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // File actions run in the order they were added, so these closes follow the dup2 calls and leave
  // the child holding the pipes through 1 and 2 alone.
  for (int fd : {out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  // Holds pointers, not copies: the strings belong to `environ` and `env`, which both outlive the
  // spawn call.
  std::vector<char*> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    environment.push_back(*e);
  }
  for (const std::string& e : env) {
    environment.push_back(const_cast<char*>(e.c_str()));
  }
  environment.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // A read reports end of file only once no write end is open, so keeping these would make the
  // loop below wait forever.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    run.err = "cannot start " + argv[0] + ": " + std::strerror(spawned);
    return run;
  }
  run.started = true;
  // Both pipes are read as they fill: a program that writes much to one
  // while the other is read would otherwise block on it.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[k]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[k].fd);
        // poll passes over a negative descriptor, and the clean-up after the loop uses the same
        // mark to avoid closing it twice.
        fds[k].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) {
      close(fd.fd);
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

} // namespace support
