// Whole builds: a real archive from the loopback server, a real setup script
// on a pseudo terminal, and cancels in every stage.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "app.h"
#include "build.h"
#include "buildhelp.h"
#include "child.h"
#include "glob.h"
#include "paths.h"
#include "recording.h"
#include "testserver.h"
#include "testutil.h"

using namespace kestrune;
using kestrune::testing::alive;
using kestrune::testing::environment;
using kestrune::testing::eventually;
using kestrune::testing::fileItem;
using kestrune::testing::handRun;
using kestrune::testing::makeZip;
using kestrune::testing::spawn;
using kestrune::testing::waitFor;
using namespace std::chrono_literals;

namespace {

class BuildRun : public ::testing::Test, protected loopbackHome {
protected:
  App a;

  void SetUp() override {
    writeFile(home / "game/game.dat", "data");
    writeFile(home / "cfg/kestrune-launcher/port.json", R"({"game":")" + home.path() + R"(/game"})");
    a.load(loopbackPort());
    ASSERT_EQ(a.loaded().found, "The folder you chose before");
  }

  std::string archivePath(const std::string& repo = "corvalent/port") {
    return "/" + repo + "/archive/" + std::string(buildinfo::commit) + ".zip";
  }
  void serveSetup(const std::string& script) {
    srv.file(archivePath(), makeZip({fileItem("port-main/setup.sh", script, 0755)}));
  }
  std::string log() { return readFile(a.buildNow().logPath); }
  // Starts a build whose setup leaves a grandchild in a session of its own;
  // gives the grandchild's pid once the setup is at its first step, else -1.
  pid_t buildWithGrandchild() {
    serveSetup(
        "setsid sh -c 'read -r me _ < /proc/self/stat; echo $me > grandchild.pid; exec sleep 300' &\n"
        "sleep 300 &\n"
        "echo '[1/3] Waiting'\n"
        "wait\n");
    a.build();
    std::string pidFile = home / "kestrune/port/grandchild.pid";
    bool started =
        eventually([&] { return a.buildNow().step == 1 && fileExists(pidFile) && !readFile(pidFile).empty(); }, 60s);
    return started ? std::stoi(readFile(pidFile)) : -1;
  }
  std::string launcherLog() { return readFile(home / "cfg/kestrune-launcher/launcher.log"); }
  std::string reason() { return a.buildNow().reason; }
  // Back to the start screen the way the player goes: "Build again" on the
  // done screen, "Back" on the fail screen.
  void toStart() {
    if (a.screen() == screenDone) a.act(doneAction{doneKind::rebuild, {}});
    if (a.screen() == screenFail) a.act(failAction{failKind::back});
    ASSERT_EQ(a.screen(), screenStart);
  }
  // Loads the port again for a manifest changed by change, as a launcher
  // started with that manifest would.
  void reload(const std::function<void(manifest&)>& change) {
    manifest m = loopbackPort();
    change(m);
    a.load(m);
  }
};

TEST_F(BuildRun, SucceedsWithProgressLogAndState) {
  serveSetup(
      "printf '\\033[1;32m[1/2] Unpacking\\033[0m\\n'\n"
      "printf 'game is %s\\n' \"$1\"\n"
      "printf '[2/2] Linking\\n'\n"
      "printf '#!/bin/sh\\n' > play.sh\n");
  a.build();
  EXPECT_EQ(a.screen(), screenWork);
  ASSERT_TRUE(waitBuild(a));
  EXPECT_EQ(a.screen(), screenDone);
  EXPECT_EQ(a.buildNow().step, 2);
  EXPECT_EQ(a.buildNow().steps, 2);
  EXPECT_EQ(a.buildNow().stepText, "Linking");
  EXPECT_EQ(reason(), "");
  EXPECT_EQ(a.loaded().st.Built, buildinfo::commit);
  EXPECT_NE(readFile(a.loaded().stPath).find("\"built\": \"" + std::string(buildinfo::commit) + "\""),
            std::string::npos);
  EXPECT_EQ(a.loaded().launchers, std::vector<std::string>{home / "kestrune/port/play.sh"});

  EXPECT_TRUE(RE2::FullMatch(baseOf(a.buildNow().logPath), R"(port-\d{8}-\d{6}\.log)")) << a.buildNow().logPath;
  EXPECT_EQ(dirOf(a.buildNow().logPath), home / "kestrune/logs");
  std::string want = "kestrune installer: corvalent/port at " + std::string(buildinfo::commit) + ", " + systemKey +
                     "/amd64\ngame: " + home.path() + "/game\nbuilding in: " + home.path() +
                     "/kestrune/port\nDownloading corvalent/port (" + std::string(buildinfo::commit) +
                     ")\n\n> /bin/sh ./setup.sh " + home.path() + "/game\n[1/2] Unpacking\ngame is " + home.path() +
                     "/game\n[2/2] Linking\n";
  std::string got = log();
  EXPECT_EQ(got.substr(0, want.size()), want);
  EXPECT_TRUE(RE2::FullMatch(got.substr(std::min(want.size(), got.size())), R"(\n== exit code 0 after \d+s\n)")) << got;
  EXPECT_NE(launcherLog().find(" setup exit 0:  (its output: " + a.buildNow().logPath + ")\n"), std::string::npos);
}

TEST_F(BuildRun, ShowsTheSourceArrivingAndUnpacking) {
  // Enough files that the unpacking lasts a while on any machine.
  constexpr uint64_t count = 5000;
  std::vector<kestrune::testing::zipItem> items;
  for (uint64_t i = 0; i < count; i++) items.push_back(fileItem(fmt::format("port-main/src/f{}.c", i), "int x;\n"));
  items.push_back(fileItem("port-main/setup.sh", "printf '#!/bin/sh\\n' > play.sh\n", 0755));
  const std::string zip = makeZip(items);

  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with its length" : "chunked, without");
    std::filesystem::remove_all(home / "kestrune/port");
    // About two seconds of download, whatever the machine.
    srv.throttled(archivePath(), zip, zip.size() / 40 + 1, 50ms, announced);
    a.build();

    // Watched as the screen would, but far more often than it draws.
    std::vector<fetchView> seen;
    auto end = std::chrono::steady_clock::now() + 120s;
    while (a.building() && std::chrono::steady_clock::now() < end) {
      fetchView f = a.buildNow().fetch;
      if (seen.empty() || !(seen.back() == f)) seen.push_back(f);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(waitBuild(a));
    EXPECT_EQ(a.screen(), screenDone);
    // Once the setup runs there is nothing fetched to show.
    EXPECT_EQ(a.buildNow().fetch, fetchView{});

    const int64_t total = announced ? static_cast<int64_t>(zip.size()) : -1;
    auto arriving = std::find_if(seen.begin(), seen.end(), [&](const fetchView& f) {
      return f.stage == fetchStage::downloading && f.done > 0 && f.done < zip.size() && f.rate > 0;
    });
    ASSERT_NE(arriving, seen.end()) << "no part way download with a rate";
    EXPECT_EQ(arriving->total, total);
    EXPECT_EQ(arriving->sources, 1u);
    auto unpacking =
        std::find_if(seen.begin(), seen.end(), [](const fetchView& f) { return f.stage == fetchStage::unpacking; });
    ASSERT_NE(unpacking, seen.end()) << "no unpacking seen";
    EXPECT_EQ(unpacking->total, static_cast<int64_t>(count + 1));
    EXPECT_LE(unpacking->done, count + 1);
    EXPECT_LT(arriving, unpacking);
    // The counts only grow.
    for (size_t i = 1; i < seen.size(); i++) {
      if (seen[i].stage == seen[i - 1].stage && seen[i].stage != fetchStage::none) {
        EXPECT_GE(seen[i].done, seen[i - 1].done);
      }
    }
  }
}

TEST_F(BuildRun, FailuresGiveTheirReasons) {
  struct Case {
    const char* script;  // nullptr: the archive is missing
    bool noSetup;
    std::string reason;
    std::string line;  // a line the output holds
  };
  std::vector<Case> cases = {
      {"echo built nothing\n", false,
       "The setup finished but left no launcher script (looked for play* in " + home / "kestrune/port" + ").",
       "built nothing"},
      {"echo 'Setup stopped: the tools did not install.'\nexit 3\n", false, "The tools did not install.", ""},
      {"echo working\nexit 5\n", false, "The setup ended with exit code 5.", "working"},
      {nullptr, false,
       "The source corvalent/port at " + std::string(buildinfo::commit) +
           " is not on GitHub: the repository or that version cannot be found.",
       ""},
      {"exit 0\n", true, std::string("This installer has no setup command for ") + systemKey + ".", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::filesystem::remove_all(home / "kestrune/port");
    if (c.script) {
      serveSetup(c.script);
    } else {
      srv.status(archivePath(), 404);
    }
    if (c.noSetup) reload([](manifest& m) { m.Setup.clear(); });
    int before = srv.hits(archivePath());
    a.build();
    ASSERT_TRUE(waitBuild(a));
    EXPECT_EQ(a.screen(), screenFail);
    EXPECT_EQ(reason(), c.reason);
    std::string got = log();
    if (!c.line.empty()) {
      EXPECT_NE(got.find(c.line + "\n"), std::string::npos) << got;
    }
    if (!c.script) {
      EXPECT_NE(got.find("404"), std::string::npos) << got;
    }
    if (c.noSetup) {
      EXPECT_EQ(srv.hits(archivePath()), before);
    }
    EXPECT_EQ(a.loaded().st.Built, "");
    EXPECT_NE(launcherLog().find(": " + c.reason + " (its output: " + a.buildNow().logPath + ")\n"), std::string::npos);
  }
  // A manifest that names no launcher pattern cannot be told to have built.
  serveSetup("printf '#!/bin/sh\\n' > play.sh\n");
  reload([](manifest& m) {
    m.Setup = {{"default", {"/bin/sh", "./setup.sh"}}};
    m.Play.clear();
  });
  a.build();
  ASSERT_TRUE(waitBuild(a));
  EXPECT_EQ(a.screen(), screenFail);
  EXPECT_EQ(reason(), "The setup finished, but this installer names no launcher script to look for.");
}

TEST_F(BuildRun, NothingHappensWithoutTheGame) {
  // The game folder chosen before has gone.
  std::filesystem::remove_all(home / "game");
  a.build();
  EXPECT_EQ(a.screen(), screenStart);
  EXPECT_EQ(a.message(), "");
  EXPECT_FALSE(a.buildNow().running);
}

const char* stoppedMsg = "Stopped. Build again to carry on: finished steps are kept.";

// Checks the common end of every cancel: start screen, the player's reason,
// -2 in the build log and the launcher log.
void expectCancelled(App& a, const std::string& launcherLog) {
  EXPECT_EQ(a.screen(), screenStart);
  EXPECT_EQ(a.buildNow().reason, "Stopped by the player");
  EXPECT_NE(readFile(a.buildNow().logPath).find("\n== exit code -2 after "), std::string::npos);
  EXPECT_NE(launcherLog.find(" setup exit -2: Stopped by the player (its output: " + a.buildNow().logPath + ")\n"),
            std::string::npos)
      << launcherLog;
}

TEST_F(BuildRun, CancelDuringDownload) {
  srv.slow(archivePath(), "PK", 50ms);
  a.build();
  ASSERT_TRUE(eventually([&] { return srv.hits(archivePath()) > 0; }, 60s));
  a.cancel();
  EXPECT_EQ(a.message(), stoppedMsg);
  // A build asked for while the old one winds down is refused. On a busy
  // machine the old one can end between the two presses; then the new one
  // simply starts, and is stopped in turn.
  a.build();
  if (a.screen() == screenWork) {
    EXPECT_EQ(a.message(), "");
    a.cancel();
  } else {
    EXPECT_EQ(a.message(), "The last build is still stopping. Try again in a moment.");
    EXPECT_EQ(a.screen(), screenStart);
  }
  ASSERT_TRUE(waitBuild(a, 60s));
  expectCancelled(a, launcherLog());
  EXPECT_EQ(log().find("cancel"), std::string::npos) << "no error line for a cancelled download";
}

TEST_F(BuildRun, CancelBetweenDownloadsFetchesNothingMore) {
  Tasks tasks;
  kestrune::BuildRun run{tasks, [](int64_t) {}};
  job j;
  j.root = a.loaded().st.Root;
  j.dir = a.loaded().repoDir();
  j.argv = {"/bin/true"};
  j.srcs = {{"corvalent/port", buildinfo::commit, "port"}};
  j.ctx.request_stop();
  serveSetup("exit 0\n");
  EXPECT_EQ(run.runBuild(j, nullptr), -2);
  EXPECT_EQ(srv.hits(archivePath()), 0);
}

TEST_F(BuildRun, CancelBeforeTheProcessIsStoredStopsIt) {
  Tasks tasks;
  kestrune::BuildRun run{tasks, [](int64_t) {}};
  job j;
  j.root = a.loaded().st.Root;
  j.dir = home.path();
  j.argv = {"/bin/sh", "-c", "sleep 60"};
  run.cancel();
  // Left alone the setup would end with 0 after a minute; stopped, a signal ends it.
  EXPECT_GT(run.runBuild(j, nullptr), 128);
}

TEST_F(BuildRun, CancelWhileTheSetupRunsStopsTheWholeTree) {
  pid_t grandchild = buildWithGrandchild();
  ASSERT_GT(grandchild, 0) << "the setup did not start its grandchild";
  EXPECT_TRUE(alive(grandchild));
  a.cancel();
  EXPECT_EQ(a.screen(), screenStart);
  EXPECT_EQ(a.message(), stoppedMsg);
  ASSERT_TRUE(waitBuild(a, 60s));
  expectCancelled(a, launcherLog());
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }, 60s)) << "grandchild " << grandchild << " survived";
}

// Closing the launcher mid-build: its tasks stop before the record goes, so
// the setup's tree ends with it and the log gets its closing line.
TEST_F(BuildRun, ShuttingDownEndsTheSetupsTree) {
  pid_t grandchild = buildWithGrandchild();
  ASSERT_GT(grandchild, 0) << "the setup did not start its grandchild";
  auto stopped = std::async(std::launch::async, [&] { a.background().stopAll(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "a task did not stop";
  EXPECT_EQ(a.background().active(), 0u);
  EXPECT_FALSE(a.building());
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }, 60s)) << "grandchild " << grandchild << " survived";
  EXPECT_TRUE(RE2::PartialMatch(log(), R"(\n== exit code -?\d+ after \d+s\n$)")) << log();
}

// The launcher's helper killed under a running build: the player reads that
// it was stopped, not that the setup failed, and nothing of the setup is left
// where the kernel can end it all.
TEST_F(BuildRun, AStoppedHelperIsNotTheSetupsFailure) {
  pid_t grandchild = buildWithGrandchild();
  ASSERT_GT(grandchild, 0) << "the setup did not start its grandchild";
  auto parentOf = [](pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos ? 0 : std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
  };
  pid_t helper = grandchild;
  while (helper > 1 && parentOf(helper) != ::getpid()) helper = parentOf(helper);
  ASSERT_GT(helper, 1) << "no helper between this launcher and the setup";
  ::kill(helper, SIGKILL);
  ASSERT_TRUE(waitBuild(a, 60s));
  EXPECT_EQ(a.screen(), screenFail);
  EXPECT_EQ(reason(),
            "The launcher's helper that ran the setup was stopped, and the setup with it. Build again to carry on.");
  EXPECT_NE(launcherLog().find(" setup exit 137: The launcher's helper that ran the setup was stopped"),
            std::string::npos)
      << launcherLog();
  EXPECT_NE(log().find("the setup's supervisor ended before the setup (killed by signal 9)"), std::string::npos)
      << log();
  if (launcherLog().find(" runs under a PID namespace") != std::string::npos)
    EXPECT_TRUE(eventually([&] { return !alive(grandchild); }, 60s)) << "grandchild " << grandchild << " survived";
}

// Two launchers of one port: while one builds, the other says so and starts
// nothing; once the first lets go, the second builds.
TEST_F(BuildRun, OneBuilderPerPort) {
  serveSetup("while [ ! -f go ]; do sleep 0.05; done\nprintf '#!/bin/sh\\n' > play.sh\n");
  std::string go = home / "kestrune/port/go";
  std::string logs = home / "kestrune/logs";
  std::filesystem::create_directories(logs);
  for (bool otherProcess : {false, true}) {
    SCOPED_TRACE(otherProcess ? "held by another process" : "held by another launcher");
    std::filesystem::remove(go);
    int hits = srv.hits(archivePath());
    App other;
    pid_t holder = -1;
    if (otherProcess) {
      std::string ready = home / "holder.ready";
      std::filesystem::remove(ready);
      holder = spawn({"/bin/sh", "-c",
                      "exec 9>>'" + a.loaded().lockPath() + "' && flock -n 9 && : > '" + ready + "' && exec sleep 300"},
                     environment({}));
      ASSERT_GT(holder, 0);
      ASSERT_TRUE(eventually([&] { return fileExists(ready); }));
    } else {
      other.load(a.loaded().m);
      other.build();
      ASSERT_EQ(other.screen(), screenWork);
    }
    size_t logsBefore = std::distance(std::filesystem::directory_iterator(logs), {});
    toStart();
    a.build();
    EXPECT_EQ(a.message(), "A build of this game is already running in another window.");
    EXPECT_EQ(a.screen(), screenStart);
    EXPECT_FALSE(a.buildNow().running);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(logs), {}), logsBefore) << "no log of its own";

    if (otherProcess) {
      ::kill(holder, SIGKILL);
      ASSERT_TRUE(waitFor(holder, 20s).has_value());
    } else {
      writeFile(go, "");
      ASSERT_TRUE(waitBuild(other));
      EXPECT_EQ(other.screen(), screenDone);
    }
    writeFile(go, "");
    a.build();
    EXPECT_EQ(a.screen(), screenWork);
    ASSERT_TRUE(waitBuild(a));
    EXPECT_EQ(a.screen(), screenDone);
    // The other launcher's build and this one's second: the refused one fetched nothing.
    EXPECT_EQ(srv.hits(archivePath()), hits + (otherProcess ? 1 : 2));
  }
}

// The lock stays with the launcher: the setup sees it taken, holds no
// descriptor of it (nor of the build log), and it is free once the build ends.
TEST_F(BuildRun, TheLockIsTheLaunchersAlone) {
  std::string lp = a.loaded().lockPath();
  serveSetup("if flock -n '" + lp +
             "' true; then echo lock-free; else echo lock-held; fi\n"
             "read -r me _ < /proc/self/stat; for f in /proc/$me/fd/*; do echo \"fd $(readlink \"$f\")\"; done\n"
             "printf '#!/bin/sh\\n' > play.sh\n");
  a.build();
  ASSERT_TRUE(waitBuild(a));
  EXPECT_EQ(a.screen(), screenDone);
  std::string got = log();
  EXPECT_NE(got.find("lock-held\n"), std::string::npos) << got;
  EXPECT_NE(got.find("fd /dev/"), std::string::npos) << got;
  EXPECT_EQ(got.find("fd " + lp), std::string::npos) << got;
  EXPECT_EQ(got.find("fd " + a.buildNow().logPath), std::string::npos) << got;
  EXPECT_TRUE(fileLock::tryLock(lp).ok());
}

std::string stampAt(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Logs of earlier builds already hold the names of the seconds in which this
// build can start: it takes the next free counter and leaves them whole.
TEST_F(BuildRun, LogNamesNeverCollide) {
  serveSetup("printf '#!/bin/sh\\n' > play.sh\n");
  std::string logs = home / "kestrune/logs";
  std::time_t now = std::time(nullptr);
  std::vector<std::string> earlier;
  for (int s = 0; s < 9; s++)
    for (std::string counter : {"", "-2"}) earlier.push_back("port-" + stampAt(now + s) + counter + ".log");
  for (const std::string& e : earlier) writeFile(logs + "/" + e, "earlier " + e);
  a.build();
  ASSERT_TRUE(waitBuild(a));
  EXPECT_TRUE(RE2::FullMatch(baseOf(a.buildNow().logPath), R"(port-\d{8}-\d{6}-3\.log)")) << a.buildNow().logPath;
  EXPECT_TRUE(log().starts_with("kestrune installer: corvalent/port")) << log();
  for (const std::string& e : earlier) EXPECT_EQ(readFile(logs + "/" + e), "earlier " + e);
}

// A build keeps this port's newest logs and removes the older ones; nothing
// else in the folder is touched, a file of the player's with a log's name
// included.
TEST_F(BuildRun, OldLogsArePruned) {
  serveSetup("printf '#!/bin/sh\\n' > play.sh\n");
  std::string logs = home / "kestrune/logs";
  std::vector<std::string> older, kept;
  for (int d = 1; d <= 4; d++) older.push_back("port-2001010" + std::to_string(d) + "-120000.log");
  // One second, three builds: the counters order them.
  older.push_back("port-20010105-120000.log");
  older.push_back("port-20010105-120000-2.log");
  kept.push_back("port-20010105-120000-10.log");
  for (int d = 6; d <= 23; d++) kept.push_back(fmt::format("port-200101{:02d}-120000.log", d));
  ASSERT_EQ(kept.size() + 1, logsKept);
  const std::vector<std::string> others = {"notes.txt",
                                           "other-20000101-000000.log",
                                           "port-extra-20000101-000000.log",
                                           "port-20000101-000000.log.bak",
                                           "port-19990101-000000.txt",
                                           "port-19970101-000000.log"};
  const std::string head = "kestrune installer: corvalent/port at abc, linux/amd64\n";
  for (const auto& f : older) writeFile(logs + "/" + f, head);
  for (const auto& f : kept) writeFile(logs + "/" + f, head);
  for (const auto& f : others) writeFile(logs + "/" + f, "");
  std::filesystem::create_directory(logs + "/port-19990101-000000.log");
  std::filesystem::create_symlink("notes.txt", logs + "/port-19980101-000000.log");

  a.build();
  ASSERT_TRUE(waitBuild(a));
  for (const auto& f : older) EXPECT_FALSE(fileExists(logs + "/" + f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fileExists(logs + "/" + f)) << f;
  for (const auto& f : others) EXPECT_TRUE(fileExists(logs + "/" + f)) << f;
  EXPECT_TRUE(std::filesystem::is_directory(logs + "/port-19990101-000000.log"));
  EXPECT_TRUE(std::filesystem::is_symlink(logs + "/port-19980101-000000.log"));
  EXPECT_TRUE(fileExists(a.buildNow().logPath));
}

// Past its cap a log keeps the first bytes and the last, says how much it
// left out between them, and still ends with the exit code.
TEST_F(BuildRun, LogKeepsItsHeadAndTail) {
  serveSetup("i=1; while [ $i -le 3000 ]; do echo \"line $i\"; i=$((i+1)); done\nprintf '#!/bin/sh\\n' > play.sh\n");
  std::string whole = "kestrune installer: corvalent/port at " + std::string(buildinfo::commit) + ", " + systemKey +
                      "/amd64\ngame: " + home.path() + "/game\nbuilding in: " + home.path() +
                      "/kestrune/port\nDownloading corvalent/port (" + std::string(buildinfo::commit) +
                      ")\n\n> /bin/sh ./setup.sh " + home.path() + "/game\n";
  for (int i = 1; i <= 3000; i++) whole += "line " + std::to_string(i) + "\n";
  struct Case {
    int64_t head;
    size_t keep;
  };
  // The third head ends exactly where the launcher's own header does, so the
  // first output byte past it comes in a write of its own.
  int64_t header = static_cast<int64_t>(whole.find("Downloading"));
  for (const Case& c : {Case{4096, 1024}, Case{static_cast<int64_t>(whole.size()) - 100, 1024}, Case{header, 1024}}) {
    SCOPED_TRACE(c.head);
    // The limits are the build run's own: one of the test's, started as the
    // launcher starts its build.
    std::optional<int64_t> code;
    handRun own([&](int64_t c) { code = c; });
    kestrune::BuildRun& run = own.run;
    run.logHead = c.head;
    run.logKeep = c.keep;
    const Port& p = a.loaded();
    auto held = p.lockBuild();
    ASSERT_TRUE(held.ok()) << held.error().message();
    auto j = buildJob(p);
    run.start(j, std::move(*held), join(p.st.Root, "logs"), p.m.name(), buildHeader(p, *j));
    ASSERT_TRUE(eventually([&] { return !run.running(); }, 60s));
    own.tasks.runPosted();
    ASSERT_EQ(code, 0) << run.snapshot().reason;
    std::string got = readFile(run.snapshot().logPath);
    std::string cut = fmt::format(
        "\n== this log keeps the first {} of the output and its last 1 KiB; what lies between is left out\n",
        c.head == 4096 ? "4 KiB" : std::to_string(c.head) + " bytes");
    ASSERT_EQ(got.substr(0, c.head + cut.size()), whole.substr(0, c.head) + cut);
    std::string rest = got.substr(c.head + cut.size()), left, tail;
    ASSERT_TRUE(
        RE2::FullMatch(rest, R"((?s)(?:== (\d+) bytes left out\n)?(.*)\n== exit code 0 after \d+s\n)", &left, &tail))
        << rest;
    EXPECT_TRUE(whole.ends_with(tail));
    EXPECT_LE(tail.size(), c.keep);
    int64_t gone = left.empty() ? 0 : std::stoll(left);
    EXPECT_EQ(c.head + gone + static_cast<int64_t>(tail.size()), static_cast<int64_t>(whole.size()));
    // Something was left out only when the tail could not hold the rest, and then the tail starts a line.
    EXPECT_EQ(gone > 0, static_cast<int64_t>(whole.size()) - c.head > static_cast<int64_t>(c.keep));
    if (gone > 0) {
      EXPECT_TRUE(tail.starts_with("line ")) << tail;
    }
  }
}

// One bar for the whole build: the download, the unpacking and the setup's
// steps fill it in turn, and it never moves back, not even when the setup
// starts its step count again.
TEST_F(BuildRun, TheBarOnlyMovesForward) {
  std::vector<kestrune::testing::zipItem> items;
  for (int i = 0; i < 2000; i++) items.push_back(fileItem(fmt::format("port-main/src/f{}.c", i), "int x;\n"));
  items.push_back(fileItem("port-main/setup.sh",
                           "for s in '[1/3] a' '[2/3] b' '[3/3] c' '[1/2] again' '[2/2] end'; do\n"
                           "  printf '%s\\n' \"$s\"; sleep 0.2\ndone\nprintf '#!/bin/sh\\n' > play.sh\n",
                           0755));
  const std::string zip = makeZip(items);
  srv.throttled(archivePath(), zip, zip.size() / 20 + 1, 50ms, true);
  a.build();
  std::vector<double> seen;
  auto end = std::chrono::steady_clock::now() + 120s;
  while (a.building() && std::chrono::steady_clock::now() < end) {
    double b = a.buildNow().bar;
    if (seen.empty() || seen.back() != b) seen.push_back(b);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(waitBuild(a));
  EXPECT_EQ(a.screen(), screenDone);
  seen.push_back(a.buildNow().bar);
  for (size_t i = 1; i < seen.size(); i++) EXPECT_GE(seen[i], seen[i - 1]) << "sample " << i;
  // Part way through the download, then the setup's share, then its last step.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double b) { return b > 0 && b < fetchPart; }));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double b) { return b > fetchPart && b < 1; }));
  EXPECT_DOUBLE_EQ(seen.back(), fetchPart + (1 - fetchPart) * 2 / 3);
}

// A launcher script that goes between the build's end and the window hearing
// of it (a process the setup left behind took it): the fail screen still says
// what was looked for and where, never an empty reason.
TEST_F(BuildRun, NoScriptWhereTheLauncherLooksIsExplained) {
  App app;
  app.load(loopbackPort());
  serveSetup("printf '#!/bin/sh\\n' > play.sh\n");
  app.build();
  // The end is posted for the frame loop; nothing runs it until runLater.
  auto end = std::chrono::steady_clock::now() + 120s;
  while (app.building() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(app.building());
  ASSERT_TRUE(std::filesystem::remove(home / "kestrune/port/play.sh"));
  ASSERT_TRUE(waitBuild(app));
  EXPECT_EQ(app.screen(), screenFail);
  EXPECT_EQ(app.buildNow().reason,
            "The setup finished but left no launcher script (looked for play* in " + home / "kestrune/port" + ").");
}

}  // namespace
