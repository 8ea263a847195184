/*
 * Finds the program to run, builds the child's environment and argument arrays, and reads a
 * child's end status for launches on POSIX systems. lookPath turns a name into an executable path;
 * environment merges the launcher's environment with the caller's entries as "KEY=value" strings,
 * and pointers turns any such string vector into the array execve takes, so that vector must stay
 * alive and unchanged while the pointers are used. reap and exitError then collect and describe
 * the ended child.
 */
#include "term/spawn_posix.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace term {

Error sysError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

namespace {

bool executable(const std::string& path) {
  struct stat st;
  // stat follows links, and only a regular file counts, so a folder with its execute bit set is
  // rejected.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The child changes to its folder before it starts the program, so a path
// found from the launcher's folder must not stay relative.
std::string absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

}  // namespace

Result<std::string> lookPath(const std::string& dir, const std::string& name) {
  if (name.empty()) return Error("no program to run");
  if (name.find('/') != std::string::npos) {
    std::string p = absolute(name[0] == '/' || dir.empty() ? name : dir + "/" + name);
    if (executable(p)) return p;
    // The file exists but is a folder, another non-regular file or lacks execute permission.
    if (::access(p.c_str(), F_OK) == 0) return Error(p + ": not an executable file");
    return Error(p + ": no such program");
  }
  const char* path = std::getenv("PATH");
  std::stringstream entries(path ? path : "");
  bool onlyHere = false;
  for (std::string d; std::getline(entries, d, ':');) {
    // An empty PATH entry stands for the current folder, as in "/bin::/usr/bin"; it becomes "." so
    // the relative check below refuses it.
    if (d.empty()) d = ".";
    std::string p = d + "/" + name;
    if (!executable(p)) continue;
    // A relative entry such as "." or "bin" only records that a match was seen, which selects the
    // more precise error below.
    if (d[0] == '/') return p;
    onlyHere = true;
  }
  if (onlyHere) return Error("\"" + name + "\" is only in a folder relative to the current one, which is not searched");
  return Error("\"" + name + "\" not found along PATH");
}

std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& set) {
  auto setLater = [&](std::string_view key, size_t from) {
    for (size_t i = from; i < set.size(); ++i)
      if (set[i].first == key) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // The key is the text before the first "=" (the whole entry when there is none); launcher
    // entries whose key the caller sets are dropped.
    if (!setLater(kv.substr(0, kv.find('=')), 0)) env.emplace_back(kv);
  }
  for (size_t i = 0; i < set.size(); ++i)
    if (!setLater(set[i].first, i + 1)) env.push_back(set[i].first + "=" + set[i].second);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

std::string exitError(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

pid_t reap(pid_t pid, int* status) {
  pid_t r;
  // Returns the pid or -1 with errno set; only an interruption by a signal retries.
  do r = ::waitpid(pid, status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace term
