// Removing a build: its folder (links in it removed themselves, the game
// folder byte for byte as it was), its desktop entries and Steam entries, and
// the state's record; refused under another launcher's lock and wherever the
// game folder could be touched; Steam's lists left alone while Steam runs.
#include "removal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "app.h"
#include "buildhelp.h"
#include "lock.h"
#include "shortcuts.h"
#include "sizes.h"
#include "testutil.h"
#include "vdfhelp.h"

using namespace kestrune;
using namespace kestrune::testing;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> snapshot(const std::string& dir) { return treeSnapshot(dir); }

class Removal : public ::testing::Test {
protected:
  TempDir tmp;
  std::string home = tmp / "home", game = tmp / "game", root = home + "/kestrune", dir = root + "/skyreach-kestrune";
  std::string steam = home + "/.local/share/Steam/userdata";
  std::string apps = home + "/.local/share/applications", desk = home + "/Desktop";
  std::vector<std::unique_ptr<EnvVar>> env;
  Port port;
  // The build's own files: 10 + 10 + 3000 + 40 bytes, and the game's file
  // bound in under a second name (9 bytes).
  const uint64_t ownBytes = 10 + 10 + 3000 + 40 + 9;

  std::string list(const std::string& id) { return steam + "/" + id + "/config/shortcuts.vdf"; }

  void SetUp() override {
    env.push_back(std::make_unique<EnvVar>("HOME", home));
    env.push_back(std::make_unique<EnvVar>("XDG_DATA_HOME", std::nullopt));
    env.push_back(std::make_unique<EnvVar>("XDG_CONFIG_HOME", tmp / "cfg"));
    // No xdg-user-dir: the Desktop is ~/Desktop.
    env.push_back(std::make_unique<EnvVar>("PATH", tmp / "bin"));

    writeFile(game + "/data/skyreach.pak", "game data");
    writeFile(game + "/saves/slot1.sav", "my progress");
    writeFile(game + "/readme.txt", "read only", 0444);

    writeFile(dir + "/skyreach.sh", "#!/bin/sh\n", 0755);
    writeFile(dir + "/skyreach-editor.sh", "#!/bin/sh\n", 0755);
    writeFile(dir + "/build/engine.bin", std::string(3000, 'e'));
    writeFile(dir + "/deps/lib/module.c", std::string(40, 'm'));
    // What a port's setup may leave: links to the game folder and into it.
    fs::create_directory_symlink(game, dir + "/game-link");
    fs::create_symlink(game + "/data/skyreach.pak", dir + "/build/skyreach.pak");
    fs::create_hard_link(game + "/data/skyreach.pak", dir + "/build/hard.pak");
    fs::permissions(dir + "/deps/lib", fs::perms(0555));
    fs::permissions(dir + "/deps", fs::perms(0555));

    port.m.Title = "Skyreach Tactics";
    port.m.Repo = "corvalent/skyreach-kestrune";
    port.m.Play = "skyreach*";
    port.st.Root = root;
    port.st.Game = game;
    port.st.Built = "0123abc";
    port.findLaunchers();
    ASSERT_EQ(port.launchers, (std::vector<std::string>{dir + "/skyreach-editor.sh", dir + "/skyreach.sh"}));

    // Two Steam users: one with a game of their own, one with no list yet.
    writeFile(list("111"), playersList());
    fs::create_directories(steam + "/222");
    // The entries as the done screen's buttons make them.
    fs::create_directories(desk);
    App a;
    loadSaved(a, port.m, port.st);
    ASSERT_EQ(a.loaded().launchers, port.launchers);
    a.desktop();
    ASSERT_EQ(a.message(), "The shortcuts are in your applications menu and on the desktop.");
    std::vector<shortcut> add;
    for (const std::string& l : port.launchers) add.push_back({"Skyreach Tactics", l, dir, ""});
    ASSERT_EQ(addToSteam(add), "Added to Steam: the game is in your library the next time Steam starts.");
    // The player's own files beside ours.
    writeFile(apps + "/skyreach-kestrune-notes.desktop", "[Desktop Entry]\nName=My notes\n");
    writeFile(apps + "/other.desktop", "[Desktop Entry]\nName=Other\n");
  }

  std::string ourEntry(const std::string& folder, const std::string& name) {
    return folder + "/skyreach-kestrune-" + name + ".desktop";
  }
};

}  // namespace

// The whole removal, with links to the game folder and into it in the build.
TEST_F(Removal, RemovesTheBuildAndWhatWasMadeForIt) {
  auto gameBefore = snapshot(game);
  std::string withOurs = readFile(list("111"));

  treeTally size = measureBuild(port);
  EXPECT_EQ(size.bytes, ownBytes);
  EXPECT_EQ(size.failures, 0u);
  EXPECT_EQ(removeQuestion(port, size.bytes),
            "Remove the build of Skyreach Tactics (3.0 KB)? Your game folder is not touched.");

  removal r = removeBuild(port);
  EXPECT_FALSE(r.refused);
  EXPECT_TRUE(r.complete()) << r.text();
  EXPECT_EQ(r.removed, (std::vector<std::string>{"4 entries in the Steam libraries of 2 users",
                                                 "2 entries in the applications menu", "2 shortcuts on the desktop",
                                                 "the build folder " + dir + " (3.0 KB)"}));
  EXPECT_EQ(r.text(),
            "Removed 4 entries in the Steam libraries of 2 users, 2 entries in the applications menu, 2 "
            "shortcuts on the desktop and the build folder " +
                dir + " (3.0 KB).");

  EXPECT_FALSE(present(dir));
  EXPECT_EQ(snapshot(game), gameBefore);
  EXPECT_EQ(readFile(game + "/data/skyreach.pak"), "game data");
  // Their game as it was, byte for byte; ours kept beside it in the copy.
  EXPECT_EQ(readFile(list("111")), playersList());
  EXPECT_EQ(readFile(list("111") + ".bak"), withOurs);
  EXPECT_EQ(readFile(list("222")), map("shortcuts", "") + '\x08');
  for (const std::string& f : {ourEntry(apps, "skyreach"), ourEntry(apps, "skyreach-editor"),
                               ourEntry(desk, "skyreach"), ourEntry(desk, "skyreach-editor")})
    EXPECT_FALSE(present(f)) << f;
  EXPECT_EQ(readFile(apps + "/skyreach-kestrune-notes.desktop"), "[Desktop Entry]\nName=My notes\n");
  EXPECT_EQ(readFile(apps + "/other.desktop"), "[Desktop Entry]\nName=Other\n");
  EXPECT_EQ(port.st.Built, "");
  EXPECT_TRUE(port.launchers.empty());
  // The build root and its lock stay, free again.
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fileLock::tryLock(port.lockPath()).ok());

  // Again: nothing is left to remove.
  EXPECT_EQ(removeBuild(port).text(), "There was nothing to remove.");
}

// While Steam runs its lists are not touched, and the answer says so; the
// rest goes. Once Steam is closed a second removal takes the entries out,
// though the scripts are gone by then.
TEST_F(Removal, SteamRunningKeepsItsLists) {
  writeFile(home + "/.steam/steam.pid", std::to_string(::getpid()));
  std::string first = readFile(list("111")), second = readFile(list("222"));
  auto steamBefore = snapshot(steam);

  removal r = removeBuild(port);
  EXPECT_FALSE(r.refused);
  EXPECT_FALSE(r.complete());
  EXPECT_EQ(r.kept, (std::vector<std::string>{
                        "Steam is running, so Skyreach Tactics was left in Steam's library: Steam writes its own list "
                        "when it exits. Close Steam and remove the build again to take it out of Steam."}));
  EXPECT_EQ(r.text(),
            "Removed 2 entries in the applications menu, 2 shortcuts on the desktop and the build folder " + dir +
                " (3.0 KB). Steam is running, so Skyreach Tactics was left in Steam's library: Steam writes its own "
                "list when it exits. Close Steam and remove the build again to take it out of Steam.");
  EXPECT_EQ(snapshot(steam), steamBefore);
  EXPECT_EQ(readFile(list("111") + ".bak"), playersList()) << "the copy that adding kept";
  EXPECT_FALSE(present(dir));

  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  writeFile(home + "/.steam/steam.pid", std::to_string(gone));
  removal again = removeBuild(port);
  EXPECT_EQ(again.text(), "Removed 4 entries in the Steam libraries of 2 users.");
  EXPECT_EQ(readFile(list("111")), playersList());
  EXPECT_EQ(readFile(list("111") + ".bak"), first);
  EXPECT_EQ(readFile(list("222") + ".bak"), second);
}

// Another launcher holds the port's build lock: through another descriptor
// of this process, then from another process. Nothing at all is touched.
TEST_F(Removal, RefusedWhileAnotherLauncherHoldsThePort) {
  const std::string busy =
      "The build was not removed: a build of Skyreach Tactics is running in another window. Remove it once that "
      "build has ended.";
  // The lock file is there already, as after any build.
  ASSERT_TRUE(fileLock::tryLock(port.lockPath()));
  auto before = snapshot(tmp.path());
  {
    auto other = fileLock::tryLock(port.lockPath());
    ASSERT_TRUE(other);
    removal r = removeBuild(port);
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.text(), busy);
    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_EQ(port.st.Built, "0123abc");
  }

  int held[2], done[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(held[0]);
    ::close(done[1]);
    auto l = fileLock::tryLock(port.lockPath());
    char c = l ? 'y' : 'n';
    if (::write(held[1], &c, 1) != 1) ::_exit(1);
    // Held until the test closes its end.
    (void)::read(done[0], &c, 1);
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(done[0]);
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  removal r = removeBuild(port);
  EXPECT_TRUE(r.refused);
  EXPECT_EQ(r.text(), busy);
  EXPECT_EQ(snapshot(tmp.path()), before);
  ::close(done[1]);
  ::close(held[0]);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);

  // Once that launcher has gone, the removal goes ahead.
  EXPECT_TRUE(removeBuild(port).complete());
  EXPECT_FALSE(present(dir));
}

// Wherever removing the build folder could touch the game folder, or reach
// outside the build root, nothing is touched and the sentence says why.
TEST_F(Removal, RefusedWhereTheGameFolderCouldBeTouched) {
  fs::create_directories(tmp / "real/skyreach-kestrune/data");
  fs::create_directory_symlink(tmp / "real", tmp / "root-link");
  struct Case {
    const char* what;
    std::function<void(state&)> change;
    std::string say;
  };
  const std::string no = "The build was not removed: ";
  const std::vector<Case> cases = {
      {"the game in the build folder", [&](state& s) { s.Game = dir + "/game"; },
       no + "your game folder " + dir + "/game is inside the build folder " + dir +
           ", and removing the build would delete it."},
      {"the game folder is the build folder", [&](state& s) { s.Game = dir; },
       no + "your game folder " + dir + " is the build folder itself, and removing the build would delete it."},
      {"the game folder written another way", [&](state& s) { s.Game = root + "/./skyreach-kestrune/x/../game"; },
       no + "your game folder " + root + "/./skyreach-kestrune/x/../game is inside the build folder " + dir +
           ", and removing the build would delete it."},
      {"the build root inside the game folder", [&](state& s) { s.Root = game + "/builds"; },
       no + "the build folder " + game + "/builds/skyreach-kestrune is inside your game folder " + game +
           ", which the launcher never changes. Choose a build root outside it."},
      {"the game reached through the root's link",
       [&](state& s) {
         s.Root = tmp / "root-link";
         s.Game = tmp / "real/skyreach-kestrune/data";
       },
       no + "your game folder " + tmp / "real/skyreach-kestrune/data" + " is inside the build folder " +
           tmp / "root-link/skyreach-kestrune" + ", and removing the build would delete it."},
      {"no build root", [&](state& s) { s.Root = ""; }, no + "the build root \"\" is not a full path."},
      {"a relative build root", [&](state& s) { s.Root = "kestrune"; },
       no + "the build root \"kestrune\" is not a full path."},
  };
  auto before = snapshot(tmp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Port p = port;
    c.change(p.st);
    removal r = removeBuild(p);
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.text(), c.say);
    EXPECT_EQ(p.st.Built, "0123abc");
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
  // A build root above the home folder, and a port named as the home folder.
  Port above = port;
  above.st.Root = tmp.path();
  above.m.Repo = "owner/home";
  EXPECT_EQ(removeBuild(above).text(), no + "the build folder " + home + " holds your home folder (" + home + ").");
  EXPECT_EQ(snapshot(tmp.path()), before);
  // A repository whose last part names no folder.
  Port p = port;
  p.m.Repo = "owner/..";
  EXPECT_EQ(removeBuild(p).text(), no + "\"..\" cannot name a build folder.");
  EXPECT_EQ(snapshot(tmp.path()), before);
}

// Only entries whose text is the launcher's own for a script of this build
// go: one the player changed is named and left, another port's stays.
TEST_F(Removal, OnlyTheLaunchersOwnEntriesGo) {
  std::string changed = readFile(ourEntry(apps, "skyreach")) + "X-Player-Note=mine\n";
  writeFile(ourEntry(apps, "skyreach"), changed);
  // Another port whose name begins as this one's, with an entry the launcher made.
  std::string otherScript = root + "/skyreach-kestrune-hd/skyreach.sh";
  writeFile(apps + "/skyreach-kestrune-hd-skyreach.desktop", desktopEntry(otherScript));
  // A link named as ours, to an entry of ours elsewhere.
  writeFile(tmp / "elsewhere.desktop", desktopEntry(dir + "/skyreach-editor.sh"));
  fs::remove(ourEntry(desk, "skyreach-editor"));
  fs::create_symlink(tmp / "elsewhere.desktop", ourEntry(desk, "skyreach-editor"));

  removal r = removeBuild(port);
  EXPECT_EQ(r.removed,
            (std::vector<std::string>{"4 entries in the Steam libraries of 2 users", "1 entry in the applications menu",
                                      "1 shortcut on the desktop", "the build folder " + dir + " (3.0 KB)"}));
  EXPECT_EQ(r.kept, (std::vector<std::string>{
                        "The shortcut " + ourEntry(apps, "skyreach") +
                            " was left as it is: its text is not what the launcher wrote, so it may be yours.",
                        "The shortcut " + ourEntry(desk, "skyreach-editor") +
                            " was left as it is: its text is not what the launcher wrote, so it may be yours."}));
  EXPECT_EQ(readFile(ourEntry(apps, "skyreach")), changed);
  EXPECT_EQ(readFile(apps + "/skyreach-kestrune-hd-skyreach.desktop"), desktopEntry(otherScript));
  EXPECT_TRUE(fs::is_symlink(ourEntry(desk, "skyreach-editor")));
  EXPECT_EQ(readFile(tmp / "elsewhere.desktop"), desktopEntry(dir + "/skyreach-editor.sh"));
}

// A build folder that is a link goes as a link: what it points at stays.
TEST_F(Removal, ABuildFolderThatIsALink) {
  fs::rename(dir, tmp / "moved");
  fs::create_directory_symlink(tmp / "moved", dir);
  auto before = snapshot(tmp / "moved");
  removal r = removeBuild(port);
  EXPECT_TRUE(r.complete()) << r.text();
  EXPECT_FALSE(present(dir));
  EXPECT_EQ(snapshot(tmp / "moved"), before);
  EXPECT_EQ(port.st.Built, "");
}

// The scripts of the build folder as the manifest's pattern finds them, from
// the path's text alone.
TEST(LauncherPath, ByThePattern) {
  struct Case {
    std::string play, path;
    bool want;
  };
  const std::string d = "/r/port";
  const std::vector<Case> cases = {
      {"skyreach*", d + "/skyreach.sh", true},
      {"skyreach*", d + "/SkyReach-Editor.SH", true},
      {"skyreach*", d + "/skyreach.exe", false},
      {"skyreach*", d + "/skyreach", false},
      {"skyreach*", d + "/sub/skyreach.sh", false},
      {"skyreach*", "/r/port2/skyreach.sh", false},
      {"skyreach*", "/r/skyreach.sh", false},
      {"skyreach*", d + "/../port/skyreach.sh", true},
      {"skyreach*", d, false},
      {"bin/*.sh", d + "/bin/run.sh", true},
      {"bin/*.sh", d + "/BIN/run.sh", false},
      {"./bin/run.command", d + "/bin/run.command", true},
      {"*/play.sh", d + "/linux/play.sh", true},
      {"../*.sh", "/r/other.sh", false},
      {"", d + "/skyreach.sh", false},
  };
  for (const Case& c : cases) EXPECT_EQ(launcherPath(d, c.play, c.path), c.want) << c.play << " " << c.path;
}
