// Console children on a pseudo terminal, and hidden commands.
//
// A child runs in a session of its own with the terminal as its controlling
// terminal. Its tree is everything that descends from it, stays in its
// session or carries its tree mark in the environment (a daemon that forked
// twice has lost its parent but kept the mark); Kill stops all of that first
// and then kills it, so nothing can fork away in between. If the launcher
// dies, the child gets the parent-death signal and the terminal hangs up.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "term/term.h"

extern char** environ;

namespace term {

namespace {

constexpr unsigned short columns = 250, rows = 50;

// What a child may still print after it ended before the stream ends anyway:
// a process it left behind could otherwise keep the stream going for ever.
constexpr size_t afterEndLimit = 1 << 20;

Error sysError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

bool executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The child changes to its folder before it starts the program, so a path
// found from the launcher's folder must not stay relative.
std::string absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

// A name with a separator is taken from dir; a bare name only along PATH,
// never from the current folder (a program planted there must not run).
Result<std::string> lookPath(const std::string& dir, const std::string& name) {
  if (name.empty()) return Error("no program to run");
  if (name.find('/') != std::string::npos) {
    std::string p = absolute(name[0] == '/' || dir.empty() ? name : dir + "/" + name);
    if (executable(p)) return p;
    if (::access(p.c_str(), F_OK) == 0) return Error(p + ": not an executable file");
    return Error(p + ": no such program");
  }
  const char* path = std::getenv("PATH");
  std::stringstream entries(path ? path : "");
  bool onlyHere = false;
  for (std::string d; std::getline(entries, d, ':');) {
    if (d.empty()) d = ".";
    std::string p = d + "/" + name;
    if (!executable(p)) continue;
    if (d[0] == '/') return p;
    onlyHere = true;
  }
  if (onlyHere) return Error("\"" + name + "\" is only in a folder relative to the current one, which is not searched");
  return Error("\"" + name + "\" not found along PATH");
}

// The launcher's environment with the given entries set; of two settings of
// one key the later wins, as getenv would otherwise see the first.
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& set) {
  auto setLater = [&](std::string_view key, size_t from) {
    for (size_t i = from; i < set.size(); ++i)
      if (set[i].first == key) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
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

int64_t exitCode(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

pid_t reap(pid_t pid, int* status) {
  pid_t r;
  do r = ::waitpid(pid, status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

// Everything the child needs, made before the fork: after it, only calls
// that are safe in a copy of a threaded process may run.
struct Spawn {
  std::string path, dir, terminal;
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
};

enum Step : int { stepSession = 1, stepTerminal, stepFolder, stepExec };

[[noreturn]] void childSide(const Spawn& s, int report, pid_t parent) {
  auto fail = [report](int step) {
    int e[2] = {step, errno};
    (void)!::write(report, e, sizeof e);
    ::_exit(127);
  };
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
#ifdef SYS_close_range
  // Descriptors another library opened without close-on-exec stay behind.
  ::syscall(SYS_close_range, 3u, ~0u, 1u << 2 /* CLOSE_RANGE_CLOEXEC */);
#endif
#else
  (void)parent;
#endif
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

  if (::setsid() < 0) fail(stepSession);
  int t = ::open(s.terminal.c_str(), O_RDWR);
  if (t < 0) fail(stepTerminal);
  ::ioctl(t, TIOCSCTTY, 0);
  ::dup2(t, 0);
  ::dup2(t, 1);
  ::dup2(t, 2);
  if (t > 2) ::close(t);
  if (!s.dir.empty() && ::chdir(s.dir.c_str()) < 0) fail(stepFolder);
  ::execve(s.path.c_str(), s.argv.data(), s.envp.data());
  fail(stepExec);
  ::_exit(127);
}

Error stepError(const Spawn& s, int step, int err) {
  switch (step) {
    case stepSession:
      return sysError("new session", err);
    case stepTerminal:
      return sysError("opening " + s.terminal, err);
    case stepFolder:
      return sysError("working folder " + s.dir, err);
    default:
      return sysError(s.path, err);
  }
}

// Shared by Kill and the end-of-process task of one child.
struct Child {
  std::mutex mu;
  bool ended = false;  // the child has ended; it may be reaped
  pid_t pid = -1;
  std::string mark;  // its tree mark, "KESTRUNE_TREE=..."
};

struct ProcEntry {
  pid_t pid, ppid, sid;
  char state;
};

std::vector<ProcEntry> processes() {
  std::vector<ProcEntry> all;
  DIR* d = ::opendir("/proc");
  if (!d) return all;
  while (dirent* e = ::readdir(d)) {
    char* end;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    // The command name may hold anything, so read from its closing parenthesis.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    long ppid, pgrp, sid;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &sid) != 4) continue;
    all.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(ppid), static_cast<pid_t>(sid), state});
  }
  ::closedir(d);
  return all;
}

enum class Marked { no, yes, unsure };

Marked carries(const ProcEntry& p, const std::string& mark) {
  // Zombies and kernel threads have no environment.
  if (p.state == 'Z' || p.pid == 2 || p.ppid == 2) return Marked::no;
  struct stat st;
  std::string dir = "/proc/" + std::to_string(p.pid);
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return Marked::no;
  std::ifstream f(dir + "/environ", std::ios::binary);
  bool any = false;
  for (std::string entry; std::getline(f, entry, '\0');) {
    if (entry == mark) return Marked::yes;
    any = true;
  }
  // In the middle of an exec the environment reads empty for a moment.
  return any ? Marked::no : Marked::unsure;
}

// Stops the tree, round after round until a round finds no one new, then
// kills it: a stopped process cannot start another one meanwhile.
void stopTree(pid_t root, const std::string& mark) {
  const pid_t self = ::getpid();
  std::set<pid_t> stopped;
  int unsureRounds = 0;
  for (int round = 0; round < 100; ++round) {
    std::vector<ProcEntry> all = processes();
    std::multimap<pid_t, pid_t> kids;
    for (const ProcEntry& p : all) kids.emplace(p.ppid, p.pid);
    std::vector<pid_t> todo{root};
    bool unsure = false;
    for (const ProcEntry& p : all) {
      if (p.pid == root) continue;
      Marked m = p.sid == root ? Marked::yes : carries(p, mark);
      if (m == Marked::yes) todo.push_back(p.pid);
      unsure = unsure || m == Marked::unsure;
    }
    std::set<pid_t> tree;
    while (!todo.empty()) {
      pid_t p = todo.back();
      todo.pop_back();
      if (p <= 1 || p == self || !tree.insert(p).second) continue;
      for (auto [k, end] = kids.equal_range(p); k != end; ++k) todo.push_back(k->second);
    }
    bool fresh = false;
    for (pid_t p : tree) {
      if (stopped.insert(p).second) {
        ::kill(p, SIGSTOP);
        fresh = true;
      }
    }
    // A process started with an empty environment reads as unsure for ever,
    // so only a few rounds wait for an exec to finish.
    if (!fresh && (!unsure || ++unsureRounds > 5)) break;
    if (unsure) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Without /proc the process group is what is left to reach.
  ::kill(-root, SIGKILL);
  for (pid_t p : stopped) ::kill(p, SIGKILL);
}

std::string newMark() {
  std::random_device rd;
  char buf[64];
  std::snprintf(buf, sizeof buf, "KESTRUNE_TREE=%d-%08x%08x", static_cast<int>(::getpid()), rd(), rd());
  return buf;
}

class PtyProc final : public Proc {
public:
  PtyProc(int terminal, int ended, std::shared_ptr<Child> child, std::shared_future<int64_t> done)
      : terminal_(terminal), ended_(ended), child_(std::move(child)), done_(std::move(done)) {}
  ~PtyProc() override { closeStreams(); }

  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      if (terminal_ < 0) return Error("console output read after the console was closed");
      if (eof_ || n == 0) return size_t{0};
      if (!draining_) {
        pollfd p[2] = {{terminal_, POLLIN, 0}, {ended_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return sysError("waiting for console output", errno);
        }
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
          // The child has ended: take what is left, then end the stream
          // even when a process it started still holds the terminal.
          draining_ = true;
          ::fcntl(terminal_, F_SETFL, ::fcntl(terminal_, F_GETFL) | O_NONBLOCK);
          continue;
        }
      }
      ssize_t got = ::read(terminal_, buf, n);
      if (got > 0) {
        if (draining_ && (afterEnd_ += static_cast<size_t>(got)) > afterEndLimit) eof_ = true;
        return static_cast<size_t>(got);
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN && !draining_) continue;
      // EIO: every holder of the terminal has closed it.
      if (got == 0 || errno == EIO || errno == EAGAIN) {
        eof_ = true;
        return size_t{0};
      }
      return sysError("reading console output", errno);
    }
  }

  Result<size_t> Write(const char* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      if (terminal_ < 0) return Error("console input written after the console was closed");
      ssize_t w = ::write(terminal_, buf + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EAGAIN) {
        pollfd p{terminal_, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      if (w < 0) return sysError("writing console input", errno);
      done += static_cast<size_t>(w);
    }
    return done;
  }

  void Kill() override {
    std::lock_guard<std::mutex> lock(child_->mu);
    if (!child_->ended) stopTree(child_->pid, child_->mark);
  }

  int64_t Wait() override {
    int64_t code = done_.get();
    closeStreams();
    return code;
  }

  int64_t Pid() const override { return child_->pid; }

private:
  void closeStreams() {
    std::lock_guard<std::mutex> lock(closeMu_);
    // Closing the terminal hangs it up for whatever still holds it.
    if (terminal_ >= 0) ::close(terminal_);
    if (ended_ >= 0) ::close(ended_);
    terminal_ = ended_ = -1;
  }

  int terminal_;  // the launcher's side of the pseudo terminal
  int ended_;     // readable once the child has ended
  std::shared_ptr<Child> child_;
  std::shared_future<int64_t> done_;
  std::mutex closeMu_;
  bool draining_ = false, eof_ = false;
  size_t afterEnd_ = 0;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

Result<std::shared_ptr<Proc>> Start(const std::string& dir, const std::string& name,
                                    const std::vector<std::string>& args) {
  auto path = lookPath(dir, name);
  if (!path) return path.error();

  Fd terminal;
  terminal.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal.fd < 0) return sysError("pseudo terminal", errno);
  char slave[128];
  if (::grantpt(terminal.fd) < 0 || ::unlockpt(terminal.fd) < 0 || ::ptsname_r(terminal.fd, slave, sizeof slave) != 0)
    return sysError("pseudo terminal", errno);
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  if (::ioctl(terminal.fd, TIOCSWINSZ, &size) < 0) return sysError("pseudo terminal size", errno);

  int endPipe[2];
  if (::pipe2(endPipe, O_CLOEXEC) < 0) return sysError("pipe", errno);
  Fd endRead{endPipe[0]}, endWrite{endPipe[1]};
  int reportPipe[2];
  if (::pipe2(reportPipe, O_CLOEXEC) < 0) return sysError("pipe", errno);

  auto child = std::make_shared<Child>();
  child->mark = newMark();
  auto spawn = std::make_shared<Spawn>();
  spawn->path = *path;
  spawn->dir = dir;
  spawn->terminal = slave;
  spawn->argStore.push_back(name);
  spawn->argStore.insert(spawn->argStore.end(), args.begin(), args.end());
  spawn->argv = pointers(spawn->argStore);
  std::vector<std::pair<std::string, std::string>> extra;
  if (!std::getenv("TERM")) extra.emplace_back("TERM", "xterm-256color");
  size_t eq = child->mark.find('=');
  extra.emplace_back(child->mark.substr(0, eq), child->mark.substr(eq + 1));
  spawn->envStore = environment(extra);
  spawn->envp = pointers(spawn->envStore);

  // The parent-death signal follows the thread that forked, so the fork
  // happens on the thread that then waits for the child's end.
  std::promise<Status> started;
  std::future<Status> startedF = started.get_future();
  std::promise<int64_t> done;
  std::shared_future<int64_t> doneF = done.get_future().share();
  int endW = endWrite.release();
  try {
    std::thread([child, spawn, reportR = reportPipe[0], reportW = reportPipe[1], endW, started = std::move(started),
                 done = std::move(done)]() mutable {
      const pid_t parent = ::getpid();
      pid_t pid = ::fork();
      if (pid == 0) childSide(*spawn, reportW, parent);
      ::close(reportW);
      if (pid < 0) {
        int err = errno;
        ::close(reportR);
        ::close(endW);
        started.set_value(sysError("fork", err));
        return;
      }
      int e[2];
      ssize_t got;
      do got = ::read(reportR, e, sizeof e);
      while (got < 0 && errno == EINTR);
      ::close(reportR);
      if (got == sizeof e) {
        int status;
        reap(pid, &status);
        ::close(endW);
        started.set_value(stepError(*spawn, e[0], e[1]));
        return;
      }
      child->pid = pid;
      started.set_value(std::nullopt);

      // Wait without reaping, so that Kill never signals a reused pid.
      siginfo_t info;
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      int status = 0;
      {
        std::lock_guard<std::mutex> lock(child->mu);
        child->ended = true;
        reap(pid, &status);
      }
      ::close(endW);
      done.set_value(exitCode(status));
    }).detach();
  } catch (const std::system_error& e) {
    ::close(endW);
    ::close(reportPipe[0]);
    ::close(reportPipe[1]);
    return Error(std::string("starting the end-of-process task: ") + e.what());
  }
  if (Status err = startedF.get()) return *err;
  return std::shared_ptr<Proc>(std::make_shared<PtyProc>(terminal.release(), endRead.release(), child, doneF));
}

Result<std::string> Command::run(bool keep) {
  auto path = lookPath(dir_, name_);
  if (!path) return path.error();
  int out[2] = {-1, -1};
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
  if (keep) ::close(out[1]);
  if (rc != 0) {
    if (keep) ::close(out[0]);
    return sysError("starting " + *path + (dir_.empty() ? "" : " in " + dir_), rc);
  }
  std::string text;
  if (keep) {
    char buf[4096];
    for (;;) {
      ssize_t got = ::read(out[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buf, static_cast<size_t>(got));
    }
    ::close(out[0]);
  }
  int status = 0;
  if (reap(pid, &status) < 0) return sysError("waiting for " + name_, errno);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error(exitError(status));
  return text;
}

}  // namespace term
