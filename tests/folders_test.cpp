// Folder dialogs, with stand-in zenity and kdialog scripts first on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "actions.h"
#include "app.h"
#include "buildhelp.h"
#include "paths.h"
#include "recording.h"
#include "state.h"
#include "testutil.h"
#include "text.h"

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// A stand-in dialog: writes its name and arguments to $KT_ARGS, answers with
// $KT_ANSWER and ends with $KT_CODE. Shell built-ins only, so PATH may hold
// nothing else.
void standIn(const std::string& dir, const std::string& name) {
  writeFile(dir + "/" + name,
            "#!/bin/sh\n"
            "printf '%s\\n' \"${0##*/}\" \"$@\" > \"$KT_ARGS\"\n"
            "printf '%s' \"$KT_ANSWER\"\n"
            "exit ${KT_CODE:-0}\n",
            0755);
}

// A temporary folder whose bin holds one stand-in tool, first and alone on
// PATH, ending with status 0 and recording its arguments in "args".
struct Dialog {
  explicit Dialog(const std::string& tool) { standIn(d / "bin", tool); }
  std::vector<std::string> ran() const;
  TempDir d;
  EnvVar path{"PATH", d / "bin"};
  EnvVar args{"KT_ARGS", d / "args"};
  EnvVar code{"KT_CODE", "0"};
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  for (size_t j; (j = text.find('\n', i)) != std::string::npos; i = j + 1) out.push_back(text.substr(i, j - i));
  return out;
}

std::vector<std::string> Dialog::ran() const { return lines(readFile(d / "args")); }

// Waits for the dialog task's hand-over, then runs what it queued, as the
// frame loop would. Gives how many functions there were.
size_t afterHandOver(App& a) {
  for (int i = 0; i < 6000 && a.background().pending() == 0; i++) std::this_thread::sleep_for(10ms);
  return a.background().runPosted();
}

// A manifest whose game folder needs a.dll or b.dll, and a .pak in data.
manifest game() {
  manifest m;
  m.Repo = "owner/port";
  m.Play = "*.sh";
  m.Game.Name = "Corvalent";
  m.Game.Files = {"a.dll|b.dll", "data/*.pak"};
  return m;
}

// A home and a configuration folder of the test's own: a port loads the
// saved state the test writes and nothing else.
struct ownHome {
  TempDir d;
  EnvVar home{"HOME", d / "home"};
  EnvVar cfg{"XDG_CONFIG_HOME", d / "cfg"};
  EnvVar data{"XDG_DATA_HOME", std::nullopt};
};

// Loads game() with the state a session before this one saved.
void loadWith(App& a, const state& st) { loadSaved(a, game(), st); }

// Loads game() with its build root at root.
void loadRoot(App& a, const std::string& root) {
  state st;
  st.Root = root;
  loadWith(a, st);
}

// The game chosen earlier in dir, and a message from before the dialog.
void before(App& a, const std::string& dir) {
  writeFile(dir + "/a.dll", "");
  writeFile(dir + "/data/x.pak", "");
  state st;
  st.Game = dir;
  loadWith(a, st);
  a.say("an old message");
}

// Whether the window waits for a folder dialog, as its next frame shows.
bool waiting(Headless& h) {
  h.draw();
  return h.rec->find("text", "Waiting for the folder dialog") != nullptr;
}

}  // namespace

TEST(Base64, Decodes) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  std::vector<Case> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"RDpcU3BpZWxlXEdyw7bDn2Ug8J+Org==", "D:\\Spiele\\Größe 🎮"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zm9", std::nullopt},     // not a multiple of four
      {"Zm9v\n", std::nullopt},  // white space is the caller's to trim
      {"Zg=a", std::nullopt},    // padding only at the end
      {"Zg==Zm9v", std::nullopt},
      {"Z===", std::nullopt},
      {"Zm-_", std::nullopt},  // the URL alphabet is not the standard one
  };
  for (const Case& c : cases) EXPECT_EQ(base64Decode(c.in), c.want) << c.in;
}

TEST(AskFolder, ToolsAndAnswers) {
  TempDir d;
  EnvVar home("HOME", d / "home");
  EnvVar args("KT_ARGS", d / "args");
  // Quotes, a command substitution and a semicolon reach the tool as they are.
  const std::string title = "Where \"$(touch pwned)\" it's; `x`";
  const std::string picked = d / "Spiele/Größe 🎮";
  const std::vector<std::string> zenity = {"zenity", "--file-selection", "--directory", "--title=" + title};
  const std::vector<std::string> kdialog = {"kdialog", "--getexistingdirectory", d / "home", "--title", title};
  struct Case {
    std::vector<std::string> tools;
    std::string code, answer, want;
    std::vector<std::string> ran;
  };
  std::vector<Case> cases = {
      {{"zenity"}, "0", picked + "\n", picked, zenity},
      {{"zenity", "kdialog"}, "0", picked + "\n", picked, zenity},
      {{"kdialog"}, "0", picked + "\n", picked, kdialog},
      {{"zenity"}, "0", "/a/ends in a blank \n", "/a/ends in a blank ", zenity},
      {{"zenity"}, "1", "", "", zenity},  // cancelled
      {{"kdialog"}, "1", "", "", kdialog},
      {{"zenity"}, "0", "", "", zenity},
      {{"zenity"}, "5", picked + "\n", "", zenity},  // a failed dialog chose nothing
  };
  for (size_t n = 0; n < cases.size(); n++) {
    const Case& c = cases[n];
    std::string bin = d / ("bin" + std::to_string(n));
    std::filesystem::create_directories(bin);
    for (const auto& t : c.tools) standIn(bin, t);
    EnvVar path("PATH", bin);
    EnvVar code("KT_CODE", c.code);
    EnvVar answer("KT_ANSWER", c.answer);
    auto got = askFolder(title);
    ASSERT_TRUE(got) << n << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << n;
    EXPECT_EQ(lines(readFile(d / "args")), c.ran) << n;
  }
  EXPECT_FALSE(std::filesystem::exists(d / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(AskFolder, NoToolSaysWhatToInstall) {
  TempDir d;
  // A folder named like the tool is not the tool.
  std::filesystem::create_directories(d / "zenity");
  writeFile(d / "kdialog", "#!/bin/sh\n", 0644);
  EnvVar path("PATH", d.path());
  auto got = askFolder("Where to build it");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Install zenity or kdialog to choose a folder.");

  // With no dialog program the launcher's own browser takes over, at the
  // nearest folder above the current choice that is there.
  ownHome own;
  App a;
  loadRoot(a, d / "gone/builds");
  a.chooseRoot();
  EXPECT_EQ(afterHandOver(a), 1u);
  EXPECT_EQ(a.message(), "");
  EXPECT_EQ(a.screen(), screenBrowse);
  EXPECT_EQ(a.browseOf().dir, d.path());
  EXPECT_EQ(a.browseOf().caption, "Where to build it");
  EXPECT_EQ(a.loaded().st.Root, d / "gone/builds");
}

TEST(ChooseGame, AppliesOrComplains) {
  Dialog dialog("zenity");
  const TempDir& d = dialog.d;
  std::string gameDir = d / "Spiele/Größe 🎮";
  writeFile(gameDir + "/b.dll", "");
  writeFile(gameDir + "/data/main.pak", "");
  writeFile(d / "wrong/a.dll", "");
  ownHome own;
  const std::string earlier = d / "before";

  struct Case {
    std::string answer;
    std::string game, found, msg;
  };
  std::vector<Case> cases = {
      // A trailing separator and a "." part are cleaned away.
      {gameDir + "/./\n", gameDir, "Chosen by you", ""},
      {d / "wrong\n", earlier, "The folder you chose before",
       "That folder has no a.dll or b.dll and data/*.pak. Pick the one the game is installed in."},
  };
  for (const Case& c : cases) {
    EnvVar answer("KT_ANSWER", c.answer);
    App a;
    before(a, earlier);
    a.chooseGame();
    EXPECT_EQ(a.loaded().st.Game, earlier);  // nothing before the frame loop runs the result
    ASSERT_EQ(afterHandOver(a), 1u) << c.answer;
    EXPECT_EQ(a.loaded().st.Game, c.game) << c.answer;
    EXPECT_EQ(a.loaded().found, c.found) << c.answer;
    EXPECT_EQ(a.message(), c.msg) << c.answer;
    EXPECT_EQ(a.screen(), screenStart);
    EXPECT_EQ(dialog.ran().back(), "--title=The folder Corvalent is installed in");
  }
}

TEST(ChooseGame, CancelChangesNothing) {
  TempDir d;
  std::string bin = d / "bin";
  // The first dialog is cancelled, the second one picks the game.
  writeFile(bin + "/zenity",
            "#!/bin/sh\n"
            "if [ -e \"$KT_ONCE\" ]; then printf '%s\\n' \"$KT_ANSWER\"; exit 0; fi\n"
            ": > \"$KT_ONCE\"\n"
            "exit 1\n",
            0755);
  EnvVar path("PATH", bin);
  EnvVar once("KT_ONCE", d / "once");
  std::string gameDir = d / "game";
  writeFile(gameDir + "/a.dll", "");
  writeFile(gameDir + "/data/x.pak", "");
  EnvVar answer("KT_ANSWER", gameDir);
  ownHome own;

  auto a = bareApp();
  Headless h(*a);
  before(*a, d / "before");
  h.draw();
  a->chooseGame();
  for (int i = 0; i < 6000 && !std::filesystem::exists(d / "once"); i++) std::this_thread::sleep_for(10ms);
  // The window waits for the open dialog: a second one is not opened meanwhile.
  EXPECT_TRUE(waiting(h));
  EXPECT_EQ(afterHandOver(*a), 1u);
  EXPECT_FALSE(waiting(h));
  EXPECT_EQ(a->loaded().st.Game, d / "before");
  a->chooseGame();
  // Only the second dialog hands anything over.
  EXPECT_EQ(afterHandOver(*a), 1u);
  EXPECT_EQ(a->loaded().st.Game, gameDir);
  EXPECT_EQ(a->loaded().found, "Chosen by you");
  EXPECT_EQ(a->message(), "");
}

TEST(ChooseRoot, TakesAnyFolderAndLooksForLaunchers) {
  Dialog dialog("kdialog");
  const TempDir& d = dialog.d;
  std::string root = d / "Bau ordner ✓";
  writeFile(root + "/port/Start.sh", "");
  writeFile(root + "/port/notes.txt", "");
  EnvVar answer("KT_ANSWER", root + "\n");
  ownHome own;

  App a;
  loadRoot(a, d / "old");
  a.say("kept");
  a.chooseRoot();
  ASSERT_EQ(afterHandOver(a), 1u);
  EXPECT_EQ(a.loaded().st.Root, root);
  EXPECT_EQ(a.loaded().launchers, std::vector<std::string>{root + "/port/Start.sh"});
  EXPECT_EQ(a.message(), "kept");
  EXPECT_EQ(a.screen(), screenStart);
  EXPECT_EQ(dialog.ran().back(), "Where to build it");
}

// The window waits for an open dialog; an answer that comes after its screen
// has gone (or while a build runs) changes nothing, and closing the dialog
// from the window gives the window back at once.
TEST(ChooseRoot, AnAnswerForAScreenThatHasGoneIsDropped) {
  TempDir d;
  // Answers once the test says so.
  writeFile(d / "bin/zenity",
            "#!/bin/sh\n"
            "while [ ! -e \"$KT_GO\" ]; do sleep 0.05; done\n"
            "printf '%s\\n' \"$KT_ANSWER\"\n",
            0755);
  EnvVar path("PATH", (d / "bin") + ":/usr/bin:/bin");
  EnvVar go("KT_GO", d / "go");
  EnvVar answer("KT_ANSWER", d / "new root");
  ownHome own;
  struct Case {
    std::string what;
    std::function<void(App&, Headless&)> meanwhile;
  };
  const Case cases[] = {
      // Away to the picker and back: the same screen again, but another showing of it.
      {"another screen showed",
       [](App& a, Headless& h) {
         a.toPicker();
         h.draw();
         a.load(game());
       }},
      {"the screen changed", [](App& a, Headless&) { a.toPicker(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(d / "go");
    auto a = bareApp();
    Headless h(*a);
    loadRoot(*a, d / "old");
    h.draw();
    a->chooseRoot();
    EXPECT_TRUE(waiting(h));
    c.meanwhile(*a, h);
    writeFile(d / "go", "");
    ASSERT_EQ(afterHandOver(*a), 1u);
    EXPECT_FALSE(waiting(h));
    EXPECT_EQ(a->loaded().st.Root, d / "old");
  }

  // Closed from the window: the wait ends at once, and the dialog goes.
  std::filesystem::remove(d / "go");
  auto a = bareApp();
  Headless h(*a);
  loadRoot(*a, d / "old");
  h.draw();
  a->chooseRoot();
  ASSERT_TRUE(waiting(h));
  a->closeDialog();
  EXPECT_FALSE(waiting(h));
  EXPECT_EQ(afterHandOver(*a), 1u);
  EXPECT_FALSE(waiting(h));
  EXPECT_EQ(a->loaded().st.Root, d / "old");
}
