// The build lock: it lives in the build root beside the build folder it
// guards, is taken without following a link, and when it cannot be taken the
// build does not start and the start screen says why. A lock left by a killed
// holder never blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app.h"
#include "buildhelp.h"
#include "child.h"
#include "glob.h"
#include "lock.h"
#include "paths.h"
#include "testserver.h"
#include "testutil.h"

using namespace kestrune;
using kestrune::testing::environment;
using kestrune::testing::eventually;
using kestrune::testing::fileItem;
using kestrune::testing::makeZip;
using kestrune::testing::spawn;
using kestrune::testing::waitFor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class BuildLock : public ::testing::Test, protected loopbackHome {
protected:
  App a;
  std::string root, lock, archive;

  void SetUp() override {
    writeFile(home / "game/game.dat", "data");
    root = home / "builds";
    writeFile(home / "cfg/kestrune-launcher/port.json",
              R"({"root":")" + root + R"(","game":")" + home.path() + R"(/game"})");
    a.load(loopbackPort());
    ASSERT_EQ(a.loaded().found, "The folder you chose before");
    lock = root + "/.port.lock";
    archive = "/corvalent/port/archive/" + std::string(buildinfo::commit) + ".zip";
    srv.file(archive, makeZip({fileItem("port-main/setup.sh", "printf '#!/bin/sh\\n' > play.sh\n", 0755)}));
  }

  // Back to the start screen the way the player goes: "Build again" on the
  // done screen, "Back" on the fail screen.
  void toStart() {
    if (a.screen() == screenDone) a.act(doneAction{doneKind::rebuild, {}});
    if (a.screen() == screenFail) a.act(failAction{failKind::back});
    ASSERT_EQ(a.screen(), screenStart);
  }
  // Presses "Build" as the player does: the answer is the screen and the message.
  void refused(const std::string& msg) {
    int hits = srv.hits(archive);
    toStart();
    a.build();
    EXPECT_EQ(a.message(), msg);
    EXPECT_EQ(a.screen(), screenStart);
    EXPECT_FALSE(a.buildNow().running);
    EXPECT_EQ(srv.hits(archive), hits) << "nothing fetched";
    EXPECT_FALSE(present(root + "/logs")) << "no log";
    EXPECT_FALSE(present(root + "/port")) << "no build folder";
  }
  void builds() {
    toStart();
    a.build();
    EXPECT_EQ(a.message(), "");
    EXPECT_EQ(a.screen(), screenWork);
    ASSERT_TRUE(waitBuild(a));
    EXPECT_EQ(a.screen(), screenDone);
  }
};

// The lock lives where it guards: in the build root, not with the settings.
TEST_F(BuildLock, LivesInTheBuildRoot) {
  EXPECT_EQ(a.loaded().lockPath(), lock);
  builds();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
  EXPECT_FALSE(present(home / "cfg/kestrune-launcher/port.lock"));
  // Free again once the build has ended.
  EXPECT_TRUE(fileLock::tryLock(lock).ok());
}

// Each way of making the lock unusable stops the build with its own sentence,
// and nothing it points at is touched.
TEST_F(BuildLock, AnUnusableLockStopsTheBuild) {
  const std::string target = home / "players-file.txt";
  const std::string link =
      "The build did not start: " + lock + " is a link where its lock file belongs. Delete it and build again.";
  const std::string notFile =
      "The build did not start: " + lock + " is not a file, so the build cannot be locked. Delete it and build again.";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string msg;
  };
  const Case cases[] = {
      {"a link to a file of the player's", [&] { fs::create_symlink(target, lock); }, link},
      {"a link to nowhere", [&] { fs::create_symlink(home / "nowhere", lock); }, link},
      {"a link to a folder", [&] { fs::create_directory_symlink(home.path(), lock); }, link},
      {"a link to itself", [&] { fs::create_symlink(lock, lock); }, link},
      {"a folder", [&] { fs::create_directories(lock); }, notFile},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, notFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    writeFile(target, "mine");
    fs::create_directories(root);
    c.make();
    refused(c.msg);
    EXPECT_EQ(readFile(target), "mine");
    EXPECT_FALSE(present(home / "nowhere"));
    EXPECT_FALSE(present(home.path() + "/.port.lock"));
    // Once the player has removed it, the build goes.
    fs::remove_all(lock);
    builds();
  }
}

// A build root the player cannot write to: the lock cannot be made, and the
// build does not start without it. Root writes anywhere, so the press is
// made by another user then.
TEST_F(BuildLock, AReadOnlyBuildRootStopsTheBuild) {
  fs::create_directories(root);
  ASSERT_EQ(::chmod(root.c_str(), 0555), 0);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  int hits = srv.hits(archive);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe[0]);
    uid_t nobody = 65534;
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
    // Refused before any task starts: nothing in this child needs another thread.
    a.build();
    std::string said = a.message() + "\n" + std::to_string(a.screen() == screenStart) + std::to_string(a.building());
    (void)!::write(pipe[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(pipe[0]);
  EXPECT_EQ(waitFor(pid, 60s), 0);
  EXPECT_EQ(got,
            "The build did not start: the build folder " + root + " cannot be written to. Choose another one.\n10");
  EXPECT_FALSE(present(lock));
  EXPECT_EQ(srv.hits(archive), hits);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  builds();
}

// A lock file the player made read-only still locks: through a read-only handle.
TEST_F(BuildLock, AReadOnlyLockFileStillLocks) {
  writeFile(lock, "", 0444);
  auto held = fileLock::tryLock(lock);
  ASSERT_TRUE(held.ok()) << held.error().message();
  refused("A build of this game is already running in another window.");
  held->release();
  builds();
}

// Two launchers on one build folder: while another process holds the lock
// (another launcher, with settings of its own), this one starts nothing; a
// holder killed with SIGKILL leaves a lock that blocks no one.
TEST_F(BuildLock, OneBuilderPerBuildFolder) {
  fs::create_directories(root);
  for (bool otherSettings : {false, true}) {
    SCOPED_TRACE(otherSettings ? "a launcher with other settings, same build root" : "another process");
    std::string ready = home / "holder.ready";
    fs::remove(ready);
    pid_t holder = -1;
    if (otherSettings) {
      // What that launcher takes for the same port and build root is this lock.
      EnvVar cfg2("XDG_CONFIG_HOME", home / "cfg2");
      writeFile(home / "cfg2/kestrune-launcher/port.json", R"({"root":")" + root + R"("})");
      App other;
      other.load(loopbackPort());
      EXPECT_EQ(other.loaded().lockPath(), lock);
    }
    holder = spawn({"/bin/sh", "-c", "exec 9>>'" + lock + "' && flock -n 9 && : > '" + ready + "' && exec sleep 300"},
                   environment({}));
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(eventually([&] { return fileExists(ready); }, 60s));
    refused("A build of this game is already running in another window.");
    ::kill(holder, SIGKILL);
    ASSERT_TRUE(waitFor(holder, 20s).has_value());
    // The file stays behind; its lock went with the process.
    EXPECT_TRUE(present(lock));
    builds();
    fs::remove_all(root + "/port");
    fs::remove_all(root + "/logs");
  }
}

// The lock's own rules, beneath the build: never through a link, only a file.
TEST(FileLock, RefusesWhatIsNoFileOfItsOwn) {
  TempDir d;
  writeFile(d / "target", "keep");
  fs::create_symlink(d / "target", d / "link");
  fs::create_symlink(d / "none", d / "dangling");
  fs::create_directories(d / "folder");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    const std::string& kind;
  };
  for (const Case& c : {Case{"link", kLockLink}, Case{"dangling", kLockLink}, Case{"folder", kLockNotFile},
                        Case{"fifo", kLockNotFile}, Case{"missing/x.lock", kLockDenied}}) {
    SCOPED_TRACE(c.name);
    auto l = fileLock::tryLock(d / c.name);
    ASSERT_FALSE(l.ok());
    EXPECT_TRUE(l.error().is(c.kind)) << l.error().message();
    EXPECT_FALSE(l.error().is(kBusy));
  }
  EXPECT_EQ(readFile(d / "target"), "keep");
  EXPECT_FALSE(present(d / "none"));
  // A file of its own is locked, and a second lock on it is busy.
  auto first = fileLock::tryLock(d / "ok.lock");
  ASSERT_TRUE(first.ok());
  auto second = fileLock::tryLock(d / "ok.lock");
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().is(kBusy));
}

}  // namespace
