// Console children on a pseudo terminal.
//
// A setup runs under a supervisor: a forked copy of the launcher that starts
// the setup in a session of its own on the terminal, relays its end, and
// stops the whole tree when Kill asks or when its socket to the launcher
// closes, which is all a launcher killed with SIGKILL leaves behind.
//
// Where the system allows it, the supervisor puts the setup into a PID
// namespace of its own (with a user namespace, so no privilege is needed),
// whose first process is a copy of the supervisor that dies with it: the
// kernel then ends every process of the namespace, whatever it did with its
// session, so the tree ends however the launcher's side dies, the supervisor
// too. Inside, the file system, /proc, the environment and the terminal are
// the launcher's; process numbers are the namespace's ($$ counts from 2, and
// /proc, which numbers as the launcher does, is read through /proc/self), and
// a set-user-ID program gains nothing, as no other user is mapped unless the
// launcher runs as root. Elsewhere the
// supervisor makes itself a child subreaper, so that every process of the
// tree stays its descendant (an orphan comes back to it rather than going to
// init), and stops the tree it finds in /proc; that tree outlives a killed
// supervisor.
//
// The supervisor never execs. It is a copy of a threaded process, so from the
// fork on it makes only system calls, on stack buffers and memory it maps
// itself; in exchange there is no helper program to find on disk and nothing
// the launcher's main has to know about.
#include "term/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "term/spawn_posix.h"

namespace term {

namespace {

constexpr unsigned short columns = 250, rows = 50;

// What a child may still print after it ended before the stream ends anyway:
// a process it left behind could otherwise keep the stream going for ever.
constexpr size_t afterEndLimit = 1 << 20;

int64_t exitCode(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Everything the setup needs, made before the fork: after it, only system
// calls may run.
struct Spawn {
  std::string path, dir, terminal;
  bool namespaced = true;  // try the PID namespace first
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
};

enum Step : int { stepSession = 1, stepTerminal, stepFolder, stepExec, stepFork };

// What the launcher tells the supervisor, and the supervisor the
// namespace's first process, a byte each.
constexpr char askStop = 'k', tookEnd = 'a', go = 'g', letGo = 'r';

// What the supervisor tells the launcher, and the namespace's first process
// the supervisor, one fixed-size record each. started: pid, guard, why the
// namespace is not used (an errno, or -1 when the tests turned it off);
// failed: step, errno; ended: wait status; lost: the first process of the
// namespace ended unbidden, its wait status; released: it lets the setup's
// leftovers run on.
enum NoteKind : int32_t { noteStarted = 1, noteFailed, noteEnded, noteLost, noteReleased };
struct Note {
  int32_t kind, a, b, c;
};

enum Guard : int32_t { guardNamespace = 1, guardSubreaper };

ssize_t readSome(int fd, void* buf, size_t n) {
  ssize_t got;
  do got = ::read(fd, buf, n);
  while (got < 0 && errno == EINTR);
  return got;
}

bool readFull(int fd, void* buf, size_t n);
bool readNote(int fd, Note* n) { return readFull(fd, n, sizeof *n); }

bool readFull(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  size_t have = 0;
  while (have < n) {
    ssize_t got = readSome(fd, p + have, n - have);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

void tell(int ctl, int32_t kind, int32_t a, int32_t b = 0, int32_t c = 0) {
  Note n{kind, a, b, c};
  (void)!::send(ctl, &n, sizeof n, MSG_NOSIGNAL);
}

// The same over a pipe, whose reader may be gone (SIGPIPE is blocked here).
void post(int fd, int32_t kind, int32_t a, int32_t b = 0) {
  Note n{kind, a, b, 0};
  (void)!::write(fd, &n, sizeof n);
}

void sleepMs(long ms) {
  timespec t{0, ms * 1000000};
  while (::nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

// Closes every descriptor from low up.
void closeFrom(int low) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(low), ~0u, 0u) == 0) return;
#endif
  rlimit r;
  long top = ::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY ? static_cast<long>(r.rlim_cur) : 4096;
  if (top > (1 << 20)) top = 1 << 20;
  for (long fd = low; fd < top; ++fd) ::close(static_cast<int>(fd));
}

// The supervisor's descendants, found in /proc: one bit per pid, in memory
// mapped once, since nothing may be allocated after the fork.
class Descendants {
public:
  bool open() {
    void* m = ::mmap(nullptr, words * sizeof(uint64_t), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    bits_ = static_cast<uint64_t*>(m);
    proc_ = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    self_ = ::getpid();
    return proc_ >= 0;
  }

  void clear() {
    std::memset(bits_, 0, (static_cast<size_t>(top_) / 64 + 1) * sizeof(uint64_t));
    top_ = 0;
  }

  // One pass over /proc: each process not yet marked whose parent is the
  // supervisor or a marked process is marked and, unless it is already dead,
  // gets sig and is counted in live. Returns how many were marked.
  size_t round(int sig, size_t* live) {
    size_t fresh = 0;
    if (::lseek(proc_, 0, SEEK_SET) < 0) return 0;
    alignas(8) char buf[16384];
    for (;;) {
      ssize_t n = ::getdents64(proc_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(buf + at);
        at += e->d_reclen;
        pid_t pid = number(e->d_name);
        if (pid <= 1 || pid == self_ || marked(pid)) continue;
        char state;
        pid_t parent;
        if (!parentOf(pid, &state, &parent)) continue;
        if (parent != self_ && !marked(parent)) continue;
        mark(pid);
        ++fresh;
        if (state == 'Z' || state == 'X' || state == 'x') continue;
        ::kill(pid, sig);
        ++*live;
      }
    }
    return fresh;
  }

  void signalMarked(int sig) {
    for (size_t w = 0; w <= static_cast<size_t>(top_) / 64; ++w)
      for (uint64_t b = bits_[w]; b; b &= b - 1) ::kill(static_cast<pid_t>(w * 64 + __builtin_ctzll(b)), sig);
  }

private:
  // Linux pids never exceed 2^22.
  static constexpr size_t words = (size_t{1} << 22) / 64;

  static pid_t number(const char* s) {
    long n = 0;
    for (; *s; ++s) {
      if (*s < '0' || *s > '9' || n >= static_cast<long>(words * 64)) return 0;
      n = n * 10 + (*s - '0');
    }
    return static_cast<pid_t>(n);
  }
  bool marked(pid_t p) const { return static_cast<size_t>(p) < words * 64 && (bits_[p / 64] >> (p % 64) & 1); }
  void mark(pid_t p) {
    bits_[p / 64] |= uint64_t{1} << (p % 64);
    if (p > top_) top_ = p;
  }

  bool parentOf(pid_t pid, char* state, pid_t* parent) const {
    char digits[12], path[32];
    int nd = 0, at = 0;
    for (unsigned v = static_cast<unsigned>(pid); v; v /= 10) digits[nd++] = static_cast<char>('0' + v % 10);
    while (nd) path[at++] = digits[--nd];
    std::memcpy(path + at, "/stat", 6);
    int fd = ::openat(proc_, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char stat[1024];
    ssize_t n = readSome(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return false;
    // The command name may hold anything, so read from its closing parenthesis.
    const char* close = nullptr;
    for (ssize_t i = 0; i < n; ++i)
      if (stat[i] == ')') close = stat + i;
    if (!close || close + 4 >= stat + n) return false;
    *state = close[2];
    long v = 0;
    const char* d = close + 4;
    for (; d < stat + n && *d >= '0' && *d <= '9'; ++d) v = v * 10 + (*d - '0');
    *parent = static_cast<pid_t>(v);
    return true;
  }

  uint64_t* bits_ = nullptr;
  int proc_ = -1;
  pid_t self_ = 0, top_ = 0;
};

// Stops the tree round after round until a round finds no one new (a
// stopped process cannot start another one), then kills it; and again, until
// no process of it is left alive, since one caught in the kernel may finish a
// fork after it was stopped.
void stopTree(Descendants* tree, pid_t setup) {
  if (!tree) {
    // Without /proc the setup's session is what is left to reach.
    ::kill(-setup, SIGKILL);
    ::kill(setup, SIGKILL);
    return;
  }
  for (int pass = 0; pass < 400; ++pass) {
    tree->clear();
    size_t live = 0;
    for (int round = 0; round < 10000 && tree->round(SIGSTOP, &live) > 0; ++round) {
    }
    if (live == 0) return;
    tree->signalMarked(SIGKILL);
    sleepMs(5);
  }
}

// The number of the calling process in the pid namespace of /proc, which is
// the launcher's; 0 when /proc cannot tell.
pid_t procSelf() {
  char link[24];
  ssize_t n = ::readlink("/proc/self", link, sizeof link);
  long v = 0;
  for (ssize_t i = 0; i < n; ++i) {
    if (link[i] < '0' || link[i] > '9' || v > (1L << 30)) return 0;
    v = v * 10 + (link[i] - '0');
  }
  return static_cast<pid_t>(v);
}

// Reports its pid as the launcher numbers it, then a failing step if any;
// parent is its parent's pid as it sees it (1 inside a namespace).
[[noreturn]] void setupSide(const Spawn& s, int report, pid_t parent) {
  auto fail = [report](int step) {
    int e[2] = {step, errno};
    (void)!::write(report, e, sizeof e);
    ::_exit(127);
  };
  // Should its parent be killed, the setup goes with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  int self[2] = {0, parent == 1 ? procSelf() : ::getpid()};
  (void)!::write(report, self, sizeof self);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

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

// Reaps every child that has ended (orphans of the tree come here too);
// true once the setup is among them.
bool reapAll(pid_t setup, int* status) {
  bool ended = false;
  for (;;) {
    int st;
    pid_t p = ::wait4(-1, &st, WNOHANG, nullptr);
    if (p <= 0) return ended;
    if (p == setup) {
      *status = st;
      ended = true;
    }
  }
}

// Forks the setup with a pipe on which it reports; fills e with the failing
// step and errno, or returns its pid as the launcher numbers it.
pid_t startSetup(const Spawn& s, pid_t parent, pid_t* setup, int e[2]) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) < 0) {
    e[0] = stepFork, e[1] = errno;
    return -1;
  }
  *setup = ::_Fork();
  if (*setup == 0) setupSide(s, report[1], parent);
  int err = errno;
  ::close(report[1]);
  if (*setup < 0) {
    ::close(report[0]);
    e[0] = stepFork, e[1] = err;
    return -1;
  }
  int self[2];
  bool said = readFull(report[0], self, sizeof self);
  bool failed = said && readFull(report[0], e, 2 * sizeof(int));
  ::close(report[0]);
  if (said && !failed) return self[1];
  if (!failed) e[0] = stepFork, e[1] = ECHILD;
  int status;
  while (::waitpid(*setup, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

// A descriptor that turns readable when a child ends (SIGCHLD being
// blocked), or -1.
int childEnds() {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  return ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
}

// One wait for a word on fd or a child's end, as the descriptor ended tells
// it (its signals are taken); without that descriptor, a look for the
// setup's end now and then. -1 when the wait failed, else 1 when fd has
// something to read or has closed, 0 when not.
int awaitWord(int fd, int ended) {
  pollfd p[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
  int r = ::poll(p, ended >= 0 ? 2 : 1, ended >= 0 ? -1 : 100);
  if (r < 0 && errno != EINTR) return -1;
  if (ended >= 0 && (p[1].revents & POLLIN)) {
    signalfd_siginfo info[8];
    while (readSome(ended, info, sizeof info) > 0) {
    }
  }
  return r > 0 && p[0].revents ? 1 : 0;
}

// The first process of the setup's namespace: it dies with the supervisor
// (the parent-death signal, and the order pipe's end as a second word),
// which makes the kernel end every process in the namespace; once the
// launcher has taken the setup's end it lets go and reaps what the setup
// left until nothing is left.
[[noreturn]] void initSide(const Spawn& s, int orders, int notes) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  char c;
  if (readSome(orders, &c, 1) != 1 || c != go) ::_exit(0);
  int ended = childEnds();
  pid_t setup;
  int e[2];
  pid_t outside = startSetup(s, 1, &setup, e);
  if (outside < 0) {
    post(notes, noteFailed, e[0], e[1]);
    ::_exit(0);
  }
  post(notes, noteStarted, outside);
  for (;;) {
    int heard = awaitWord(orders, ended);
    if (heard < 0) ::_exit(0);
    int status;
    if (reapAll(setup, &status)) post(notes, noteEnded, status);
    if (!heard) continue;
    // The supervisor gone before it let go: ending here ends the namespace.
    if (readSome(orders, &c, 1) != 1) ::_exit(0);
    if (c != letGo) continue;
    ::prctl(PR_SET_PDEATHSIG, 0);
    (void)!::chdir("/");
    post(notes, noteReleased, 0);
    ::close(notes);
    ::close(orders);
    // What the setup left behind runs on, as it would without a namespace.
    for (;;)
      if (::wait(nullptr) < 0 && errno == ECHILD) ::_exit(0);
  }
}

// fork, into new namespaces.
pid_t forkInto(unsigned long flags) {
#if defined(__s390__) || defined(__CRIS__)
  return static_cast<pid_t>(::syscall(SYS_clone, 0UL, flags));
#else
  return static_cast<pid_t>(::syscall(SYS_clone, flags, 0UL, 0UL, 0UL, 0UL));
#endif
}

// Writes text to /proc/<pid>/<name>; 0 or the errno.
int writeProc(pid_t pid, const char* name, const char* text) {
  char path[64], digits[12];
  int nd = 0, at = 0;
  for (unsigned v = static_cast<unsigned>(pid); v; v /= 10) digits[nd++] = static_cast<char>('0' + v % 10);
  std::memcpy(path, "/proc/", 6);
  at = 6;
  while (nd) path[at++] = digits[--nd];
  path[at++] = '/';
  size_t len = std::strlen(name);
  std::memcpy(path + at, name, len + 1);
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  len = std::strlen(text);
  int err = ::write(fd, text, len) == static_cast<ssize_t>(len) ? 0 : errno;
  ::close(fd);
  return err;
}

// "id id 1\n" for one id.
void oneId(char* out, unsigned id) {
  char digits[12];
  int nd = 0, at = 0;
  do digits[nd++] = static_cast<char>('0' + id % 10);
  while (id /= 10);
  for (int round = 0; round < 2; ++round) {
    for (int i = nd; i;) out[at++] = digits[--i];
    out[at++] = ' ';
  }
  std::memcpy(out + at, "1\n", 3);
}

// The namespace's ids are the launcher's: every id where the launcher may
// map them all (as root), else its own user and group only.
int mapIds(pid_t pid) {
  const char* all = "0 0 4294967295\n";
  char mine[40];
  int err = 0;
  if (writeProc(pid, "uid_map", all) != 0) {
    oneId(mine, ::geteuid());
    if ((err = writeProc(pid, "uid_map", mine)) != 0) return err;
  }
  if (writeProc(pid, "gid_map", all) != 0) {
    // Without the right to map groups, no process inside may set them.
    (void)writeProc(pid, "setgroups", "deny");
    oneId(mine, ::getegid());
    if ((err = writeProc(pid, "gid_map", mine)) != 0) return err;
  }
  return 0;
}

struct Init {
  pid_t pid = -1;
  int orders = -1, notes = -1;  // the supervisor's ends
  int err = 0;                  // why there is none
  Note first{};                 // the setup started or failed
};

void endInit(Init* in) {
  if (in->pid <= 0) return;
  ::kill(in->pid, SIGKILL);
  int status;
  reap(in->pid, &status);
  in->pid = -1;
}

// Starts the namespace's first process and has it start the setup.
Init startInit(const Spawn& s, int ctl) {
  Init in;
  int orders[2], notes[2];
  if (::pipe2(orders, O_CLOEXEC) < 0) {
    in.err = errno;
    return in;
  }
  if (::pipe2(notes, O_CLOEXEC) < 0) {
    in.err = errno;
    ::close(orders[0]);
    ::close(orders[1]);
    return in;
  }
  pid_t pid = forkInto(CLONE_NEWUSER | CLONE_NEWPID | SIGCHLD);
  if (pid == 0) {
    // The launcher's socket must close when the supervisor dies.
    ::close(ctl);
    ::close(orders[1]);
    ::close(notes[0]);
    initSide(s, orders[0], notes[1]);
  }
  in.err = errno;
  ::close(orders[0]);
  ::close(notes[1]);
  in.orders = orders[1];
  in.notes = notes[0];
  if (pid > 0) {
    in.pid = pid;
    char g = go;
    if ((in.err = mapIds(pid)) == 0 && ::write(in.orders, &g, 1) != 1) in.err = errno;
    // Ended before it could say anything: nothing of it is left.
    if (in.err == 0 && !readNote(in.notes, &in.first)) in.err = ECHILD;
    if (in.err == 0) return in;
    endInit(&in);
  }
  ::close(in.orders);
  ::close(in.notes);
  if (in.err == 0) in.err = EINVAL;
  return in;
}

// Reads what the launcher said on its socket and hands it to act, a byte at
// a time; false once the launcher is gone without taking the setup's end,
// when no one is left to tell.
template <class Act>
bool hearLauncher(int ctl, Act act) {
  char said[16];
  ssize_t n = readSome(ctl, said, sizeof said);
  if (n < 0 && errno == EAGAIN) return true;
  if (n <= 0) return false;
  for (ssize_t i = 0; i < n; ++i) act(said[i]);
  return true;
}

// The supervisor's hold on a namespace: it relays the setup's end, as the
// namespace's first process tells it, once, and ends the namespace when the
// launcher asks or is gone.
struct NamespaceWatch {
  int ctl;
  Init in;
  bool told = false;

  void relay(const Note& n) {
    if (n.kind == noteEnded && !told) {
      tell(ctl, noteEnded, n.a);
      told = true;
    }
  }

  // A note from the first process, or its end.
  void hearInit() {
    Note n;
    if (readNote(in.notes, &n)) {
      relay(n);
      return;
    }
    // Killed from outside: the kernel has ended the namespace with it.
    int status = 0;
    reap(in.pid, &status);
    in.pid = -1;
    if (!told) tell(ctl, noteLost, status);
    told = true;
  }

  void stop() {
    endInit(&in);
    // An end it told before it died still counts; else a signal ended the setup.
    for (Note last; readNote(in.notes, &last);) relay(last);
    if (!told) tell(ctl, noteEnded, SIGKILL);
    told = true;
  }

  // What the setup left behind stays, as it would without a supervisor.
  [[noreturn]] void release() {
    char g = letGo;
    if (in.pid > 0 && ::write(in.orders, &g, 1) == 1)
      for (Note last; readNote(in.notes, &last) && last.kind != noteReleased;) {
      }
    ::_exit(0);
  }

  void obey(char said) {
    if (said == askStop && in.pid > 0) stop();
    if (said == tookEnd) release();
  }

  [[noreturn]] void leave() {
    endInit(&in);
    ::_exit(0);
  }
};

[[noreturn]] void superviseInit(int ctl, Init in) {
  NamespaceWatch w{ctl, in};
  if (in.first.kind != noteStarted) {
    tell(ctl, noteFailed, in.first.a, in.first.b);
    w.leave();
  }
  tell(ctl, noteStarted, in.first.a, guardNamespace, 0);
  for (;;) {
    pollfd p[2] = {{ctl, POLLIN, 0}, {w.in.notes, POLLIN, 0}};
    int r = ::poll(p, w.in.pid > 0 ? 2 : 1, -1);
    if (r < 0 && errno != EINTR) w.leave();
    if (w.in.pid > 0 && r > 0 && p[1].revents) w.hearInit();
    if (r <= 0 || !p[0].revents) continue;
    if (!hearLauncher(ctl, [&w](char said) { w.obey(said); })) w.leave();
  }
}

// The supervisor's hold on a tree whose subreaper it is: it relays the
// setup's end once, and stops the tree when the launcher asks or is gone.
struct TreeWatch {
  int ctl;
  Descendants* tree;  // none without /proc
  pid_t setup;
  int status = 0;
  bool told = false;

  // Reaps every child that has ended; the setup's end is told.
  void reapEnded() {
    if (reapAll(setup, &status) && !told) {
      tell(ctl, noteEnded, status, 0);
      told = true;
    }
  }

  void obey(char said) {
    if (said == askStop) stopTree(tree, setup);
    // What the setup left behind stays, as it would without a supervisor.
    if (said == tookEnd) ::_exit(0);
  }

  [[noreturn]] void leave() {
    stopTree(tree, setup);
    ::_exit(0);
  }
};

// Without a namespace: the supervisor becomes the subreaper of the setup's
// tree and watches it. why is why there is no namespace (an errno, or -1),
// for the launcher to tell.
[[noreturn]] void superviseTree(const Spawn& s, int ctl, int why) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  Descendants found;
  Descendants* tree = found.open() ? &found : nullptr;
  int ended = childEnds();

  pid_t setup;
  int e[2];
  if (startSetup(s, ::getpid(), &setup, e) < 0) {
    tell(ctl, noteFailed, e[0], e[1]);
    ::_exit(0);
  }
  tell(ctl, noteStarted, setup, guardSubreaper, why);

  // The setup's end is relayed, and the supervisor stays until the launcher
  // has taken it: a launcher that dies meanwhile (its terminal hangs up as it
  // goes, which can end the setup first) still has the tree stopped.
  TreeWatch w{ctl, tree, setup};
  for (;;) {
    int heard = awaitWord(ctl, ended);
    if (heard < 0) w.leave();
    w.reapEnded();
    if (heard && !hearLauncher(ctl, [&w](char said) { w.obey(said); })) w.leave();
  }
}

// Keeps nothing of the launcher's but its socket, which becomes descriptor
// 3, returned, and leaves the supervisor in a group of its own, deaf to every
// signal: a signal meant for the launcher must not end it, only the socket's
// end does.
int detach(int socket) {
  // Another launcher's end held here would keep that supervisor from seeing
  // its launcher go.
  int ctl = ::fcntl(socket, F_DUPFD_CLOEXEC, 3);
  if (ctl < 0 || (ctl != 3 && ::dup3(ctl, 3, O_CLOEXEC) < 0)) ::_exit(127);
  closeFrom(4);
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null >= 0; ++fd)
    if (fd != null) ::dup2(null, fd);
  if (null > 2) ::close(null);
  ::setpgid(0, 0);
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  return 3;
}

[[noreturn]] void supervise(const Spawn& s, int socket) {
  int ctl = detach(socket);
  int why = -1;
  if (s.namespaced) {
    Init in = startInit(s, ctl);
    if (in.pid > 0) superviseInit(ctl, in);
    why = in.err;
  }
  superviseTree(s, ctl, why);
}

Error stepError(const Spawn& s, int step, int err) {
  switch (step) {
    case stepSession: return sysError("new session", err);
    case stepTerminal: return sysError("opening " + s.terminal, err);
    case stepFolder: return sysError("working folder " + s.dir, err);
    case stepFork: return sysError("starting " + s.path, err);
    default: return sysError(s.path, err);
  }
}

// Shared by Kill and the end-of-process task of one child.
struct Child {
  std::mutex mu;
  bool ended = false;  // the setup has ended; the socket may be closed
  pid_t pid = -1;      // the setup
  int ctl = -1;        // the launcher's end of the socket to the supervisor
  std::string guard;   // how the tree is kept from outliving the launcher
  std::string lost;    // why the setup's end was not its own, once ended
};

std::string guardText(int32_t guard, int32_t why) {
  if (guard == guardNamespace)
    return "a PID namespace of its own: the kernel ends the setup's whole tree when the launcher or its supervisor "
           "ends";
  std::string without = why < 0   ? "turned off by KESTRUNE_TEST_SUBREAPER"
                        : why > 0 ? std::string("no PID namespace: ") + std::strerror(why)
                                  : "no PID namespace";
  return "the supervisor as a subreaper (" + without +
         "): the setup's tree ends with the launcher, but not if the supervisor itself is killed";
}

// At most 15 characters, as Linux keeps them.
constexpr const char* waiterName = "pty-waiter";

class PtyProc final : public Proc {
public:
  PtyProc(int terminal, int ended, std::shared_ptr<Child> child, std::shared_future<int64_t> done)
      : terminal_(terminal), ended_(ended), child_(std::move(child)), done_(std::move(done)) {}
  // Stops the tree and joins the waiter: nothing of the child outlives its
  // object. After Wait both are done already.
  ~PtyProc() override {
    Kill();
    closeStreams();
    if (waiter_.joinable()) waiter_.join();
  }
  PtyProc(const PtyProc&) = delete;
  PtyProc& operator=(const PtyProc&) = delete;

  // Starts the thread that waits for the child's end; it touches only the
  // shared child and what it is given, never this object. It is named, so
  // that a debugger and the tests can tell it apart.
  template <class F>
  void watch(F&& fn) {
    waiter_ = std::thread(std::forward<F>(fn));
    ::pthread_setname_np(waiter_.native_handle(), waiterName);
  }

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

  // The supervisor does the stopping; asking never blocks.
  void Kill() override {
    std::lock_guard<std::mutex> lock(child_->mu);
    if (child_->ended) return;
    (void)!::send(child_->ctl, &askStop, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  int64_t Wait() override {
    int64_t code = done_.get();
    closeStreams();
    return code;
  }

  int64_t Pid() const override { return child_->pid; }

  std::string Guard() const override { return child_->guard; }

  Status Lost() const override {
    std::lock_guard<std::mutex> lock(child_->mu);
    if (child_->lost.empty()) return std::nullopt;
    return Error(child_->lost);
  }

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
  std::thread waiter_;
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
  int socket[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket) < 0) return sysError("socket pair", errno);
  Fd ours{socket[0]}, theirs{socket[1]};

  Spawn spawn;
  spawn.path = *path;
  spawn.dir = dir;
  spawn.terminal = slave;
  spawn.argStore.push_back(name);
  spawn.argStore.insert(spawn.argStore.end(), args.begin(), args.end());
  spawn.argv = pointers(spawn.argStore);
  std::vector<std::pair<std::string, std::string>> extra;
  if (!std::getenv("TERM")) extra.emplace_back("TERM", "xterm-256color");
  spawn.envStore = environment(extra);
  spawn.envp = pointers(spawn.envStore);
  const char* off = std::getenv("KESTRUNE_TEST_SUBREAPER");
  spawn.namespaced = !off || std::string_view(off) != "1";

  pid_t supervisor = ::fork();
  if (supervisor == 0) supervise(spawn, theirs.fd);
  if (supervisor < 0) return sysError("fork", errno);
  ::close(theirs.release());
  Note first{};
  bool heard = readNote(ours.fd, &first);
  if (!heard || first.kind != noteStarted) {
    int status = 0;
    reap(supervisor, &status);
    if (heard && first.kind == noteFailed) return stepError(spawn, first.a, first.b);
    return Error("the setup's supervisor ended before the setup started: " + exitError(status));
  }

  auto child = std::make_shared<Child>();
  child->pid = first.a > 0 ? first.a : -1;
  child->ctl = ours.release();
  child->guard = guardText(first.b, first.c);
  std::promise<int64_t> done;
  std::shared_future<int64_t> doneF = done.get_future().share();
  int endW = endWrite.release();
  auto proc = std::make_shared<PtyProc>(terminal.release(), endRead.release(), child, doneF);
  try {
    proc->watch([child, supervisor, endW, done = std::move(done)]() mutable {
      Note last{};
      bool said = readNote(child->ctl, &last);
      bool ended = said && last.kind == noteEnded;
      {
        std::lock_guard<std::mutex> lock(child->mu);
        child->ended = true;
        if (ended) (void)!::send(child->ctl, &tookEnd, 1, MSG_NOSIGNAL);
        ::close(child->ctl);
        child->ctl = -1;
      }
      int status = 0;
      reap(supervisor, &status);
      // A supervisor (or the namespace's first process) that died
      // unannounced took the setup with it.
      bool inner = said && last.kind == noteLost;
      if (!ended) {
        status = inner ? last.a : status;
        std::string what = inner ? "the first process of the setup's namespace" : "the setup's supervisor";
        std::lock_guard<std::mutex> lock(child->mu);
        child->lost = what + " ended before the setup (" + exitError(status) + "), which ended the setup with it";
      }
      ::close(endW);
      done.set_value(exitCode(ended ? last.a : status));
    });
  } catch (const std::system_error& e) {
    // The closed socket makes the supervisor stop the tree.
    {
      std::lock_guard<std::mutex> lock(child->mu);
      child->ended = true;
      ::close(child->ctl);
      child->ctl = -1;
    }
    int status;
    reap(supervisor, &status);
    ::close(endW);
    return Error(std::string("starting the end-of-process task: ") + e.what());
  }
  return std::shared_ptr<Proc>(std::move(proc));
}

}  // namespace term
