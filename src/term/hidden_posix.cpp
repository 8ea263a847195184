// Hidden commands: a child in a session of its own, with no terminal.
#include "term/hidden.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "term/spawn_posix.h"

namespace term {

// Resolves the program first, then spawns it with stdin and stderr on /dev/null and stdout on the
// pipe when keep, otherwise on /dev/null; the text read until end of file is returned only when
// the command exits with 0.
Result<std::string> Command::run(bool keep) {
  auto path = lookPath(dir_, name_);
  if (!path) return path.error();
  int out[2] = {-1, -1};
  // The pipe is made only when output is kept; dup2 in the child gives descriptor 1 a copy without
  // O_CLOEXEC.
  if (keep && ::pipe2(out, O_CLOEXEC) < 0) return sysError("pipe", errno);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (keep) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (!dir_.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  // The child starts with an empty mask and every catchable signal at its default, so nothing the
  // launcher blocked or ignored carries over.
  posix_spawnattr_setsigdefault(&attr, &all);
  // A session of its own: no controlling terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argStore{name_};
  argStore.insert(argStore.end(), args_.begin(), args_.end());
  std::vector<std::string> envStore = environment(env_);
  std::vector<char*> argv = pointers(argStore), envp = pointers(envStore);
  pid_t pid;
  int rc = ::posix_spawn(&pid, path->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The launcher's write end must close here, or the read loop below would never see end of file.
  if (keep) ::close(out[1]);
  if (rc != 0) {
    if (keep) ::close(out[0]);
    return sysError("starting " + *path + (dir_.empty() ? "" : " in " + dir_), rc);
  }
  // The command leads a session of its own, so its group is its pid, which
  // stays its own until it is reaped: the stop only ever signals before that.
  std::mutex reaping;
  bool reaped = false;
  // When a stop was already requested, the callback runs at once on this thread, before any
  // reading.
  std::stop_callback onStop(stop_, [&] {
    std::lock_guard lock(reaping);
    if (!reaped) ::kill(-pid, SIGKILL);
  });
  std::string text;
  if (keep) {
    char buf[4096];
    for (;;) {
      ssize_t got = ::read(out[0], buf, sizeof buf);
      // A read interrupted by a signal is retried; end of file or any other error ends the loop.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buf, static_cast<size_t>(got));
    }
    ::close(out[0]);
  }
  siginfo_t ended{};
  int w;
  // WNOWAIT waits for the exit without reaping, so the pid is still reserved while reaped is set
  // under the lock.
  do w = ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT);
  while (w < 0 && errno == EINTR);
  {
    std::lock_guard lock(reaping);
    reaped = true;
  }
  int status = 0;
  if (reap(pid, &status) < 0) return sysError("waiting for " + name_, errno);
  // A stop is reported before the status, so a killed command reads as stopped rather than as a
  // signal.
  if (stop_.stop_requested()) return Error(name_ + " was stopped");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error(exitError(status));
  return text;
}

}  // namespace term
