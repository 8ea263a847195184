#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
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
#include "testutil.h"

using kestrune::testing::eventually;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<term::Proc> startSh(const std::string& dir, const std::string& script) {
  auto p = term::Start(dir, "sh", {"-c", script});
  EXPECT_TRUE(p.ok()) << p.error().message();
  return p.ok() ? *p : nullptr;
}

// The numbers of the lines "pid N" in text.
std::vector<pid_t> pids(const std::string& text) {
  std::vector<pid_t> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("pid ", 0) == 0) out.push_back(std::atoi(line.c_str() + 4));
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
      R"sh([ "$(cut -d' ' -f6 /proc/$$/stat)" = $$ ] && echo own-session; pwd)sh";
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
  };
  for (const Case& c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"kill -TERM $$", 128 + SIGTERM},
                        Case{"kill -KILL $$", 128 + SIGKILL}}) {
    SCOPED_TRACE(c.script);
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
  auto p = startSh(dir.path(), R"sh(ls -1 /proc/$$/fd; exit 0)sh");
  ::close(leaky);
  ASSERT_TRUE(p);
  EXPECT_EQ(readAll(*p), "0\n1\n2\n");
  EXPECT_EQ(p->Wait(), 0);
}

TEST(TermPosix, KillStopsTheWholeTree) {
  TreeDir dir;
  // A sleeper in a session of its own, one whose parent is gone, one a level
  // further down, and a plain one.
  auto p = startSh(dir.path(), R"sh(s=$PWD/sleeper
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
  auto p = startSh(dir.path(), R"sh(trap '' HUP; setsid "$PWD/sleeper" 1000 & echo "pid $!")sh");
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

TEST(TermPosix, StreamEndsAlthoughAProcessHoldsTheTerminal) {
  TreeDir dir;
  // The first sleeper ignores the hang-up and keeps the terminal open; the
  // second one gets it when the child ends.
  auto p = startSh(dir.path(), R"sh(trap '' HUP; "$PWD/sleeper" 1000 & echo "pid $!"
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
  writeFile(dir / "setup.sh", "d=$PWD\n" + k.start +
                                  "\ni=0\n"
                                  "while [ ! -e \"$d/started\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
                                  "echo ready\n"
                                  "exec \"$d/sleeper\" 300\n");
}

}  // namespace

TEST(TermPosix, KillEndsEveryKindOfEscape) {
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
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

// Run by LauncherDeathEndsEveryKindOfEscape as a launcher of its own that is
// killed: starts the setup in the folder named by the environment, and
// reports when it is ready.
TEST(TermPosixHelper, StartsATreeAndWaits) {
  const char* dir = std::getenv("KESTRUNE_TERM_HELPER_DIR");
  if (!dir) GTEST_SKIP() << "only runs as a helper";
  auto p = term::Start(dir, "sh", {std::string(dir) + "/setup.sh"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  term::Cleaner c;
  std::cout << readUntil(**p, c, "ready") << std::endl;
  for (;;) ::pause();
}

TEST(TermPosix, LauncherDeathEndsEveryKindOfEscape) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    TreeDir dir;
    writeTree(dir, k);
    // The folder as an argument marks the helper, and so its supervisor.
    pid_t helper = kestrune::testing::spawn(
        {exe, "--gtest_filter=TermPosixHelper.StartsATreeAndWaits", dir.path()},
        kestrune::testing::environment({{"KESTRUNE_TERM_HELPER_DIR", dir.path()}}), dir / "helper.out");
    ASSERT_GT(helper, 0);
    bool ready = eventually([&] { return readFile(dir / "helper.out").find("ready") != std::string::npos; }, 60s);
    if (!ready) {
      ::kill(helper, SIGKILL);
      kestrune::testing::waitFor(helper, 60s);
    }
    ASSERT_TRUE(ready) << readFile(dir / "helper.out");
    ASSERT_TRUE(eventually([&] { return carrying(dir.path()).size() >= 3; }, 60s)) << "helper, setup and escape";
    ::kill(helper, SIGKILL);
    EXPECT_EQ(kestrune::testing::waitFor(helper, 60s), 128 + SIGKILL);
    EXPECT_TRUE(noneLeft(dir.path())) << list(carrying(dir.path()));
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
      {{"-c",
        R"sh(echo "$KESTRUNE_TEST_FOO $KESTRUNE_TEST_BAR"; [ -t 0 ] || echo no-terminal; )sh"
        R"sh((exec 3</dev/tty) 2>/dev/null || echo no-controlling-terminal; echo err >&2; pwd; cat)sh"},
       true, "new bar\nno-terminal\nno-controlling-terminal\n" + dir.path() + "\n", true},
      {{"-c", "exit 3"}, true, "exit status 3", false},
      {{"-c", "kill -KILL $$"}, false, "killed by signal 9", false},
      {{"-c", "echo quiet"}, false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    term::Command cmd("sh", c.args);
    cmd.Dir(dir.path()).Env("KESTRUNE_TEST_FOO", "newer").Env("KESTRUNE_TEST_BAR", "bar").Env("KESTRUNE_TEST_FOO", "new");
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
