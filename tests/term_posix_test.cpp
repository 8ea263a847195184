#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "readconsole.h"
#include "term/term.h"
#include "testutil.h"

extern char** environ;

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
  for (int i = 0; i < 400 && !gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return gone(pid);
}

// Kills the processes a test left on purpose (or by failing), and only them:
// those whose tree mark names the launcher that started them. A process may
// not have become "sleep" yet when the test ends, and in the middle of its
// exec its environment reads empty for a moment.
struct Sleepers {
  std::vector<pid_t> pids;
  pid_t launcher = ::getpid();
  ~Sleepers() {
    const std::string mark = "KESTRUNE_TREE=" + std::to_string(launcher) + "-";
    for (pid_t p : pids) {
      for (int tries = 0; tries < 200 && !gone(p); ++tries) {
        if (marked(p, mark)) {
          ::kill(p, SIGKILL);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  static bool marked(pid_t p, const std::string& mark) {
    std::istringstream env(readFile("/proc/" + std::to_string(p) + "/environ"));
    for (std::string e; std::getline(env, e, '\0');)
      if (e.rfind(mark, 0) == 0) return true;
    return false;
  }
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

TEST(TermPosix, KillStopsTheWholeTree) {
  TempDir dir;
  Sleepers left;
  // A sleeper in a session of its own, one whose parent is gone, one a level
  // further down, and a plain one.
  auto p = startSh(dir.path(), R"sh(setsid sleep 1000 & echo "pid $!"
sh -c 'setsid sleep 1001 & echo "pid $!"'
sh -c 'sleep 1002 & echo "pid $!"; wait' &
sleep 1003 & echo "pid $!"
sleep 0.2; echo ready; wait)sh");
  ASSERT_TRUE(p);
  term::Cleaner c;
  std::string out = readUntil(*p, c, "ready");
  left.pids = pids(out);
  ASSERT_EQ(left.pids.size(), 4u) << out;
  left.pids.push_back(static_cast<pid_t>(p->Pid()));
  for (pid_t pid : left.pids) ASSERT_FALSE(gone(pid)) << pid;

  std::thread a([&] { p->Kill(); }), b([&] { p->Kill(); });
  a.join();
  b.join();
  readUntil(*p, c);
  EXPECT_EQ(p->Wait(), 128 + SIGKILL);
  for (pid_t pid : left.pids) EXPECT_TRUE(eventuallyGone(pid)) << pid;
}

TEST(TermPosix, KillAfterTheEndDoesNothing) {
  TempDir dir;
  Sleepers left;
  // Left behind on purpose; deaf to the hang-up, so only Kill could end it.
  auto p = startSh(dir.path(), R"sh(trap '' HUP; setsid sleep 1000 & echo "pid $!")sh");
  ASSERT_TRUE(p);
  left.pids = pids(readAll(*p));
  ASSERT_EQ(left.pids.size(), 1u);
  EXPECT_EQ(p->Wait(), 0);
  ASSERT_FALSE(gone(left.pids[0]));
  p->Kill();
  p->Kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(gone(left.pids[0]));
  EXPECT_EQ(p->Wait(), 0);
}

TEST(TermPosix, StreamEndsAlthoughAProcessHoldsTheTerminal) {
  TempDir dir;
  Sleepers left;
  // The first sleeper ignores the hang-up and keeps the terminal open; the
  // second one gets it when the child ends.
  auto p = startSh(dir.path(), R"sh(trap '' HUP; sleep 1000 & echo "pid $!"
trap - HUP; sleep 1001 & echo "pid $!"
echo bye)sh");
  ASSERT_TRUE(p);
  std::string out = readAll(*p);
  EXPECT_NE(out.find("bye\n"), std::string::npos) << out;
  EXPECT_EQ(p->Wait(), 0);
  left.pids = pids(out);
  ASSERT_EQ(left.pids.size(), 2u) << out;
  EXPECT_FALSE(gone(left.pids[0]));
  EXPECT_TRUE(eventuallyGone(left.pids[1]));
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

// Run by LauncherDeathTakesTheTreeAlong as a launcher of its own that dies.
// The child is deaf to the hang-up, so only the parent-death signal ends it.
TEST(TermPosixHelper, StartsAndWaitsToBeKilled) {
  if (!std::getenv("KESTRUNE_TERM_HELPER")) GTEST_SKIP() << "only runs as a helper";
  auto p = startSh(".", R"sh(sleep 1000 & echo "pid $!"; trap '' HUP; echo "pid $$"; echo ready; wait)sh");
  ASSERT_TRUE(p);
  term::Cleaner c;
  std::cout << readUntil(*p, c, "ready") << std::endl;
  ::pause();
}

TEST(TermPosix, LauncherDeathTakesTheTreeAlong) {
  Sleepers left;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> args = {exe, "--gtest_filter=TermPosixHelper.StartsAndWaitsToBeKilled"};
  std::vector<std::string> env = {"KESTRUNE_TERM_HELPER=1", "PATH=/usr/bin:/bin"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t helper;
  ASSERT_EQ(::posix_spawn(&helper, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
  left.launcher = helper;
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);

  std::string text;
  char buf[512];
  while (text.find("ready") == std::string::npos) {
    ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
  }
  ::close(out[0]);
  left.pids = pids(text);
  ::kill(helper, SIGKILL);
  int status;
  ::waitpid(helper, &status, 0);
  ASSERT_EQ(left.pids.size(), 2u) << text;
  for (pid_t pid : left.pids) EXPECT_TRUE(eventuallyGone(pid)) << pid;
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
