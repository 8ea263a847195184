#include "shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stop_token>

#include "paths.h"
#include "term/hidden.h"

extern char** environ;

namespace kestrune {

Status shellOpen(const std::string& path, const std::string& dir) {
  term::Command cmd("xdg-open", {path});
  if (!dir.empty()) cmd.Dir(dir);
  return cmd.Run();
}

Result<std::function<void(std::stop_token)>> startScript(const std::string& path) {
  // /bin/sh starts even when the script is gone; say so instead of failing unseen.
  if (::access(path.c_str(), R_OK) != 0) return Error(path + ": " + std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string dir = dirOf(path);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::string sh = "/bin/sh";
  // The script's own path must still name it after the change of folder.
  std::error_code ec;
  std::string arg = std::filesystem::absolute(path, ec).string();
  if (ec) arg = path;
  char* argv[] = {sh.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, sh.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Error("starting /bin/sh in " + dir + ": " + std::strerror(rc));
  return std::function<void(std::stop_token)>([pid](std::stop_token stop) {
    // Looked at a few times a second: the launcher may close long before the
    // game does, and must not wait for it.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    int status = 0;
    while (!stop.stop_requested()) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) return;
      cv.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
    }
  });
}

}  // namespace kestrune
