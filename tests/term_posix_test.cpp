#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "child.h"
#include "readconsole.h"
#include "term/cleaner.h"
#include "term/hidden.h"
#include "term/pty.h"
#include "term/spawn_posix.h"
#include "testutil.h"

using kestrune::testing::eventually;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<term::Proc> startSh(const std::string& dir, const std::string& script) {
  auto p = term::Start(dir, "sh", {"-c", script});
  EXPECT_TRUE(p.ok()) << p.error().message();
  return p.ok() ? *p : nullptr;
}

// The line a setup prints so that the numbers it gives ($$, $!) can be read
// here: inside the runner's PID namespace they are the namespace's.
const std::string sayNamespace = "echo \"ns $(readlink /proc/self/ns/pid)\"\n";

// The live process of the pid namespace ns (a link text such as
// "pid:[4026532]") numbered inner there, by its number here; 0 when there is
// none, or the number itself when ns is this test's own.
pid_t outside(pid_t inner, const std::string& ns) {
  if (ns.empty() || ns == std::filesystem::read_symlink("/proc/self/ns/pid").string()) return inner;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path() / "ns/pid", ec).string() != ns || ec) continue;
    std::istringstream status(readFile(e.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("NSpid:", 0) != 0) continue;
      std::istringstream ids(line.substr(6));
      std::string first, last;
      ids >> first;
      for (std::string id = first; ids >> id;) last = id;
      if (!last.empty() && std::atoi(last.c_str()) == inner) return std::atoi(first.c_str());
    }
  }
  return 0;
}

// The numbers of the lines "pid N" in text, as this test numbers them
// (after a line "ns LINK" they are that namespace's).
std::vector<pid_t> pids(const std::string& text) {
  std::vector<pid_t> out;
  std::istringstream in(text);
  std::string ns;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ns ", 0) == 0) ns = line.substr(3);
    if (line.rfind("pid ", 0) == 0) out.push_back(outside(std::atoi(line.c_str() + 4), ns));
  }
  return out;
}

char state(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return 0;
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Gone, or a zombie that only waits for whoever reaps it.
bool gone(pid_t pid) {
  char s = state(pid);
  return s == 0 || s == 'Z' || s == 'X';
}

// Liveness, not timing: a killed process needs a moment to leave /proc.
bool eventuallyGone(pid_t pid) {
  return eventually([&] { return gone(pid); }, 60s);
}

// The live processes, other than this one, whose command line holds token.
// Every process a test starts carries its temporary folder in an argument
// (scripts in it, sleepers as a link in it), whatever it does with its
// session or environment.
std::vector<pid_t> carrying(const std::string& token) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0 || pid == ::getpid()) continue;
    std::string cmd = readFile("/proc/" + std::string(e->d_name) + "/cmdline");
    if (cmd.find(token) != std::string::npos && !gone(static_cast<pid_t>(pid))) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

// Whether no process carries token, looking until a second's worth of scans
// in a row has found none (a scan of /proc can miss a chain's one link as it
// moves on), for at most a minute.
bool noneLeft(const std::string& token) {
  int empty = 0;
  return eventually([&] { return (empty = carrying(token).empty() ? empty + 1 : 0) >= 50; }, 60s);
}

std::string list(const std::vector<pid_t>& ps) {
  std::string s;
  for (pid_t p : ps) {
    std::string stat = readFile("/proc/" + std::to_string(p) + "/stat");
    s += "\n" + stat.substr(0, stat.find(' ', stat.rfind(')') + 5));
  }
  return s;
}

// A temporary folder whose processes are ended when the test ends, whether
// the code under test ended them or not: stopped first, so that a fork loop
// cannot outrun the killing.
struct TreeDir : TempDir {
  TreeDir() {
    std::string sleep = std::filesystem::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
    std::filesystem::create_symlink(sleep, *this / "sleeper");
  }
  ~TreeDir() { end(); }
  void end() {
    for (int round = 0; round < 600; ++round) {
      std::vector<pid_t> left = carrying(path());
      if (left.empty()) return;
      for (pid_t p : left) ::kill(p, SIGSTOP);
      for (pid_t p : left) ::kill(p, SIGKILL);
      std::this_thread::sleep_for(100ms);
    }
  }
};

// Ends a tree from outside should the code under test fail to: a read that
// would wait for a 300-second sleeper fails the test at the deadline instead.
// It only guards reads: a test stops it before it looks for survivors.
class Watchdog {
public:
  Watchdog(TreeDir& dir, std::chrono::seconds limit)
      : thread_([this, &dir, limit](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          if (cv.wait_for(lock, stop, limit, [] { return false; }) || stop.stop_requested()) return;
          fired_ = true;
          dir.end();
        }) {}
  // Whether it had to end the tree.
  bool stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

private:
  std::atomic<bool> fired_ = false;
  std::jthread thread_;
};

class Cwd {
public:
  explicit Cwd(const std::string& dir) : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir); }
  ~Cwd() { std::filesystem::current_path(old_); }

private:
  std::filesystem::path old_;
};

}  // namespace

TEST(TermPosix, OutputArrivesCleanedFromAConsoleOfItsOwn) {
  TempDir dir;
  const std::string script =
      R"sh(printf '\033]0;Setup\007\033[32m[1/3]\033[0m Fetching\n'; printf 'half\rdone\n'; )sh"
      R"sh(printf '\033[1;33m[2/3]\033[m\033[3CBuilding \303\251\n'; stty size; )sh"
      R"sh([ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo terminal; echo "term=$TERM"; )sh"
      R"sh(read -r me _ < /proc/self/stat; [ "$(cut -d' ' -f6 /proc/$me/stat)" = $me ] && echo own-session; pwd)sh";
  struct Case {
    std::optional<std::string> term;
    std::string want;
  };
  for (const Case& c : {Case{std::nullopt, "xterm-256color"}, Case{"vt100", "vt100"}}) {
    EnvVar t("TERM", c.term);
    auto p = startSh(dir.path(), script);
    ASSERT_TRUE(p);
    EXPECT_GT(p->Pid(), 0);
    EXPECT_EQ(readAll(*p), "[1/3] Fetching\nhalf\rdone\n[2/3]   Building \xc3\xa9\n50 250\nterminal\nterm=" + c.want +
                               "\nown-session\n" + dir.path() + "\n");
    EXPECT_EQ(p->Wait(), 0);
  }
}

TEST(TermPosix, FindsTheProgram) {
  TempDir dir;
  writeFile(dir / "bin/tool", "#!/bin/sh\necho tool-ran\n", 0755);
  writeFile(dir / "bin/plain", "#!/bin/sh\necho plain\n", 0644);
  struct Case {
    std::string name;
    std::string path;  // PATH while starting
    std::string cwd;   // the launcher's folder, if it matters
    std::string want;  // the output, or a part of the error
    bool ok;
  };
  const std::string sys = "/usr/bin:/bin";
  const std::vector<Case> cases = {
      {"bin/tool", sys, "", "tool-ran\n", true},
      {dir / "bin/tool", sys, "", "tool-ran\n", true},
      {"tool", sys + ":" + dir / "bin", "", "tool-ran\n", true},
      {"tool", sys, dir.path(), "not found along PATH", false},
      {"tool", ".:" + sys, dir / "bin", "not searched", false},
      {"tool", "bin:" + sys, dir.path(), "not searched", false},
      {"tool", ".:" + dir / "bin", dir / "bin", "tool-ran\n", true},
      {"bin/missing", sys, "", "no such program", false},
      {"bin/plain", sys, "", "not an executable file", false},
      {"", sys, "", "no program", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " with PATH=" + c.path);
    EnvVar path("PATH", c.path);
    std::optional<Cwd> cwd;
    if (!c.cwd.empty()) cwd.emplace(c.cwd);
    auto p = term::Start(dir.path(), c.name, {});
    ASSERT_EQ(p.ok(), c.ok) << (p.ok() ? "started" : p.error().message());
    if (c.ok) {
      EXPECT_EQ(readAll(**p), c.want);
      EXPECT_EQ((*p)->Wait(), 0);
    } else {
      EXPECT_NE(p.error().message().find(c.want), std::string::npos) << p.error().message();
    }
  }
}

TEST(TermPosix, StartFailsCleanlyWithoutAWorkingFolder) {
  TempDir dir;
  auto p = term::Start(dir / "missing", "sh", {"-c", "echo never"});
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().message().find("working folder"), std::string::npos) << p.error().message();
}

TEST(TermPosix, ExitCodes) {
  TempDir dir;
  struct Case {
    std::string script;
    int64_t code;
    bool off;  // without the PID namespace
  };
  for (const Case& c :
       {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"kill -TERM $$", 128 + SIGTERM},
        Case{"kill -KILL $$", 128 + SIGKILL}, Case{"exit 3", 3, true}, Case{"kill -TERM $$", 128 + SIGTERM, true}}) {
    SCOPED_TRACE(c.script + (c.off ? " without a namespace" : ""));
    EnvVar env("KESTRUNE_TEST_SUBREAPER", c.off ? std::optional<std::string>("1") : std::nullopt);
    auto p = startSh(dir.path(), c.script);
    ASSERT_TRUE(p);
    readAll(*p);
    EXPECT_EQ(p->Wait(), c.code);
    EXPECT_EQ(p->Wait(), c.code);
    char buf[16];
    EXPECT_FALSE(p->Read(buf, sizeof buf).ok());
  }
}

// Only the terminal: nothing the launcher holds open reaches the setup.
TEST(TermPosix, TheSetupHoldsOnlyItsTerminal) {
  TempDir dir;
  int leaky = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaky, 0);
  auto p = startSh(dir.path(), R"sh(read -r me _ < /proc/self/stat; ls -1 /proc/$me/fd; exit 0)sh");
  ::close(leaky);
  ASSERT_TRUE(p);
  EXPECT_EQ(readAll(*p), "0\n1\n2\n");
  EXPECT_EQ(p->Wait(), 0);
}

TEST(TermPosix, KillStopsTheWholeTree) {
  TreeDir dir;
  // A sleeper in a session of its own, one whose parent is gone, one a level
  // further down, and a plain one.
  auto p = startSh(dir.path(), sayNamespace + R"sh(s=$PWD/sleeper
setsid "$s" 1000 & echo "pid $!"
sh -c 'setsid "$1" 1001 & echo "pid $!"' sh "$s"
sh -c '"$1" 1002 & echo "pid $!" > "$2"; wait' sh "$s" "$PWD/deeper" &
"$s" 1003 & echo "pid $!"
i=0; while [ ! -s deeper ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
cat deeper; echo ready; wait)sh");
  ASSERT_TRUE(p);
  term::Cleaner c;
  std::string out = readUntil(*p, c, "ready");
  std::vector<pid_t> tree = pids(out);
  ASSERT_EQ(tree.size(), 4u) << out;
  tree.push_back(static_cast<pid_t>(p->Pid()));
  for (pid_t pid : tree) ASSERT_FALSE(gone(pid)) << pid;

  Watchdog dog(dir, 60s);
  std::thread a([&] { p->Kill(); }), b([&] { p->Kill(); });
  a.join();
  b.join();
  readUntil(*p, c);
  EXPECT_EQ(p->Wait(), 128 + SIGKILL);
  EXPECT_FALSE(dog.stop()) << "the output did not end";
  for (pid_t pid : tree) EXPECT_TRUE(eventuallyGone(pid)) << pid;
}

TEST(TermPosix, KillAfterTheEndDoesNothing) {
  TreeDir dir;
  // Left behind on purpose; deaf to the hang-up, so only Kill could end it.
  auto p = startSh(dir.path(), sayNamespace + R"sh(trap '' HUP; setsid "$PWD/sleeper" 1000 & echo "pid $!")sh");
  ASSERT_TRUE(p);
  std::vector<pid_t> left = pids(readAll(*p));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(p->Wait(), 0);
  ASSERT_FALSE(gone(left[0]));
  p->Kill();
  p->Kill();
  // Nothing to wait for: a wrong stop would have a moment to land.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(gone(left[0]));
  EXPECT_EQ(p->Wait(), 0);
}

// The thread that waits for a child's end belongs to its object: one dropped
// before its child ended stops the tree and joins the waiter, and no thread
// of it outlives it. After Wait both are done already.
TEST(TermPosix, ADroppedChildStopsItsTreeAndJoinsItsWaiter) {
  TreeDir dir;
  // The waiters by the name the runner gives them; other threads (a
  // sanitizer's) come and go as they like.
  auto threads = [] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      n += readFile(e.path() / "comm") == "pty-waiter\n";
    return n;
  };
  const size_t before = threads();
  // Deaf to the terminal's hang-up as the object closes it: only a stop ends them.
  auto p =
      startSh(dir.path(), sayNamespace + R"sh(trap '' HUP; "$PWD/sleeper" 1000 & echo "pid $!"; echo ready; wait)sh");
  ASSERT_TRUE(p);
  term::Cleaner c;
  std::vector<pid_t> tree = pids(readUntil(*p, c, "ready"));
  ASSERT_EQ(tree.size(), 1u);
  tree.push_back(static_cast<pid_t>(p->Pid()));
  EXPECT_EQ(threads(), before + 1) << "the waiter";
  p.reset();
  for (pid_t pid : tree) EXPECT_TRUE(eventuallyGone(pid)) << pid;
  // A joined thread leaves /proc a moment after its join returns.
  EXPECT_TRUE(eventually([&] { return threads() == before; }, 10s)) << threads() << " threads, " << before << " before";

  auto q = startSh(dir.path(), "exit 3");
  ASSERT_TRUE(q);
  readAll(*q);
  EXPECT_EQ(q->Wait(), 3);
  q.reset();
  EXPECT_TRUE(eventually([&] { return threads() == before; }, 10s));
}

TEST(TermPosix, StreamEndsAlthoughAProcessHoldsTheTerminal) {
  TreeDir dir;
  // The first sleeper ignores the hang-up and keeps the terminal open; the
  // second one gets it when the child ends.
  auto p = startSh(dir.path(), sayNamespace + R"sh(trap '' HUP; "$PWD/sleeper" 1000 & echo "pid $!"
trap - HUP; "$PWD/sleeper" 1001 & echo "pid $!"
echo bye)sh");
  ASSERT_TRUE(p);
  std::string out = readAll(*p);
  EXPECT_NE(out.find("bye\n"), std::string::npos) << out;
  EXPECT_EQ(p->Wait(), 0);
  std::vector<pid_t> left = pids(out);
  ASSERT_EQ(left.size(), 2u) << out;
  EXPECT_FALSE(gone(left[0]));
  EXPECT_TRUE(eventuallyGone(left[1]));
}

TEST(TermPosix, WriteTypesIntoTheConsole) {
  TempDir dir;
  auto p = startSh(dir.path(), R"sh(read line; echo "got $line")sh");
  ASSERT_TRUE(p);
  const std::string typed = "hello\n";
  auto w = p->Write(typed.data(), typed.size());
  ASSERT_TRUE(w.ok()) << w.error().message();
  EXPECT_EQ(*w, typed.size());
  EXPECT_NE(readAll(*p).find("got hello\n"), std::string::npos);
  EXPECT_EQ(p->Wait(), 0);
}

namespace {

// Processes that try to outlive the setup that started them. Each script
// gets the folder as $1; every process carries it in an argument, and
// "started" appears in it once the escape has been made.
const std::string deaf = R"sh(trap '' TERM HUP
: > "$1/started"
exec "$1/sleeper" 300
)sh";
// Starts the deaf sleeper in a session of its own and leaves it an orphan.
const std::string fork2 = R"sh(setsid sh "$1/deaf.sh" "$1" &
exit 0
)sh";
// A loop, out of the session and orphaned, that keeps starting sleepers.
const std::string loop = R"sh(setsid sh -c '
  trap "" TERM HUP
  i=0
  while [ $i -lt 2000 ]; do
    "$0/sleeper" 300 &
    i=$((i + 1))
    [ $i -eq 50 ] && : > "$0/started"
  done
  wait' "$1" &
exit 0
)sh";
// A chain whose links each start the next one in a session of their own and
// end, so that its one live process keeps changing.
const std::string hop = R"sh(if [ "$2" -eq 1990 ]; then : > "$1/started"; fi
if [ "$2" -gt 0 ]; then
  setsid sh "$1/hop.sh" "$1" $(($2 - 1)) &
  exit 0
fi
exec "$1/sleeper" 300
)sh";

struct Kind {
  std::string name;
  std::string start;  // the line of the setup that starts the escape; $d is the folder
};

const std::vector<Kind> kinds = {
    {"a session daemon deaf to TERM and HUP", R"sh(setsid sh "$d/deaf.sh" "$d" &)sh"},
    {"a double fork out of the session", R"sh(sh "$d/fork2.sh" "$d")sh"},
    {"a double fork with a cleared environment", R"sh(env -i /bin/sh "$d/fork2.sh" "$d")sh"},
    {"a fork loop", R"sh(env -i /bin/sh "$d/loop.sh" "$d")sh"},
    {"a chain of orphans", R"sh(env -i /bin/sh "$d/hop.sh" "$d" 2000 &)sh"},
};

// The setup: starts the escape, waits (at most a minute) until it is made,
// says so, and goes on as a sleeper.
void writeTree(const TreeDir& dir, const Kind& k) {
  writeFile(dir / "deaf.sh", deaf);
  writeFile(dir / "fork2.sh", fork2);
  writeFile(dir / "loop.sh", loop);
  writeFile(dir / "hop.sh", hop);
  writeFile(dir / "setup.sh",
            "d=$PWD\n" + k.start +
                "\ni=0\n"
                "while [ ! -e \"$d/started\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
                "echo ready\n"
                "exec \"$d/sleeper\" 300\n");
}

}  // namespace

TEST(TermPosix, KillEndsEveryKindOfEscape) {
  for (const Kind& k : kinds)
    for (bool off : {false, true}) {
      SCOPED_TRACE(k.name + (off ? " without a namespace" : ""));
      EnvVar env("KESTRUNE_TEST_SUBREAPER", off ? std::optional<std::string>("1") : std::nullopt);
      TreeDir dir;
      writeTree(dir, k);
      auto p = term::Start(dir.path(), "sh", {dir / "setup.sh"});
      ASSERT_TRUE(p.ok()) << p.error().message();
      Watchdog dog(dir, 60s);
      term::Cleaner c;
      ASSERT_NE(readUntil(**p, c, "ready").find("ready"), std::string::npos);
      ASSERT_TRUE(std::filesystem::exists(dir / "started"));
      // A scan of /proc can miss the chain's one link as it moves on.
      ASSERT_TRUE(eventually([&] { return carrying(dir.path()).size() >= 2; }, 60s)) << "setup and escape";
      (*p)->Kill();
      readUntil(**p, c);
      EXPECT_EQ((*p)->Wait(), 128 + SIGKILL);
      EXPECT_FALSE(dog.stop()) << "the output did not end";
      EXPECT_TRUE(noneLeft(dir.path())) << list(carrying(dir.path()));
    }
}

// Run by the kill patterns below as a launcher of its own: starts the setup
// in the folder named by the environment, says which guard it got and when
// the setup is ready, then reads to the end and says how it ended.
TEST(TermPosixHelper, StartsATreeAndWaits) {
  const char* dir = std::getenv("KESTRUNE_TERM_HELPER_DIR");
  if (!dir) GTEST_SKIP() << "only runs as a helper";
  auto p = term::Start(dir, "sh", {std::string(dir) + "/setup.sh"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  std::cout << "guard " << (*p)->Guard() << std::endl;
  term::Cleaner c;
  std::cout << readUntil(**p, c, "ready") << std::endl;
  readUntil(**p, c);
  int64_t code = (*p)->Wait();
  term::Status lost = (*p)->Lost();
  std::cout << "code " << code << "\nlost " << (lost ? lost->message() : "") << std::endl;
  for (;;) ::pause();
}

namespace {

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile(e.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string st;
    pid_t parent = 0;
    rest >> st >> parent;
    if (parent == pid && !gone(std::atoi(name.c_str()))) out.push_back(std::atoi(name.c_str()));
  }
  return out;
}

// Whether no process but except carries token, as noneLeft.
bool noneLeftBut(const std::string& token, pid_t except) {
  int empty = 0;
  auto left = [&] {
    std::vector<pid_t> l = carrying(token);
    std::erase(l, except);
    return l;
  };
  return eventually([&] { return (empty = left().empty() ? empty + 1 : 0) >= 50; }, 60s);
}

// Someone who may make namespaces but has no privilege: players are not root.
constexpr uid_t player = 65534;

// Starts the helper above for dir, as the player when this test runs as root.
pid_t startLauncher(const TreeDir& dir, bool subreaper) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  // The folder as an argument marks the helper, and so its supervisor.
  std::vector<std::string> args = {exe, "--gtest_filter=TermPosixHelper.StartsATreeAndWaits", dir.path()};
  std::vector<std::string> env = kestrune::testing::environment(
      {{"KESTRUNE_TERM_HELPER_DIR", dir.path()},
       {"KESTRUNE_TEST_SUBREAPER", subreaper ? std::optional<std::string>("1") : std::nullopt}});
  bool root = ::geteuid() == 0;
  if (root && ::chown(dir.path().c_str(), player, player) != 0) return -1;
  std::vector<char*> a = term::pointers(args), e = term::pointers(env);
  std::string out = dir / "helper.out";
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
    if (root && (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, player, player, player) != 0 ||
                 ::syscall(SYS_setresuid, player, player, player) != 0))
      ::_exit(126);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  return pid;
}

enum class Killed { launcher, supervisor, both };

struct Pattern {
  std::string name;
  Killed who;
};

const std::vector<Pattern> patterns = {
    {"SIGKILL of the launcher", Killed::launcher},
    {"SIGKILL of its supervisor", Killed::supervisor},
    {"SIGKILL of both at once", Killed::both},
};

// Runs every kind of escape under a launcher of its own and kills the
// pattern's processes; with expectNone, nothing of the tree may be left.
// Returns what the helper said of the guard.
std::string killTable(const Pattern& pat, bool subreaper, bool expectNone) {
  std::string guard;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(pat.name + ", " + k.name + (subreaper ? ", subreaper" : ""));
    TreeDir dir;
    writeTree(dir, k);
    pid_t launcher = startLauncher(dir, subreaper);
    EXPECT_GT(launcher, 0);
    if (launcher <= 0) continue;
    auto said = [&] { return readFile(dir / "helper.out"); };
    bool ready = eventually([&] { return said().find("ready") != std::string::npos; }, 60s);
    if (!ready) {
      ::kill(launcher, SIGKILL);
      kestrune::testing::waitFor(launcher, 60s);
    }
    EXPECT_TRUE(ready) << said();
    if (!ready) continue;
    std::string out = said();
    size_t at = out.find("\nguard ");
    guard = at == std::string::npos ? "" : out.substr(at + 7, out.find('\n', at + 1) - at - 7);
    std::vector<pid_t> supervisor = childrenOf(launcher);
    EXPECT_EQ(supervisor.size(), 1u) << said();
    EXPECT_TRUE(eventually([&] { return carrying(dir.path()).size() >= 4; }, 60s))
        << "launcher, supervisor, setup and escape";
    // Both as killall would: the launcher, then its supervisor.
    if (pat.who != Killed::supervisor) ::kill(launcher, SIGKILL);
    if (pat.who != Killed::launcher)
      for (pid_t s : supervisor) ::kill(s, SIGKILL);
    if (std::getenv("KESTRUNE_TEST_COUNT_AFTER_5S")) {
      std::this_thread::sleep_for(5s);
      std::vector<pid_t> left = carrying(dir.path());
      if (pat.who == Killed::supervisor) std::erase(left, launcher);
      std::cout << "COUNT " << (subreaper ? "subreaper" : "namespace") << " | " << pat.name << " | " << k.name << " | "
                << left.size() << std::endl;
    }
    if (pat.who == Killed::supervisor) {
      // The launcher lives on and tells the player its helper was stopped.
      EXPECT_TRUE(eventually([&] { return said().find("\nlost ") != std::string::npos; }, 60s)) << said();
      EXPECT_NE(said().find("code 137\nlost the setup's supervisor ended before the setup (killed by signal 9)"),
                std::string::npos)
          << said();
    }
    if (expectNone) {
      EXPECT_TRUE(noneLeftBut(dir.path(), pat.who == Killed::supervisor ? launcher : 0)) << list(carrying(dir.path()));
    }
    if (pat.who == Killed::supervisor) ::kill(launcher, SIGKILL);
    auto code = kestrune::testing::waitFor(launcher, 60s);
    EXPECT_EQ(code, 128 + SIGKILL);
  }
  return guard;
}

// Whether an unprivileged process here may make a user namespace with a PID
// namespace in it, asked of the kernel by a child of ours.
bool namespacesAllowed() {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, player, player, player) != 0 ||
         ::syscall(SYS_setresuid, player, player, player) != 0))
      ::_exit(2);
    ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0 : 1);
  }
  return kestrune::testing::waitFor(pid, 60s) == 0;
}

}  // namespace

// However the launcher's side dies, its helper included, nothing the setup
// started is left: the kernel ends the setup's namespace. Run as a player
// would, without privilege.
TEST(TermPosix, EveryKillPatternEndsEveryKindOfEscape) {
  if (!namespacesAllowed()) GTEST_SKIP() << "this system lets no unprivileged process make a user namespace";
  for (const Pattern& pat : patterns) {
    std::string guard = killTable(pat, false, true);
    EXPECT_NE(guard.find("a PID namespace of its own"), std::string::npos) << guard;
  }
}

// Without namespaces the supervisor, a subreaper, still ends the tree when
// the launcher dies; its own death ends the setup but cannot reach a daemon,
// and the launcher then says its helper was stopped.
TEST(TermPosix, WithoutANamespaceTheLaunchersDeathStillEndsEveryEscape) {
  std::string guard = killTable(patterns[0], true, true);
  EXPECT_NE(guard.find("the supervisor as a subreaper (turned off by KESTRUNE_TEST_SUBREAPER)"), std::string::npos)
      << guard;
  killTable(patterns[1], true, false);
}

// The figures of the kill patterns: processes left 5 s after each kill, for
// each kind of escape and each guard, printed as COUNT lines. Only when asked
// (KESTRUNE_TEST_COUNT_AFTER_5S=1), as it waits on purpose.
TEST(TermPosixFigures, ProcessesLeftFiveSecondsAfterEachKill) {
  if (!std::getenv("KESTRUNE_TEST_COUNT_AFTER_5S")) GTEST_SKIP() << "only runs when asked";
  for (bool subreaper : {false, true})
    for (const Pattern& pat : patterns) killTable(pat, subreaper, false);
}

// The guard is said, and in force: the setup sees its own PID namespace, or
// the launcher's when the tests turn it off.
TEST(TermPosix, SaysWhichGuardIsInForce) {
  TempDir dir;
  const std::string ours = std::filesystem::read_symlink("/proc/self/ns/pid");
  for (bool off : {false, true}) {
    SCOPED_TRACE(off ? "turned off" : "namespace");
    EnvVar env("KESTRUNE_TEST_SUBREAPER", off ? std::optional<std::string>("1") : std::nullopt);
    auto p =
        startSh(dir.path(), R"sh(read -r me _ < /proc/self/stat; echo "$me"; readlink /proc/self/ns/pid; id -u)sh");
    ASSERT_TRUE(p);
    std::istringstream out(readAll(*p));
    std::string me, ns, uid;
    out >> me >> ns >> uid;
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_EQ(std::to_string(p->Pid()), me);
    EXPECT_EQ(uid, std::to_string(::geteuid()));
    if (off) {
      EXPECT_EQ(ns, ours);
      EXPECT_EQ(p->Guard(),
                "the supervisor as a subreaper (turned off by KESTRUNE_TEST_SUBREAPER): the setup's tree ends with the "
                "launcher, but not if the supervisor itself is killed");
    } else {
      EXPECT_NE(ns, ours);
      EXPECT_EQ(
          p->Guard(),
          "a PID namespace of its own: the kernel ends the setup's whole tree when the launcher or its supervisor "
          "ends");
    }
  }
}

TEST(TermPosixCommand, RunsHidden) {
  TempDir dir;
  EnvVar old("KESTRUNE_TEST_FOO", "old");
  struct Case {
    std::vector<std::string> args;
    bool keep;
    std::string want;  // the output, or a part of the error
    bool ok;
  };
  const std::vector<Case> cases = {
      {{"-c", R"sh(echo "$KESTRUNE_TEST_FOO $KESTRUNE_TEST_BAR"; [ -t 0 ] || echo no-terminal; )sh"
              R"sh((exec 3</dev/tty) 2>/dev/null || echo no-controlling-terminal; echo err >&2; pwd; cat)sh"},
       true,
       "new bar\nno-terminal\nno-controlling-terminal\n" + dir.path() + "\n",
       true},
      {{"-c", "exit 3"}, true, "exit status 3", false},
      {{"-c", "kill -KILL $$"}, false, "killed by signal 9", false},
      {{"-c", "echo quiet"}, false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    term::Command cmd("sh", c.args);
    cmd.Dir(dir.path())
        .Env("KESTRUNE_TEST_FOO", "newer")
        .Env("KESTRUNE_TEST_BAR", "bar")
        .Env("KESTRUNE_TEST_FOO", "new");
    if (c.keep) {
      auto r = cmd.Output();
      ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error().message());
      if (c.ok) {
        EXPECT_EQ(*r, c.want);
      } else {
        EXPECT_NE(r.error().message().find(c.want), std::string::npos) << r.error().message();
      }
    } else {
      auto s = cmd.Run();
      ASSERT_EQ(!s, c.ok) << (s ? s->message() : "ran");
      if (s) {
        EXPECT_NE(s->message().find(c.want), std::string::npos) << s->message();
      }
    }
  }
  auto missing = term::Command("kestrune-no-such-program", {}).Output();
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("not found"), std::string::npos);
}
