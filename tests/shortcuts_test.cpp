// Steam's list of non-Steam games: the binary key-value format read and
// written back byte for byte, shortcuts added and updated, and files that are
// not such a list left alone.
#include "shortcuts.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "buildhelp.h"
#include "state.h"
#include "testutil.h"
#include "vdfhelp.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

std::string field(const std::string& bytes, int entry, const std::string& key) {
  auto f = decodeKV(bytes);
  if (!f) return "<undecodable>";
  kvNode* e = f->root.find(std::to_string(entry));
  kvNode* v = e ? e->find(key) : nullptr;
  return v && v->str() ? *v->str() : "<none>";
}

}  // namespace

TEST(Shortcuts, RoundTripByteForByte) {
  std::string bytes = playersList();
  auto f = decodeKV(bytes);
  ASSERT_TRUE(f);
  EXPECT_EQ(encodeKV(*f), bytes);
  EXPECT_EQ(f->tail, "\x08");
  ASSERT_EQ(f->root.kids.size(), 1u);
  EXPECT_EQ(field(bytes, 0, "appname"), "Their Game");  // keys match as Steam matches them
}

TEST(Shortcuts, AddThenUpdateKeepsTheirGames) {
  shortcut s{"Skyreach Tactics", "/home/p/kestrune/skyreach-kestrune/skyreach.sh", "/home/p/kestrune/skyreach-kestrune",
             "/home/p/.local/share/icons/kestrune-launcher.png"};
  auto once = addShortcuts(playersList(), {s});
  ASSERT_TRUE(once);
  auto f = decodeKV(*once);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->root.kids.size(), 2u);
  // Their entry, every byte of it, comes first and unchanged.
  EXPECT_EQ(once->substr(0, playersList().size() - 2), playersList().substr(0, playersList().size() - 2));
  EXPECT_EQ(field(*once, 1, "AppName"), "Skyreach Tactics");
  EXPECT_EQ(field(*once, 1, "Exe"), "\"" + s.exe + "\"");
  EXPECT_EQ(field(*once, 1, "StartDir"), "\"" + s.dir + "\"");
  EXPECT_EQ(field(*once, 1, "icon"), s.icon);
  kvNode* id = f->root.find("1")->find("appid");
  ASSERT_TRUE(id);
  uint32_t want = shortcutID(s.exe, s.name);
  EXPECT_EQ(id->raw, std::string({static_cast<char>(want & 0xff), static_cast<char>(want >> 8 & 0xff),
                                  static_cast<char>(want >> 16 & 0xff), static_cast<char>(want >> 24)}));
  EXPECT_NE(want & 0x80000000u, 0u);

  // The same script again: updated in place, not doubled.
  s.name = "Skyreach Tactics (kestrune)";
  auto twice = addShortcuts(*once, {s});
  ASSERT_TRUE(twice);
  auto g = decodeKV(*twice);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->root.kids.size(), 2u);
  EXPECT_EQ(field(*twice, 1, "AppName"), "Skyreach Tactics (kestrune)");
  EXPECT_EQ(twice->substr(0, playersList().size() - 2), playersList().substr(0, playersList().size() - 2));
}

TEST(Shortcuts, NoListYet) {
  auto made = addShortcuts("", {{"A", "/x/a.sh", "/x", ""}, {"B", "/x/b.sh", "/x", ""}});
  ASSERT_TRUE(made);
  EXPECT_EQ(field(*made, 0, "AppName"), "A");
  EXPECT_EQ(field(*made, 1, "AppName"), "B");
  EXPECT_EQ(decodeKV(*made)->tail, "\x08");
}

TEST(Shortcuts, WhatIsNoListIsRefused) {
  std::string good = playersList();
  struct Case {
    const char* what;
    std::string bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"cut short", good.substr(0, good.size() / 2)},
           {"a kind of unknown length", map("shortcuts", std::string(1, '\x42') + "x" + '\0' + "yy") + '\x08'},
           {"another map", map("config", "") + '\x08'},
           {"text", "\"shortcuts\"\n{\n}\n"},
           {"nested without end", std::string(1, '\0') + "shortcuts" + '\0' + std::string(200, '\0')},
       }) {
    EXPECT_FALSE(addShortcuts(c.bytes, {{"A", "/a", "/", ""}})) << c.what;
  }
}

TEST(Shortcuts, FileKeptBesideAndLeftAloneWhenUnreadable) {
  TempDir tmp;
  std::string path = tmp / "userdata/123/config/shortcuts.vdf";
  writeFile(path, playersList());
  ASSERT_FALSE(addShortcutsTo(path, {{"A", "/a.sh", "/", ""}}));
  EXPECT_EQ(readFile(path + ".bak"), playersList());
  EXPECT_EQ(field(readFile(path), 1, "AppName"), "A");

  std::string bad = tmp / "userdata/456/config/shortcuts.vdf";
  writeFile(bad, "not a list");
  EXPECT_TRUE(addShortcutsTo(bad, {{"A", "/a.sh", "/", ""}}));
  EXPECT_EQ(readFile(bad), "not a list");
  EXPECT_FALSE(present(bad + ".bak"));

  std::string fresh = tmp / "userdata/789/config/shortcuts.vdf";
  ASSERT_FALSE(addShortcutsTo(fresh, {{"A", "/a.sh", "/", ""}}));
  EXPECT_EQ(field(readFile(fresh), 0, "Exe"), "\"/a.sh\"");
}

// Each Steam user once, through the installer's link too; nothing while Steam
// runs; a pid file that a crash left behind does not count as running.
TEST(Shortcuts, AddToSteamForEveryUser) {
  TempDir tmp;
  std::string home = tmp / "home", root = home + "/.local/share/Steam";
  EnvVar h("HOME", home), x("XDG_DATA_HOME", std::nullopt);
  std::string first = root + "/userdata/111/config/shortcuts.vdf";
  writeFile(first, playersList());
  std::filesystem::create_directories(root + "/userdata/222");
  std::filesystem::create_directories(root + "/userdata/0");
  std::filesystem::create_directories(home + "/.steam");
  std::filesystem::create_directory_symlink(root, home + "/.steam/steam");
  shortcut s{"Skyreach Tactics", "/b/skyreach.sh", "/b", ""};

  writeFile(home + "/.steam/steam.pid", std::to_string(::getpid()) + "\n");
  EXPECT_EQ(addToSteam({s}), "Close Steam first, then add the game again.");
  EXPECT_EQ(readFile(first), playersList());
  EXPECT_FALSE(present(root + "/userdata/222/config"));

  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  writeFile(home + "/.steam/steam.pid", std::to_string(gone));
  EXPECT_EQ(addToSteam({s}), "Added to Steam: the game is in your library the next time Steam starts.");
  // Done once per user: the copy beside it is the list from before.
  EXPECT_EQ(readFile(first + ".bak"), playersList());
  EXPECT_EQ(field(readFile(first), 1, "AppName"), "Skyreach Tactics");
  EXPECT_EQ(field(readFile(root + "/userdata/222/config/shortcuts.vdf"), 0, "AppName"), "Skyreach Tactics");
  EXPECT_FALSE(present(root + "/userdata/0/config"));

  EnvVar none("HOME", tmp / "nobody");
  EXPECT_EQ(addToSteam({s}), "Steam was not found on this computer.");
}

// Each user's list on its own: one that cannot be read or is no list is left
// as it was and named, the others are updated; an empty list file is a list.
TEST(Shortcuts, EachSteamUserOnItsOwn) {
  TempDir tmp;
  std::string home = tmp / "home", root = home + "/.local/share/Steam";
  EnvVar h("HOME", home), x("XDG_DATA_HOME", std::nullopt);
  auto list = [&](const std::string& id) { return root + "/userdata/" + id + "/config/shortcuts.vdf"; };
  writeFile(list("111"), playersList());
  // 222: no file of its own to read, only a link to one.
  writeFile(tmp / "elsewhere.vdf", playersList());
  std::filesystem::create_directories(root + "/userdata/222/config");
  std::filesystem::create_symlink(tmp / "elsewhere.vdf", list("222"));
  std::filesystem::create_directories(root + "/userdata/333");
  writeFile(list("444"), "not a list");
  writeFile(list("555"), "");
  writeFile(list("666"), playersList());
  shortcut s{"Skyreach Tactics", "/b/skyreach.sh", "/b", ""};

  EXPECT_EQ(addToSteam({s}),
            "Added to Steam for 4 of 6 Steam users; the other lists were left as they were: could not "
            "read " +
                list("222") + " (and 1 more)");
  for (const char* id : {"111", "666"}) {
    EXPECT_EQ(field(readFile(list(id)), 1, "AppName"), "Skyreach Tactics") << id;
    EXPECT_EQ(readFile(list(id) + ".bak"), playersList()) << id;
  }
  EXPECT_EQ(field(readFile(list("333")), 0, "AppName"), "Skyreach Tactics");
  // The empty list got the game as its first entry, and its empty self beside it.
  EXPECT_EQ(field(readFile(list("555")), 0, "AppName"), "Skyreach Tactics");
  EXPECT_TRUE(present(list("555") + ".bak"));
  EXPECT_EQ(readFile(list("555") + ".bak"), "");
  // Left as they were, with no copy beside them.
  EXPECT_TRUE(std::filesystem::is_symlink(list("222")));
  EXPECT_EQ(readFile(tmp / "elsewhere.vdf"), playersList());
  EXPECT_EQ(readFile(list("444")), "not a list");
  EXPECT_FALSE(present(list("222") + ".bak"));
  EXPECT_FALSE(present(list("444") + ".bak"));

  // One broken list and nothing else: said as a failure, naming it.
  EnvVar h2("HOME", tmp / "home2");
  writeFile(tmp / "home2/.local/share/Steam/userdata/7/config/shortcuts.vdf", "not a list");
  EXPECT_EQ(addToSteam({s}),
            "Could not add it to Steam: " + tmp / "home2/.local/share/Steam/userdata/7/config/shortcuts.vdf" +
                ": not a list of Steam shortcuts");
}

// An empty shortcuts.vdf is an empty list, not an unreadable one.
TEST(Shortcuts, AnEmptyFileIsAnEmptyList) {
  TempDir tmp;
  std::string path = tmp / "shortcuts.vdf";
  writeFile(path, "");
  ASSERT_FALSE(addShortcutsTo(path, {{"A", "/a.sh", "/", ""}}));
  EXPECT_EQ(field(readFile(path), 0, "Exe"), "\"/a.sh\"");
  EXPECT_EQ(decodeKV(readFile(path))->tail, "\x08");
}

// The names of a port's desktop entries: one each, a suffix where slugs clash.
TEST(Desktop, FileNamesNeverClash) {
  struct Case {
    const char* what;
    std::vector<std::string> names, want;
  };
  const std::vector<Case> cases = {
      {"distinct", {"Run", "Editor"}, {"port-run.desktop", "port-editor.desktop"}},
      {"letter case", {"Run", "run", "RUN"}, {"port-run.desktop", "port-run-2.desktop", "port-run-3.desktop"}},
      {"punctuation",
       {"Start Game", "start-game", "Start_Game!"},
       {"port-start-game.desktop", "port-start-game-2.desktop", "port-start-game-3.desktop"}},
      {"only non-ASCII letters", {"Играть", "Старт", "游戏"}, {"port-.desktop", "port-2.desktop", "port-3.desktop"}},
      {"a suffix that another name has",
       {"run", "Run", "run 2"},
       {"port-run.desktop", "port-run-2.desktop", "port-run-2-2.desktop"}},
      {"a number that the empty slug's suffix would take",
       {"2", "Играть", "Старт"},
       {"port-2.desktop", "port-.desktop", "port-3.desktop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(desktopFileNames("port", c.names), c.want);
  }
}

// Through the done screen's button: launchers whose names give one slug each
// get an entry of their own in both folders, and the message is true.
TEST(Desktop, CollidingSlugsEachGetAnEntry) {
  TempDir d;
  std::string home = d / "home";
  EnvVar h("HOME", home);
  EnvVar x("XDG_DATA_HOME", std::nullopt);
  EnvVar path("PATH", d / "bin");
  std::filesystem::create_directories(home + "/Desktop");
  EnvVar cfg("XDG_CONFIG_HOME", d / "cfg");
  std::string build = d / "build/port";
  App a;
  manifest m;
  m.Repo = "owner/port";
  m.Play = "*";
  loadBuilt(a, m, d / "build", {"Run.sh", "run.sh", "Играть.sh", "Старт.sh", "RUN!.sh"});
  // The launchers in name order, as the build folder lists them.
  const std::vector<std::string>& launchers = a.loaded().launchers;
  ASSERT_EQ(launchers, (std::vector<std::string>{build + "/RUN!.sh", build + "/Run.sh", build + "/run.sh",
                                                 build + "/Играть.sh", build + "/Старт.sh"}));
  a.desktop();
  EXPECT_EQ(a.message(), "The shortcuts are in your applications menu and on the desktop.");
  for (const std::string& dir : {home + "/.local/share/applications", home + "/Desktop"}) {
    std::vector<std::string> files = desktopFileNames("port", {"RUN!", "Run", "run", "Играть", "Старт"});
    std::set<std::string> distinct(files.begin(), files.end());
    ASSERT_EQ(distinct.size(), launchers.size());
    for (size_t i = 0; i < files.size(); i++) {
      std::string text = readFile(dir + "/" + files[i]);
      EXPECT_NE(text.find("\nExec=\"" + launchers[i] + "\"\n"), std::string::npos) << dir << " " << files[i];
    }
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) n += e.path().extension() == ".desktop";
    EXPECT_EQ(n, launchers.size()) << dir;
  }
}

// Taking entries out: every other entry stays byte for byte with the number
// it had, whatever stands around the ones that go.
TEST(Shortcuts, RemoveKeepsTheOthersByteForByte) {
  auto ours = [](const std::string& n, const std::string& exe) {
    return map(n, i32("appid", 0x80000001) + str("AppName", "Skyreach") + str("Exe", exe) + str("StartDir", "\"/b\"") +
                      map("tags", ""));
  };
  const std::string theirs = map("0", playersGame());
  const std::string other = map("7", str("AppName", "Other") + str("Exe", "\"/b/skyreach-other.sh\""));
  const std::string a = "/b/skyreach.sh", b = "/b/skyreach-editor.sh";
  auto list = [](const std::string& body, const std::string& tail = "\x08") { return map("shortcuts", body) + tail; };
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> exes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"none of ours", list(theirs + other), {a, b}, list(theirs + other)},
      {"ours between theirs", list(theirs + ours("1", "\"" + a + "\"") + other), {a}, list(theirs + other)},
      {"ours first and last",
       list(ours("0", "\"" + a + "\"") + other + ours("9", "\"" + b + "\"")),
       {a, b},
       list(other)},
      {"only ours", list(ours("0", "\"" + a + "\"") + ours("1", "\"" + b + "\"")), {a, b}, list("")},
      {"an Exe without quotes", list(theirs + ours("1", a)), {a}, list(theirs)},
      {"the same script twice",
       list(ours("0", "\"" + a + "\"") + theirs + ours("2", "\"" + a + "\"")),
       {a},
       list(theirs)},
      {"a script of another case",
       list(theirs + ours("1", "\"/b/SKYREACH.sh\"")),
       {a},
       list(theirs + ours("1", "\"/b/SKYREACH.sh\""))},
      {"a script only part of the name",
       list(theirs + ours("1", "\"/b/skyreach.sh.old\"")),
       {a},
       list(theirs + ours("1", "\"/b/skyreach.sh.old\""))},
      {"no script named", list(theirs + ours("1", "\"" + a + "\"")), {}, list(theirs + ours("1", "\"" + a + "\""))},
      {"bytes after the list",
       list(theirs + ours("1", "\"" + a + "\""), "\x08 trailing"),
       {a},
       list(theirs, "\x08 trailing")},
      {"a value that is no entry", list(str("note", a) + ours("1", "\"" + a + "\"")), {a}, list(str("note", a))},
      {"no list yet", "", {a}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = removeShortcuts(c.bytes, c.exes);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
  for (const std::string& bad : {std::string("not a list"), map("config", "") + '\x08', list(theirs).substr(0, 20)})
    EXPECT_FALSE(removeShortcuts(bad, {a}));
}

// In the file: kept beside it before the change, not written when nothing
// goes, and a file that is no list or is a link left alone.
TEST(Shortcuts, RemoveFromAFile) {
  TempDir tmp;
  const std::string a = "/b/skyreach.sh";
  auto ours = [&](const std::string& exe) { return exe == a; };
  std::string path = tmp / "userdata/1/config/shortcuts.vdf";
  std::string added = *addShortcuts(playersList(), {{"Skyreach", a, "/b", ""}});
  writeFile(path, added);
  auto n = removeShortcutsFrom(path, ours);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(readFile(path), playersList());
  EXPECT_EQ(readFile(path + ".bak"), added);

  // Nothing of ours: neither the list nor its copy is written again.
  writeFile(path + ".bak", "older");
  n = removeShortcutsFrom(path, ours);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(readFile(path + ".bak"), "older");

  EXPECT_EQ(*removeShortcutsFrom(tmp / "missing.vdf", ours), 0u);
  EXPECT_FALSE(present(tmp / "missing.vdf"));
  writeFile(tmp / "empty.vdf", "");
  EXPECT_EQ(*removeShortcutsFrom(tmp / "empty.vdf", ours), 0u);

  writeFile(tmp / "bad.vdf", "not a list");
  EXPECT_FALSE(removeShortcutsFrom(tmp / "bad.vdf", ours));
  EXPECT_EQ(readFile(tmp / "bad.vdf"), "not a list");

  writeFile(tmp / "elsewhere.vdf", added);
  std::filesystem::create_symlink(tmp / "elsewhere.vdf", tmp / "link.vdf");
  EXPECT_FALSE(removeShortcutsFrom(tmp / "link.vdf", ours));
  EXPECT_EQ(readFile(tmp / "elsewhere.vdf"), added);
  EXPECT_FALSE(present(tmp / "link.vdf.bak"));
}

// The entry's text gives back its script only when it is the launcher's own
// text for that script, byte for byte.
TEST(Desktop, EntryScriptOnlyForTheLaunchersOwnText) {
  for (const std::string& p : {std::string("/home/p/kestrune/port/run.sh"), std::string("/a b/Играть.sh"),
                               std::string("/x/\"q\" `b` $HOME 100% \\back.sh"), std::string("/x/line\nbreak\t.sh"),
                               std::string("/x/no-extension")}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(entryScript(desktopEntry(p)), p);
  }
  const std::string good = desktopEntry("/b/run.sh");
  for (const std::string& bad : {good + "X-Mine=1\n", "#\n" + good, good.substr(0, good.size() - 1), std::string(),
                                 std::string("[Desktop Entry]\nExec=\"/b/run.sh\"\n")}) {
    EXPECT_EQ(entryScript(bad), std::nullopt) << bad;
  }
  std::string renamed = good;
  renamed.replace(renamed.find("Name=run"), 8, "Name=Run");
  EXPECT_EQ(entryScript(renamed), std::nullopt);
}

// What the done screen's button writes is desktopEntry's text, so a removal
// knows the entries it made.
TEST(Desktop, TheButtonWritesDesktopEntry) {
  TempDir d;
  std::string home = d / "home";
  EnvVar h("HOME", home);
  EnvVar x("XDG_DATA_HOME", std::nullopt);
  EnvVar path("PATH", d / "bin");
  std::filesystem::create_directories(home + "/Desktop");
  EnvVar cfg("XDG_CONFIG_HOME", d / "cfg");
  App a;
  manifest m;
  m.Repo = "owner/port";
  m.Play = "*/*";
  loadBuilt(a, m, d / "build", {"game/Run Game.sh", "tools/edit 100%.sh"});
  const std::vector<std::string>& launchers = a.loaded().launchers;
  ASSERT_EQ(launchers,
            (std::vector<std::string>{d / "build/port/game/Run Game.sh", d / "build/port/tools/edit 100%.sh"}));
  a.desktop();
  EXPECT_EQ(applicationsFolder(), home + "/.local/share/applications");
  EXPECT_EQ(desktopFolder(), home + "/Desktop");
  std::vector<std::string> files = desktopFileNames("port", {"Run Game", "edit 100%"});
  for (const std::string& dir : {applicationsFolder(), desktopFolder()}) {
    for (size_t i = 0; i < files.size(); i++) {
      std::string text = readFile(dir + "/" + files[i]);
      EXPECT_EQ(text, desktopEntry(launchers[i])) << dir << " " << files[i];
      EXPECT_EQ(entryScript(text), launchers[i]);
    }
  }
}
