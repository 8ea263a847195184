// Starting launcher scripts, desktop entries and opening paths, with real
// child processes and stand-in xdg tools in a fake home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "actions.h"
#include "app.h"
#include "buildhelp.h"
#include "embedded.h"
#include "state.h"
#include "testutil.h"
#include "text.h"

using namespace kestrune;
using namespace std::chrono_literals;
using kestrune::testing::loadBuilt;
namespace fs = std::filesystem;

namespace {

// Waits until the file holds n lines, or gives up after a minute.
std::string waitLines(const std::string& path, size_t n) {
  // Polls every 10 ms, at most 6000 times, and returns the last text read even if short, so the
  // caller's comparison fails by showing what did arrive.
  std::string text;
  for (int i = 0; i < 6000; i++) {
    text = readFile(path);
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= n) break;
    std::this_thread::sleep_for(10ms);
  }
  return text;
}

// Every .desktop file under dir, relative to it, sorted.
std::vector<std::string> entries(const std::string& dir) {
  // Sorted so the result compares with a fixed vector whatever order the walk meets entries in.
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".desktop") out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The port owner/port whose launchers are found by play.
manifest portOf(const std::string& play = "*") {
  // A manifest holding only the repository and the play pattern, enough for loadBuilt to find
  // launchers.
  manifest m;
  m.Repo = "owner/port";
  m.Play = play;
  return m;
}

}  // namespace

TEST(Play, RunsTheScriptInItsFolder) {
  TempDir d;
  // A folder whose path holds a space and non-ASCII letters, to show the script's path reaches the
  // child intact.
  std::string dir = d / "my games/Größe";
  // Not executable: /bin/sh reads it all the same.
  writeFile(dir + "/Start Game.sh",
            "printf '%s %s %s %s %s\\n' \"$(pwd)\" \"$#\" \"$(readlink /proc/$$/fd/0)\" "
            "\"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" >> runs.log\n",
            0644);
  // The script prints its working folder, its argument count and where standard input, output and
  // error point; the expected line shows it ran in its own folder with no arguments and all three
  // streams on /dev/null.
  App a;
  auto t = std::chrono::steady_clock::now();
  // The app reads time only through this clock, so the test moves time by hand rather than
  // sleeping.
  a.useClock([&] { return t; });
  a.play(dir + "/Start Game.sh");
  // Moving on by settle makes the second press count as a new start rather than part of a
  // double-click.
  t += settle;
  a.play(dir + "/Start Game.sh");  // two presses apart, two runs
  EXPECT_EQ(a.message(), "");
  // The script appends with >>, so two runs leave two identical lines.
  std::string line = dir + " 0 /dev/null /dev/null /dev/null\n";
  EXPECT_EQ(waitLines(dir + "/runs.log", 2), line + line);
}

TEST(Play, ReportsAScriptThatCannotStart) {
  TempDir d;
  App a;
  a.play(d / "gone.sh");
  // The message joins the path with the system's error text, and the app stays on the start
  // screen.
  EXPECT_EQ(a.message(), "Could not start it: " + d / "gone.sh" + ": No such file or directory");
  EXPECT_EQ(a.messageTone(), tone::bad);
  EXPECT_EQ(a.screen(), screenStart);
}

// The second press of a double-click on a play button starts nothing: two
// copies of a game would fight over its save files.
TEST(Play, ADoubleClickStartsTheGameOnce) {
  TempDir d;
  App a;
  auto t = std::chrono::steady_clock::now();
  a.useClock([&] { return t; });
  struct Step {
    std::chrono::milliseconds after;
    bool tried;
  };
  int n = 0;
  // The offsets add up: presses fall at 0, 100 ms, 399 ms and 399 ms plus settle after the first,
  // and only the first and last may start anything.
  for (const Step& s : {Step{0ms, true}, Step{100ms, false}, Step{299ms, false}, Step{settle, true}}) {
    SCOPED_TRACE(s.after.count());
    t += s.after;
    // A script of its own each time: the message names it only when this
    // press tried to start it.
    std::string script = d / ("gone-" + std::to_string(++n) + ".sh");
    a.play(script);
    // Every script is missing, so a press that tries fails with a message naming its script; a
    // press that is ignored leaves that name out.
    EXPECT_EQ(a.message().find(script) != std::string::npos, s.tried) << a.message();
  }
}

TEST(Desktop, WritesEntriesInBothFolders) {
  TempDir d;
  std::string home = d / "home";
  // HOME is faked and XDG_DATA_HOME unset, so the menu entries go under
  // ~/.local/share/applications; the stub xdg-user-dir names ~/Schreibtisch as the desktop.
  EnvVar h("HOME", home);
  EnvVar x("XDG_DATA_HOME", std::nullopt);
  writeFile(d / "bin/xdg-user-dir", "#!/bin/sh\n[ \"$1\" = DESKTOP ] && printf '%s\\n' \"$HOME/Schreibtisch\"\n", 0755);
  EnvVar path("PATH", d / "bin");
  fs::create_directories(home + "/Schreibtisch");
  std::string build = d / "Bau/port";
  // A stale entry with another text and mode 0600 under a name the run will write: it must come
  // out with the new text and mode 0755.
  writeFile(home + "/.local/share/applications/port-start-game-hd.desktop", "old", 0600);

  EnvVar cfg("XDG_CONFIG_HOME", d / "cfg");
  App a;
  // Three launchers: a name of punctuation only, one with parentheses, and one with a line break.
  loadBuilt(a, portOf(), d / "Bau", {"$%!.command", "Start Game (HD).sh", "Two\nLines.sh"});
  ASSERT_EQ(a.loaded().launchers, (std::vector<std::string>{build + "/$%!.command", build + "/Start Game (HD).sh",
                                                            build + "/Two\nLines.sh"}));
  a.desktop();
  EXPECT_EQ(a.message(), "The shortcuts are in your applications menu and on the desktop.");

  struct Want {
    std::string file, text;
  };
  // "$%!" slugs to nothing, so its file is "port-.desktop". In Exec, $ becomes \\$ and % becomes
  // %%, while Name keeps both; a line break becomes \n in both keys.
  std::vector<Want> want = {
      {"port-.desktop", "[Desktop Entry]\nType=Application\nName=$%!\nExec=\"" + build +
                            "/\\\\$%%!.command\"\nPath=" + build + "\nTerminal=false\nIcon=kestrune-launcher\n"},
      {"port-start-game-hd.desktop", "[Desktop Entry]\nType=Application\nName=Start Game (HD)\nExec=\"" + build +
                                         "/Start Game (HD).sh\"\nPath=" + build +
                                         "\nTerminal=false\nIcon=kestrune-launcher\n"},
      // A line break in a name cannot start a key of its own.
      {"port-two-lines.desktop", "[Desktop Entry]\nType=Application\nName=Two\\nLines\nExec=\"" + build +
                                     "/Two\\nLines.sh\"\nPath=" + build + "\nTerminal=false\nIcon=kestrune-launcher\n"},
  };
  for (const std::string& dir : {home + "/.local/share/applications", home + "/Schreibtisch"}) {
    for (const Want& w : want) {
      EXPECT_EQ(readFile(dir + "/" + w.file), w.text) << dir << " " << w.file;
      EXPECT_EQ(modeOf(dir + "/" + w.file), 0755) << dir << " " << w.file;
    }
  }
  // Three entries in each of two folders and nothing more, so the stale file was replaced, not
  // joined by another.
  EXPECT_EQ(entries(home).size(), 6u);
}

TEST(Desktop, TargetFolders) {
  struct Case {
    std::string name;
    std::optional<std::string> answer;  // what xdg-user-dir prints; none: no such tool
    bool makeDesktop;                   // ~/Desktop exists
    bool dataHome;                      // XDG_DATA_HOME is set
    std::vector<std::string> want;      // under the fake home
  };
  const std::string apps = ".local/share/applications/port-run.desktop";
  // "{home}" is replaced by the fake home; the stub prints its answer after two spaces. An answer
  // naming a missing folder falls back to ~/Desktop, and one naming home itself writes no desktop
  // copy.
  std::vector<Case> cases = {
      {"configured desktop", "{home}/Bureau", true, false, {apps, "Bureau/port-run.desktop"}},
      {"missing answer falls back", "{home}/Gone", true, false, {apps, "Desktop/port-run.desktop"}},
      {"no tool falls back", std::nullopt, true, false, {apps, "Desktop/port-run.desktop"}},
      {"no desktop anywhere", std::nullopt, false, false, {apps}},
      {"home means switched off", "{home}", true, false, {apps}},
      {"data home", "{home}/Bureau", false, true, {"Bureau/port-run.desktop", "data/applications/port-run.desktop"}},
  };
  for (const Case& c : cases) {
    TempDir d;
    std::string home = d / "home";
    fs::create_directories(home + "/Bureau");
    if (c.makeDesktop) fs::create_directories(home + "/Desktop");
    EnvVar h("HOME", home);
    EnvVar x("XDG_DATA_HOME", c.dataHome ? std::optional(home + "/data") : std::nullopt);
    if (c.answer) {
      std::string answer = *c.answer;
      // Six is the length of "{home}".
      answer.replace(answer.find("{home}"), 6, home);
      writeFile(d / "bin/xdg-user-dir", "#!/bin/sh\nprintf '  %s\\n' '" + answer + "'\n", 0755);
    }
    // PATH holds only the fake bin folder, so a case without an answer has no xdg-user-dir at all.
    EnvVar path("PATH", d / "bin");
    EnvVar cfg("XDG_CONFIG_HOME", d / "cfg");
    App a;
    loadBuilt(a, portOf(), d / "build", {"Run.sh"});
    a.desktop();
    // The message is the same in every case, including those where only the menu entry is written.
    EXPECT_EQ(a.message(), "The shortcuts are in your applications menu and on the desktop.") << c.name;
    EXPECT_EQ(entries(home), c.want) << c.name;
  }
}

TEST(Desktop, TheIconGoesIntoTheOwnThemeUnlessInstalledForEveryone) {
  struct Case {
    const char* name;
    bool installed;  // a data folder of XDG_DATA_DIRS has the icon
    bool own;        // so the player's own theme gets it
  };
  for (const Case& c : {Case{"not installed", false, true}, Case{"installed", true, false}}) {
    TempDir d;
    std::string home = d / "home";
    EnvVar h("HOME", home);
    EnvVar x("XDG_DATA_HOME", std::nullopt);
    // Two data folders; when installed the icon exists only under the second, so both folders of
    // XDG_DATA_DIRS must be searched.
    EnvVar dirs("XDG_DATA_DIRS", d / "local" + ":" + d / "usr");
    EnvVar path("PATH", d / "bin");
    const std::string rel = "/icons/hicolor/256x256/apps/kestrune-launcher.png";
    if (c.installed) writeFile(d / "usr" + rel, "system icon");
    EnvVar cfg("XDG_CONFIG_HOME", d / "cfg");
    App a;
    loadBuilt(a, portOf(), d / "build", {"Run.sh"});
    a.desktop();
    EXPECT_EQ(a.message(), "The shortcuts are in your applications menu and on the desktop.") << c.name;
    EXPECT_NE(readFile(home + "/.local/share/applications/port-run.desktop").find("\nIcon=kestrune-launcher\n"),
              std::string::npos)
        << c.name;
    // The player's own hicolor theme gets a copy only when no data folder already has the icon.
    EXPECT_EQ(fs::exists(home + "/.local/share" + rel), c.own) << c.name;
    if (c.own) {
      EXPECT_EQ(readFile(home + "/.local/share" + rel), std::string(iconPNG())) << c.name;
    }
    // The system's copy is never written to.
    EXPECT_EQ(readFile(d / "usr" + rel), c.installed ? "system icon" : "") << c.name;
  }
}

TEST(Desktop, StopsAtTheFirstFailedWrite) {
  TempDir d;
  std::string home = d / "home";
  EnvVar h("HOME", home);
  EnvVar x("XDG_DATA_HOME", std::nullopt);
  EnvVar path("PATH", d / "bin");
  fs::create_directories(home + "/Desktop");
  // The applications folder cannot be made: a file stands in its place.
  writeFile(home + "/.local/share/applications", "");
  EnvVar cfg("XDG_CONFIG_HOME", d / "cfg");
  App a;
  loadBuilt(a, portOf(), d / "build", {"a.sh", "b.sh"});
  ASSERT_EQ(a.loaded().launchers.size(), 2u);
  a.desktop();
  EXPECT_EQ(a.message().rfind("Could not make the shortcuts: ", 0), 0u) << a.message();
  // The failure names the first entry, port-a.desktop, so b.sh was never tried.
  EXPECT_NE(a.message().find(home + "/.local/share/applications/port-a.desktop"), std::string::npos) << a.message();
  // No entry anywhere, not even on the desktop, so the desktop copies come after the menu entry
  // that failed.
  EXPECT_TRUE(entries(home).empty());
}

TEST(DesktopExec, QuotesForTheExecKey) {
  struct Case {
    std::string path, want;
  };
  // Whole path in double quotes; $, backslash, " and ` get a doubled backslash, % becomes %%, line
  // break, tab and carriage return become \n, \t and \r, and everything else, non-ASCII included,
  // passes unchanged. "/opt/a$b/50%.sh" is written as "/opt/a\\$b/50%%.sh".
  std::vector<Case> cases = {
      {"/opt/a$b/50%.sh", "\"/opt/a\\\\$b/50%%.sh\""},
      {"/x y/run.sh", "\"/x y/run.sh\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/a\"b", "\"/a\\\\\"b\""},
      {"/a`b", "\"/a\\\\`b\""},
      {"/a'b;c&d", "\"/a'b;c&d\""},
      {"/a\nb\tc\rd", "\"/a\\nb\\tc\\rd\""},
      {"/Größe/🎮.sh", "\"/Größe/🎮.sh\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(desktopExec(c.path), c.want) << c.path;
}

TEST(EntryValue, EscapesWhatEndsAValue) {
  // Only backslash, line break, tab and carriage return are escaped; quotes, $ and % stay as they
  // are.
  EXPECT_EQ(entryValue("Start Game (HD) $%\"`"), "Start Game (HD) $%\"`");
  EXPECT_EQ(entryValue("a\\b\nc\td\re"), "a\\\\b\\nc\\td\\re");
}

TEST(Slug, FileNameSafe) {
  struct Case {
    std::string in, want;
  };
  // Lowercase ASCII letters and digits stay; each run of anything else becomes one hyphen, and
  // hyphens at either end are dropped. In "Größe Spiel" the bytes of ö and ß make one hyphen and
  // the space another, giving "gr-e-spiel".
  std::vector<Case> cases = {
      {"Start Game (HD)", "start-game-hd"},
      {"!!!", ""},
      {"", ""},
      {"--Run--2--", "run-2"},
      {"ABC123xyz", "abc123xyz"},
      {"Größe Spiel", "gr-e-spiel"},
      {"  a  .  b  ", "a-b"},
  };
  for (const Case& c : cases) EXPECT_EQ(slug(c.in), c.want) << c.in;
}

TEST(Open, HandsThePathToXdgOpen) {
  TempDir d;
  // Records its working folder and arguments, then ends with $KT_CODE.
  writeFile(d / "bin/xdg-open",
            "#!/bin/sh\n"
            "printf '%s\\n' \"$PWD\" \"$@\" > \"$KT_OUT.tmp\"\n"
            "/bin/mv \"$KT_OUT.tmp\" \"$KT_OUT\"\n"
            "exit ${KT_CODE:-0}\n",
            0755);
  EnvVar path("PATH", d / "bin");
  EnvVar out("KT_OUT", d / "out");
  // The target holds shell syntax; no "pwned" file at the end shows it reached xdg-open as one
  // argument without passing through a shell.
  const std::string target = d / "a folder/$(touch pwned); x";
  std::string here = fs::current_path().string();

  {
    App a;
    a.open(target);
    // The opener runs in the test's current folder and gets the path as its only argument.
    EXPECT_EQ(waitLines(d / "out", 2), here + "\n" + target + "\n");
  }

  struct Case {
    std::string dir, code;
    bool fails;
    std::string ranIn;
  };
  // An empty folder runs the opener in the current folder; an exit code of 4 makes shellOpen
  // return an error, though the opener still ran and wrote its output.
  std::vector<Case> cases = {
      {"", "0", false, here},
      {d.path(), "0", false, d.path()},
      {d.path(), "4", true, d.path()},
  };
  for (const Case& c : cases) {
    EnvVar code("KT_CODE", c.code);
    // Removing the output first makes each case read only what its own run wrote.
    fs::remove(d / "out");
    Status err = shellOpen("https://example.org/a b", c.dir);
    EXPECT_EQ(err.has_value(), c.fails) << c.dir << " " << c.code;
    EXPECT_EQ(readFile(d / "out"), c.ranIn + "\nhttps://example.org/a b\n") << c.dir;
  }
  EXPECT_FALSE(fs::exists(d / "pwned"));
}

// Where nothing can open a path (no opener at all, or one that fails), the
// message line says so and names the path, so the player can open it another way.
TEST(Open, AFailureNamesWhatWasToOpen) {
  TempDir d;
  writeFile(d / "failing/xdg-open", "#!/bin/sh\nexit 3\n", 0755);
  // One PATH folder has no xdg-open at all and the other has one that exits with 3; both must give
  // the same kind of message.
  for (std::string bin : {d / "empty", d / "failing"}) {
    SCOPED_TRACE(bin);
    EnvVar path("PATH", bin);
    App a;
    a.open("/home/p/kestrune/logs/port-1.log");
    // Waits until the background has a result posted, then runs exactly one on this thread; that
    // posted result is what sets the message.
    for (int i = 0; i < 6000 && a.background().pending() == 0; i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(a.background().runPosted(), 1u);
    EXPECT_TRUE(a.message().starts_with("Could not open /home/p/kestrune/logs/port-1.log (")) << a.message();
    EXPECT_TRUE(a.message().ends_with("). Open it another way.")) << a.message();
    EXPECT_EQ(a.messageTone(), tone::bad);
  }
}

// "Add to Steam" reads as what it is: a success, a notice (no Steam, Steam
// open), or a failure to write the list.
TEST(Steam, TheMessageReadsAsWhatHappened) {
  TempDir d;
  std::string home = d / "home";
  EnvVar h("HOME", home), x("XDG_DATA_HOME", std::nullopt), cfg("XDG_CONFIG_HOME", d / "cfg");
  const std::string root = home + "/.local/share/Steam";
  struct Case {
    std::string what;
    std::function<void()> set;
    std::string starts;
    tone t;
  };
  // The cases share one fake home and run in order, each adding to what the earlier ones made:
  // first no Steam at all, then a Steam user folder, then a pid file as well.
  const Case cases[] = {
      {"no Steam", [] {}, "Steam was not found", tone::notice},
      {"a user", [&] { fs::create_directories(root + "/userdata/111"); }, "Added to Steam:", tone::good},
      {"Steam open", [&] { writeFile(home + "/.steam/steam.pid", std::to_string(::getpid())); }, "Close Steam first",
       tone::notice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    App a;
    manifest m = portOf();
    m.Title = "Skyreach Tactics";
    loadBuilt(a, m, d / "build", {"play.sh"});
    a.steam();
    for (int i = 0; i < 6000 && a.background().pending() == 0; i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(a.background().runPosted(), 1u);
    EXPECT_TRUE(a.message().starts_with(c.starts)) << a.message();
    EXPECT_EQ(a.messageTone(), c.t);
  }
}
