// Whole builds: a real archive from the loopback server, a real setup script
// on a pseudo terminal, and cancels in every stage.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "app.h"
#include "child.h"
#include "buildhelp.h"
#include "paths.h"
#include "testserver.h"
#include "testutil.h"

using namespace kestrune;
using kestrune::testing::alive;
using kestrune::testing::eventually;
using kestrune::testing::fileItem;
using kestrune::testing::makeZip;
using namespace std::chrono_literals;

namespace {



class BuildRun : public ::testing::Test, protected loopbackHome {
protected:
  App a;

  void SetUp() override {
    writeFile(home / "game/game.dat", "data");
    writeFile(home / "cfg/kestrune-launcher/port.json", R"({"game":")" + home.path() + R"(/game"})");
    manifest m;
    m.Repo = "corvalent/port";
    m.Play = "play*";
    m.Game.Files = {"game.dat"};
    m.Setup = {{"default", {"/bin/sh", "./setup.sh", "{game}"}}};
    a.load(m);
    ASSERT_EQ(a.found, "The folder you chose before");
  }

  std::string archivePath(const std::string& repo = "corvalent/port") {
    return "/" + repo + "/archive/" + commit + ".zip";
  }
  void serveSetup(const std::string& script) {
    srv.file(archivePath(), makeZip({fileItem("port-main/setup.sh", script, 0755)}));
  }
  std::string log() { return readFile(a.logPath); }
  std::string launcherLog() { return readFile(home / "cfg/kestrune-launcher/launcher.log"); }
  std::string reason() {
    std::lock_guard lock(a.mu);
    return a.reason;
  }
};

TEST_F(BuildRun, SucceedsWithProgressLogAndState) {
  serveSetup(
      "printf '\\033[1;32m[1/2] Unpacking\\033[0m\\n'\n"
      "printf 'game is %s\\n' \"$1\"\n"
      "printf '[2/2] Linking\\n'\n"
      "printf '#!/bin/sh\\n' > play.sh\n");
  a.build();
  EXPECT_EQ(a.scr, screenWork);
  ASSERT_TRUE(waitBuild(a));
  EXPECT_EQ(a.scr, screenDone);
  EXPECT_EQ(a.step, 2);
  EXPECT_EQ(a.steps, 2);
  EXPECT_EQ(a.stepText, "Linking");
  EXPECT_EQ(reason(), "");
  EXPECT_EQ(a.st.Built, commit);
  EXPECT_NE(readFile(a.stPath).find("\"built\": \"" + commit + "\""), std::string::npos);
  EXPECT_EQ(a.launchers, std::vector<std::string>{home / "kestrune/port/play.sh"});

  EXPECT_TRUE(RE2::FullMatch(baseOf(a.logPath), R"(port-\d{8}-\d{6}\.log)")) << a.logPath;
  EXPECT_EQ(dirOf(a.logPath), home / "kestrune/logs");
  std::string want = "kestrune installer: corvalent/port at " + commit + ", " + systemKey +
                     "/amd64\ngame: " + home.path() + "/game\nbuilding in: " + home.path() +
                     "/kestrune/port\nDownloading corvalent/port (" + commit + ")\n\n> /bin/sh ./setup.sh " +
                     home.path() + "/game\n[1/2] Unpacking\ngame is " + home.path() + "/game\n[2/2] Linking\n";
  std::string got = log();
  EXPECT_EQ(got.substr(0, want.size()), want);
  EXPECT_TRUE(RE2::FullMatch(got.substr(std::min(want.size(), got.size())), R"(\n== exit code 0 after \d+s\n)"))
      << got;
  EXPECT_NE(launcherLog().find(" setup exit 0:  (its output: " + a.logPath + ")\n"), std::string::npos);
}

TEST_F(BuildRun, FailuresGiveTheirReasons) {
  struct Case {
    const char* script;  // nullptr: the archive is missing
    bool noSetup;
    std::string reason;
    std::string line;  // a line the output holds
  };
  std::vector<Case> cases = {
      {"echo built nothing\n", false, "", "built nothing"},
      {"echo 'Setup stopped: the tools did not install.'\nexit 3\n", false, "The tools did not install.", ""},
      {"echo working\nexit 5\n", false, "The setup ended with exit code 5.", "working"},
      {nullptr, false, "Could not download corvalent/port. Check the internet connection and try again.", ""},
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
    if (c.noSetup) a.m.Setup.clear();
    int before = srv.hits(archivePath());
    a.build();
    ASSERT_TRUE(waitBuild(a));
    EXPECT_EQ(a.scr, screenFail);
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
    EXPECT_EQ(a.st.Built, "");
  }
}

TEST_F(BuildRun, NothingHappensWithoutTheGame) {
  a.st.Game = home / "elsewhere";
  a.build();
  EXPECT_EQ(a.scr, screenStart);
  EXPECT_EQ(a.msg, "");
  EXPECT_FALSE(a.running);
}

const char* stoppedMsg = "Stopped. Build again to carry on: finished steps are kept.";

// Checks the common end of every cancel: start screen, the player's reason,
// -2 in the build log and the launcher log.
void expectCancelled(App& a, const std::string& launcherLog) {
  EXPECT_EQ(a.scr, screenStart);
  EXPECT_EQ(a.reason, "Stopped by the player");
  EXPECT_NE(readFile(a.logPath).find("\n== exit code -2 after "), std::string::npos);
  EXPECT_NE(launcherLog.find(" setup exit -2: Stopped by the player (its output: " + a.logPath + ")\n"),
            std::string::npos)
      << launcherLog;
}

TEST_F(BuildRun, CancelDuringDownload) {
  srv.slow(archivePath(), "PK", 50ms);
  a.build();
  ASSERT_TRUE(eventually([&] { return srv.hits(archivePath()) > 0; }, 60s));
  a.cancel();
  EXPECT_EQ(a.msg, stoppedMsg);
  a.build();  // refused while the old build winds down
  EXPECT_EQ(a.msg, "The last build is still stopping. Try again in a moment.");
  EXPECT_EQ(a.scr, screenStart);
  ASSERT_TRUE(waitBuild(a, 60s));
  expectCancelled(a, launcherLog());
  EXPECT_EQ(log().find("cancel"), std::string::npos) << "no error line for a cancelled download";
}

TEST_F(BuildRun, CancelBetweenDownloadsFetchesNothingMore) {
  job j;
  j.root = a.st.Root;
  j.dir = a.repoDir();
  j.argv = {"/bin/true"};
  j.srcs = {{"corvalent/port", commit, "port"}};
  j.ctx.request_stop();
  serveSetup("exit 0\n");
  EXPECT_EQ(a.runBuild(j, nullptr), -2);
  EXPECT_EQ(srv.hits(archivePath()), 0);
}

TEST_F(BuildRun, CancelBeforeTheProcessIsStoredStopsIt) {
  job j;
  j.root = a.st.Root;
  j.dir = home.path();
  j.argv = {"/bin/sh", "-c", "sleep 60"};
  {
    std::lock_guard lock(a.mu);
    a.cancelled = true;
  }
  // Left alone the setup would end with 0 after a minute; stopped, a signal ends it.
  EXPECT_GT(a.runBuild(j, nullptr), 128);
}

TEST_F(BuildRun, CancelWhileTheSetupRunsStopsTheWholeTree) {
  serveSetup(
      "setsid sh -c 'echo $$ > grandchild.pid; exec sleep 300' &\n"
      "sleep 300 &\n"
      "echo '[1/3] Waiting'\n"
      "wait\n");
  a.build();
  std::string pidFile = home / "kestrune/port/grandchild.pid";
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(a.mu);
    return a.step == 1 && fileExists(pidFile) && !readFile(pidFile).empty();
  }, 60s));
  pid_t grandchild = std::stoi(readFile(pidFile));
  EXPECT_TRUE(alive(grandchild));
  a.cancel();
  EXPECT_EQ(a.scr, screenStart);
  EXPECT_EQ(a.msg, stoppedMsg);
  ASSERT_TRUE(waitBuild(a, 60s));
  expectCancelled(a, launcherLog());
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }, 60s)) << "grandchild " << grandchild << " survived";
}

}  // namespace
