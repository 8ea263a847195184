#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "app.h"
#include "buildhelp.h"
#include "draw.h"
#include "recording.h"
#include "screenhelp.h"
#include "state.h"
#include "testutil.h"
#include "viewhelp.h"

using namespace kestrune;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class StartScreens : public screenTest {
protected:
  manifest mf = basePort();
  state st = baseState();
  void SetUp() override {
    screenTest::SetUp();
    mf.Game.Name = "Skyreach Tactics";
    mf.Game.Files = {"game.dat"};
    st.Game = tmp / "game";
    // The folder chosen before, with the game gone from it since.
    haveGame(true);
    reload();
    haveGame(false);
  }
  // Loads the port again from mf and st as they now stand, as a fresh start
  // of the launcher does.
  void reload() { loadPort(mf, st); }
  // The choose screen, as the start screen's button opens it.
  void toChoose() {
    a->act(startAction::choose);
    ASSERT_EQ(a->screen(), screenChoose);
  }
  void haveGame(bool yes) {
    if (yes) {
      writeFile(tmp / "game/game.dat", "data");
    } else {
      std::filesystem::remove(tmp / "game/game.dat");
    }
  }
};

const std::vector<choice> fourChoices = {
    {"a", "Alpha", "First of all"}, {"b", "Bravo", ""}, {"c", "Charlie", "Third"}, {"d", "Delta", ""}};

std::string buildButton(const std::string& label, bool on) {
  return "button \"" + label + "\" at (634, 478, 230 x 54), primary" + (on ? "" : ", disabled");
}

}  // namespace

TEST_F(StartScreens, StartButtonsForEachState) {
  const std::string yourGame = "card \"YOUR GAME\" at (36, 120, 828 x 120)";
  const std::string where = "card \"WHERE TO BUILD IT\" at (36, 256, 828 x 100)";
  const std::string chooseMid = "button \"Choose folder…\" at (674, 162, 170 x 40)";
  const std::string chooseHigh = "button \"Choose folder…\" at (674, 136, 170 x 40)";
  const std::string getIt = "button \"Where to get it…\" at (674, 184, 170 x 40)";
  const std::string change = "button \"Change…\" at (674, 288, 170 x 40)";
  struct Case {
    const char* name;
    bool found;
    std::string get;
    bool choices;
    std::vector<std::string> widgets;
  };
  const std::vector<Case> cases = {
      {"found",
       true,
       "https://store.example/skyreach",
       false,
       {yourGame, chooseMid, where, change, buildButton("Build my kestrune", true)}},
      {"not found", false, "", false, {yourGame, chooseMid, where, change, buildButton("Build my kestrune", false)}},
      {"not found, https",
       false,
       "https://store.example/skyreach",
       false,
       {yourGame, chooseHigh, getIt, where, change, buildButton("Build my kestrune", false)}},
      {"not found, http",
       false,
       "http://store.example/skyreach",
       false,
       {yourGame, chooseMid, where, change, buildButton("Build my kestrune", false)}},
      {"not found, bare host",
       false,
       "store.example",
       false,
       {yourGame, chooseMid, where, change, buildButton("Build my kestrune", false)}},
      {"found, choices",
       true,
       "",
       true,
       {yourGame, chooseMid, where, change, buildButton("Choose what to build", true)}},
      {"not found, choices",
       false,
       "https://store.example/skyreach",
       true,
       {yourGame, chooseHigh, getIt, where, change, buildButton("Choose what to build", false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mf.Game.Get = c.get;
    mf.Choices = c.choices ? fourChoices : std::vector<choice>{};
    haveGame(true);
    reload();
    haveGame(c.found);
    h.draw();
    EXPECT_EQ(h.rec->widgets(), c.widgets);
    auto t = texts();
    if (c.found) {
      EXPECT_THAT(described(*h.rec, "circle"), Contains("circle (62, 167) r 5, #4CC38A"));
      EXPECT_THAT(t, Contains("text \"The folder you chose before\" at (76, 156), bold 17, #E8EAF0"));
      EXPECT_THAT(t, Contains("text \"" + tmp / "game" + "\" at (56, 190), mono 13, #9AA3B5"));
    } else {
      EXPECT_THAT(described(*h.rec, "circle"), Contains("circle (62, 167) r 5, #E5B450"));
      EXPECT_THAT(t, Contains("text \"Skyreach Tactics was not found yet\" at (76, 156), bold 17, #E8EAF0"));
      EXPECT_THAT(t, Contains("text \"Choose the folder it is installed in: the one with game.dat.\" at (56, 190), "
                              "regular 14, #9AA3B5"));
    }
    EXPECT_THAT(t, Contains("text \"" + tmp / "builds/port" + "\" at (56, 296), mono 13, #E8EAF0"));
    EXPECT_THAT(t, Contains("text \"The build stays here; your game folder is not changed.\" at (56, 320), "
                            "regular 14, #9AA3B5"));
    EXPECT_THAT(t, Contains("text \"Nothing from the game is downloaded or shared.\" at (36, 506), regular 13, "
                            "#9AA3B5"));
  }
}

TEST_F(StartScreens, StartReadsTheGameFolderEveryFrame) {
  for (bool found : {false, true, false}) {
    SCOPED_TRACE(found);
    haveGame(found);
    h.draw();
    EXPECT_THAT(described(*h.rec, "circle"),
                Contains(found ? "circle (62, 167) r 5, #4CC38A" : "circle (62, 167) r 5, #E5B450"));
    EXPECT_EQ(h.rec->widgets().back(), buildButton("Build my kestrune", found));
  }
}

TEST_F(StartScreens, StartFitsLongPaths) {
  haveGame(true);
  std::string deep(40, 'g');
  st.Game = tmp / (deep + "/" + deep + "/" + deep + "/game");
  writeFile(st.Game + "/game.dat", "data");
  st.Root = tmp / (deep + "/" + deep + "/" + deep);
  reload();
  h.draw();
  for (double y : {190.0, 296.0}) {
    auto shown = textsAt(*h.rec, 56, y, y + 1);
    ASSERT_EQ(shown.size(), 1u) << y;
    EXPECT_THAT(shown[0], HasSubstr(" … "));
    EXPECT_LE(textWidth(shown[0], 13, kindMono), 600);
    EXPECT_TRUE(shown[0].ends_with(y == 190 ? "g/game" : "gggg/port")) << shown[0];
  }
}

TEST_F(StartScreens, StartNoteForThisSystem) {
  struct Case {
    std::map<std::string, std::string> note;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {{{systemKey, "Ours."}, {"default", "Anyone's."}}, {"Ours."}},
      {{{"default", "Anyone's."}}, {"Anyone's."}},
      // No entry for this system and no default: the empty text, one empty line.
      {{{"plan9", "Theirs."}}, {""}},
  };
  for (const Case& c : cases) {
    mf.Note = c.note;
    reload();
    h.draw();
    EXPECT_EQ(textsAt(*h.rec, 36, 376, 506), c.shown);
  }

  std::string note;
  for (int i = 0; i < 5; i++) note += "The first build downloads the port's source and compiles it. ";
  mf.Note = {{"default", note}};
  reload();
  h.draw();
  auto lines = ruler().wrap(note, 15, kindRegular, 828);
  ASSERT_GE(lines.size(), 3u);
  std::vector<std::string> want;
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_LE(textWidth(lines[i], 15, kindRegular), 828);
    want.push_back(fmt::format("text \"{}\" at (36, {}), regular 15, #9AA3B5", lines[i], 376 + 22 * i));
  }
  std::vector<std::string> got;
  for (const drawn& d : h.rec->ops())
    if (d.kind == "text" && d.x == 36 && d.y >= 376 && d.y < 506) got.push_back(describe(d));
  EXPECT_EQ(got, want);
}

TEST_F(StartScreens, ChooseCardsTicksAndCounts) {
  mf.Choices = fourChoices;
  struct Case {
    std::vector<std::string> picked;
    std::vector<bool> ticked;  // per card
    std::string select;
    std::string build;
  };
  const std::string build0 = "button \"Build\" at (664, 510, 200 x 54), primary, disabled";
  auto buildN = [](int n) { return fmt::format("button \"Build {}\" at (664, 510, 200 x 54), primary", n); };
  const std::vector<Case> cases = {
      {{}, {false, false, false, false}, "Select all", build0},
      {{"b"}, {false, true, false, false}, "Select all", buildN(1)},
      {{"d", "a"}, {true, false, false, true}, "Select all", buildN(2)},
      {{"a", "b", "c", "d"}, {true, true, true, true}, "Select none", buildN(4)},
      // Ids that name no choice are neither drawn nor counted; matching is exact.
      {{"zzz", "c"}, {false, false, true, false}, "Select all", buildN(1)},
      {{"zzz", "A"}, {false, false, false, false}, "Select all", build0},
      {{"a", "b", "c", "d", "zzz"}, {true, true, true, true}, "Select none", buildN(4)},
  };
  const std::pair<int, int> at[] = {{36, 180}, {313, 180}, {590, 180}, {36, 244}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.picked));
    st.Picked = c.picked;
    reload();
    toChoose();
    h.draw();
    EXPECT_THAT(h.rec->widgets(), ElementsAre("button \"Back\" at (36, 518, 160 x 40)",
                                              "button \"" + c.select + "\" at (208, 518, 160 x 40)", c.build));
    std::vector<std::string> boxes, marks, gotBoxes;
    for (size_t i = 0; i < std::size(at); i++) {
      auto [x, y] = at[i];
      // An unticked box has an edge that shows on its card; the mark on this
      // accent is dark, as white on it reads at only 4.1:1.
      boxes.push_back(fmt::format("rect ({}, {}, 12 x 22), {}", x + 19, y + 17, c.ticked[i] ? "#2F7FD0" : "#7C8699"));
      if (!c.ticked[i]) continue;
      marks.push_back(fmt::format("line ({}, {})-({}, {}) w 2.5, #0B0E14", x + 19, y + 28, x + 24, y + 33));
      marks.push_back(fmt::format("line ({}, {})-({}, {}) w 2.5, #0B0E14", x + 24, y + 33, x + 31, y + 23));
    }
    for (const drawn& d : h.rec->ops())
      if (d.kind == "rect" && d.w == 12 && d.h == 22) gotBoxes.push_back(describe(d));
    EXPECT_EQ(gotBoxes, boxes);
    EXPECT_EQ(described(*h.rec, "line"), marks);
  }

  // Labels sit higher when a note goes under them.
  std::vector<std::string> cardTexts;
  for (const drawn& d : h.rec->ops())
    if (d.kind == "text" && d.y >= 180 && d.y < 518) cardTexts.push_back(describe(d));
  EXPECT_THAT(cardTexts, ElementsAre("text \"Alpha\" at (84, 190), bold 16, #E8EAF0",
                                     "text \"First of all\" at (84, 212), regular 12, #9AA3B5",
                                     "text \"Bravo\" at (361, 198), bold 16, #E8EAF0",
                                     "text \"Charlie\" at (638, 190), bold 16, #E8EAF0",
                                     "text \"Third\" at (638, 212), regular 12, #9AA3B5",
                                     "text \"Delta\" at (84, 262), bold 16, #E8EAF0"));
  EXPECT_THAT(texts(), Contains("text \"What to build\" at (36, 116), bold 24, #E8EAF0"));
  EXPECT_THAT(texts(), Contains("text \"Tick what you want. Each downloads its own toolchain the first time, so "
                                "fewer is faster.\" at (36, 150), regular 14, #9AA3B5"));
}

TEST_F(StartScreens, ChooseCardUnderTheCursor) {
  mf.Choices = fourChoices;
  reload();
  toChoose();
  struct Case {
    int x, y;
    int over;  // card index, or -1
  };
  // Cards are half-open: Alpha spans x 36 to 302 and y 180 to 236.
  for (const Case& c : {Case{400, 200, 1}, Case{301, 235, 0}, Case{302, 200, -1}, Case{100, 236, -1}, Case{40, 250, 3},
                        Case{-5, 200, -1}}) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    h.in.x = c.x;
    h.in.y = c.y;
    // The cursor is sampled by the update, the frame after it draws from it.
    h.tick();
    std::vector<std::string> backs, want;
    for (const drawn& d : h.rec->ops())
      if (d.kind == "rect" && d.w == 250 && d.h == 56) backs.push_back(describe(d));
    const std::pair<int, int> at[] = {{36, 180}, {313, 180}, {590, 180}, {36, 244}};
    for (int i = 0; i < 4; i++)
      want.push_back(fmt::format("rect ({}, {}, 250 x 56), {}", at[i].first + 8, at[i].second,
                                 i == c.over ? "#262B37" : "#1A1F2B"));
    EXPECT_EQ(backs, want);
    h.update();
    EXPECT_EQ(h.in.shape, c.over >= 0 ? cursorShape::hand : cursorShape::arrow);
  }
}

TEST_F(StartScreens, ChooseFitsLabelsAndNotes) {
  mf.Choices = {{"x", "A label far too long to stand on one small card of the screen",
                 "And a note that is much longer than the card has room for"}};
  reload();
  toChoose();
  h.draw();
  auto label = textsAt(*h.rec, 84, 190, 191), note = textsAt(*h.rec, 84, 212, 213);
  ASSERT_EQ(label.size(), 1u);
  ASSERT_EQ(note.size(), 1u);
  EXPECT_THAT(label[0], HasSubstr(" … "));
  EXPECT_THAT(note[0], HasSubstr(" … "));
  EXPECT_LE(textWidth(label[0], 16, kindBold), 206);
  EXPECT_LE(textWidth(note[0], 12, kindRegular), 206);
}

TEST(Toggle, TicksAndUnticks) {
  struct Case {
    std::vector<std::string> before, ids, after;
  };
  const std::vector<Case> cases = {
      {{}, {"a", "a"}, {}},
      {{}, {"a", "b", "a"}, {"b"}},
      {{"x", "a", "y"}, {"a"}, {"x", "y"}},
      {{"zzz"}, {"a"}, {"zzz", "a"}},
      {{"zzz"}, {"zzz"}, {}},
      // Only the first equal element goes.
      {{"a", "b", "a"}, {"a"}, {"b", "a"}},
  };
  TempDir tmp;
  EnvVar home{"HOME", tmp.path()}, cfg{"XDG_CONFIG_HOME", tmp / "config"};
  manifest m;
  m.Repo = "corvalent/port";
  for (const Case& c : cases) {
    // The ticks saved before, as a start of the launcher loads them.
    state st;
    st.Picked = c.before;
    App a;
    loadSaved(a, m, st);
    ASSERT_EQ(a.loaded().st.Picked, c.before);
    for (const std::string& id : c.ids) a.toggle(id);
    EXPECT_EQ(a.loaded().st.Picked, c.after) << ::testing::PrintToString(c.ids);
  }
}

TEST_F(StartScreens, ChooseClicks) {
  mf.Choices = {{"a", "Alpha", ""}, {"b", "Bravo", ""}, {"c", "Charlie", ""}};
  st.Picked = {"zzz"};
  reload();
  toChoose();
  auto clickAt = [&](int x, int y) {
    h.draw();
    h.click(x, y);
  };
  clickAt(100, 200);
  EXPECT_EQ(a->loaded().st.Picked, (std::vector<std::string>{"zzz", "a"}));
  clickAt(400, 200);
  EXPECT_EQ(a->loaded().st.Picked, (std::vector<std::string>{"zzz", "a", "b"}));
  clickAt(100, 200);
  EXPECT_EQ(a->loaded().st.Picked, (std::vector<std::string>{"zzz", "b"}));
  clickAt(300, 530);  // Select all: the unknown id goes
  EXPECT_EQ(a->loaded().st.Picked, (std::vector<std::string>{"a", "b", "c"}));
  h.draw();
  EXPECT_NE(h.rec->find("button", "Select none"), nullptr);
  EXPECT_NE(h.rec->find("button", "Build 3"), nullptr);
  h.click(300, 530);
  EXPECT_TRUE(a->loaded().st.Picked.empty());
  clickAt(100, 530);  // Back keeps the ticks in memory
  EXPECT_EQ(a->screen(), screenStart);
  EXPECT_TRUE(a->loaded().st.Picked.empty());
}

// Start, choose, tick, build: the work screen shows a real build, which ends on
// the done screen with the ticked target passed to the setup.
TEST_F(screenFlow, StartChooseToggleBuild) {
  mf.Choices = {{"a", "Alpha", ""}, {"b", "Bravo", ""}};
  restart();
  serveSetup("printf '[1/1] Building %s\\n' \"$1\"\nprintf '#!/bin/sh\\n' > play.sh\n");
  Headless w(*a);
  w.tick();
  ASSERT_EQ(a->screen(), screenStart);
  w.click(700, 500);
  ASSERT_EQ(a->screen(), screenChoose);
  settled(w, clock);
  w.click(700, 530);  // Build, disabled with nothing ticked
  EXPECT_EQ(a->screen(), screenChoose);
  w.click(400, 200);
  EXPECT_EQ(a->loaded().st.Picked, std::vector<std::string>{"b"});
  w.draw();
  ASSERT_NE(w.rec->find("button", "Build 1"), nullptr);
  w.click(700, 530);
  EXPECT_EQ(a->screen(), screenWork);
  w.draw();
  EXPECT_NE(w.rec->find("text", "Building your kestrune"), nullptr);
  EXPECT_NE(w.rec->find("button", "Cancel"), nullptr);
  ASSERT_TRUE(waitBuild(*a));
  EXPECT_EQ(a->screen(), screenDone);
  EXPECT_EQ(a->buildNow().stepText, "Building b");
  w.tick();
  EXPECT_THAT(w.rec->widgets(), Contains("button \"Play play\" at (36, 196, 420 x 58), primary"));
  EXPECT_EQ(srv.hits(archive()), 1);
}

// A double-click on "Build my kestrune": its second press falls where the work
// screen's Cancel now is, and must not stop the build the first one started.
TEST_F(screenFlow, DoubleClickOnBuildNeverCancels) {
  using std::chrono::milliseconds;
  std::string go = home / "kestrune/port/go";
  serveSetup("while [ ! -f go ]; do sleep 0.05; done\nprintf '#!/bin/sh\\n' > play.sh\n");
  struct Case {
    milliseconds gap;  // between the work screen's first frame and the second press
    bool cancels;
  };
  for (const Case& c : {Case{milliseconds(150), false}, Case{settle, true}}) {
    SCOPED_TRACE(c.gap.count());
    std::filesystem::remove(go);
    // Each case starts a fresh launcher with no build yet, on its first screen
    // as the window shows it.
    std::filesystem::remove(home / "kestrune/port/play.sh");
    restart();
    ASSERT_EQ(a->screen(), screenStart);
    Headless w(*a);
    w.tick();
    ASSERT_NE(w.rec->find("button", "Build my kestrune"), nullptr);
    w.click(780, 525);  // inside "Build my kestrune" and the work screen's Cancel
    ASSERT_EQ(a->screen(), screenWork);
    w.draw();
    clock.pass(c.gap);
    w.click(780, 525);
    EXPECT_EQ(a->buildNow().cancelled, c.cancels);
    EXPECT_EQ(a->screen(), c.cancels ? screenStart : screenWork);
    writeFile(go, "");
    ASSERT_TRUE(waitBuild(*a));
    EXPECT_EQ(a->screen(), c.cancels ? screenStart : screenDone);
  }
}

// The build on disk is never out of reach: after Rebuild, after a Cancel and
// after a rebuild that failed, "Back to play" and Escape lead back to it.
TEST_F(screenFlow, BackToPlayAfterRebuildCancelOrFailure) {
  std::string go = home / "kestrune/port/go";
  serveSetup("printf '[1/1] Building\\n'\nprintf '#!/bin/sh\\n' > play.sh\n");
  Headless w(*a);
  w.tick();
  a->build();
  ASSERT_TRUE(waitBuild(*a));
  ASSERT_EQ(a->screen(), screenDone);
  // Nothing built yet: no way back on a first start screen.
  auto backOn = [&] {
    w.draw();
    return w.rec->find("button", "Back to play") != nullptr;
  };

  // Rebuild, then Escape.
  settled(w, clock);
  w.click(700, 325);
  ASSERT_EQ(a->screen(), screenStart);
  ASSERT_TRUE(backOn());
  EXPECT_THAT(w.rec->widgets(), Contains("button \"Back to play\" at (424, 485, 190 x 40)"));
  clock.pass(settle);
  w.keys({nav::back});
  EXPECT_EQ(a->screen(), screenDone);

  // Rebuild, build, Cancel: once the build has stopped, the button.
  serveSetup("while [ ! -f go ]; do sleep 0.05; done\n");
  settled(w, clock);
  w.click(700, 325);
  settled(w, clock);
  w.click(780, 500);
  ASSERT_EQ(a->screen(), screenWork);
  settled(w, clock);
  w.click(780, 530);
  ASSERT_EQ(a->screen(), screenStart);
  ASSERT_TRUE(waitBuild(*a));
  clock.pass(std::chrono::seconds(1));
  w.tick();
  ASSERT_TRUE(backOn());
  clock.pass(settle);
  w.click(500, 505);
  EXPECT_EQ(a->screen(), screenDone);

  // Rebuild, and the rebuild fails: the fail screen leads back to the old build.
  serveSetup("echo broken\nexit 3\n");
  settled(w, clock);
  w.click(700, 325);
  settled(w, clock);
  w.click(780, 500);
  ASSERT_TRUE(waitBuild(*a));
  ASSERT_EQ(a->screen(), screenFail);
  ASSERT_TRUE(backOn());
  EXPECT_THAT(w.rec->widgets(), Contains("button \"Back to play\" at (452, 518, 200 x 40)"));
  clock.pass(settle);
  w.keys({nav::back});
  EXPECT_EQ(a->screen(), screenDone);
  w.draw();
  EXPECT_NE(w.rec->find("button", "Play play"), nullptr);
}

// With no build on disk there is no way back, and Escape keeps its old job.
TEST_F(screenFlow, NoBackToPlayWithoutABuild) {
  Headless w(*a);
  w.tick();
  ASSERT_EQ(a->screen(), screenStart);
  EXPECT_EQ(w.rec->find("button", "Back to play"), nullptr);
  // The all-games mode: a catalog, and this port picked from it.
  a->useCatalog({{"corvalent/port", "Port", "PC"}});
  a->load(mf);
  ASSERT_EQ(a->screen(), screenStart);
  w.draw();
  clock.pass(settle);
  w.keys({nav::back});
  EXPECT_EQ(a->screen(), screenPick);
}

// The start screen drawn from a view alone: each button gives its action,
// a disabled one and a press beside every button give none.
TEST(StartView, EachButtonGivesItsAction) {
  startView found;
  found.gameThere = true;
  found.found = "Found on this computer";
  found.game = "/games/skyreach";
  found.buildDir = "/builds/port";
  startView missing = found;
  missing.gameThere = false;
  missing.gameName = "Skyreach Tactics";
  missing.files = "game.dat";
  missing.getURL = "https://store.example/skyreach";
  startView playable = found;
  playable.canPlay = true;
  playable.choices = true;
  struct Case {
    const char* name;
    const startView& v;
    std::string label;
    startAction want;
  };
  const std::vector<Case> cases = {
      {"folder", found, "Choose folder…", startAction::chooseGame},
      {"folder, game missing", missing, "Choose folder…", startAction::chooseGame},
      {"where to get it", missing, "Where to get it…", startAction::getGame},
      {"build folder", found, "Change…", startAction::chooseRoot},
      {"build", found, "Build my kestrune", startAction::build},
      {"build waits for the game", missing, "Build my kestrune", startAction::none},
      {"choose", playable, "Choose what to build", startAction::choose},
      {"back to play", playable, "Back to play", startAction::play},
      {"a text is no button", found, "Found on this computer", startAction::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewFrames<startAction> f([&](Ui& kit, Canvas& dst) { return drawStartScreen(kit, dst, c.v); });
    auto got = f.press(c.label);
    ASSERT_TRUE(got) << c.label << " is not drawn";
    EXPECT_EQ(*got, c.want);
    // The press is spent with its frame.
    EXPECT_EQ(f.frame(), startAction::none);
  }
}

// The choose screen drawn from a view alone: a card gives its target's id,
// the buttons their actions, and Select all turns to Select none once every
// target is ticked.
TEST(ChooseView, EachCardAndButtonGivesItsAction) {
  chooseView some;
  some.choices = fourChoices;
  some.picked = {"zzz", "b"};
  some.count = 1;
  chooseView every = some;
  every.picked = {"a", "b", "c", "d"};
  every.count = 4;
  chooseView none = some;
  none.picked = {"zzz"};
  none.count = 0;
  struct Case {
    const char* name;
    const chooseView& v;
    std::string label;
    chooseKind want;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"first card", some, "Alpha", chooseKind::toggle, "a"},
      {"a ticked card", some, "Bravo", chooseKind::toggle, "b"},
      {"a card of the second row", some, "Delta", chooseKind::toggle, "d"},
      {"by its note", some, "Third", chooseKind::toggle, "c"},
      {"back", some, "Back", chooseKind::back, ""},
      {"select all", some, "Select all", chooseKind::tickAll, ""},
      {"select none", every, "Select none", chooseKind::tickNone, ""},
      {"build", some, "Build 1", chooseKind::build, ""},
      {"build all", every, "Build 4", chooseKind::build, ""},
      {"nothing ticked: the build waits", none, "Build", chooseKind::none, ""},
      {"nothing ticked: select all", none, "Select all", chooseKind::tickAll, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewFrames<chooseAction> f([&](Ui& kit, Canvas& dst) { return drawChooseScreen(kit, dst, c.v); });
    auto got = f.press(c.label);
    ASSERT_TRUE(got) << c.label << " is not drawn";
    EXPECT_EQ(got->kind, c.want);
    EXPECT_EQ(got->id, c.id);
    EXPECT_EQ(f.frame().kind, chooseKind::none);
  }
}

// What App makes of the choose screen's record and does with its actions.
TEST(ChooseView, AppShowsTheRecordAndAppliesTheActions) {
  TempDir tmp;
  EnvVar home{"HOME", tmp.path()}, cfg{"XDG_CONFIG_HOME", tmp / "config"};
  manifest m;
  m.Repo = "corvalent/port";
  m.Accent = "#2F7FD0";
  m.Choices = {{"a", "Alpha", ""}, {"b", "Bravo", ""}, {"c", "Charlie", ""}};
  struct Case {
    std::vector<std::string> before;
    chooseAction act;
    std::vector<std::string> after;
    int scr;
  };
  const std::vector<Case> cases = {
      {{"zzz", "b"}, {chooseKind::toggle, "a"}, {"zzz", "b", "a"}, screenChoose},
      {{"zzz", "b"}, {chooseKind::toggle, "b"}, {"zzz"}, screenChoose},
      // Select all leaves only the targets there are, in their order.
      {{"zzz", "c"}, {chooseKind::tickAll, ""}, {"a", "b", "c"}, screenChoose},
      {{"zzz", "c"}, {chooseKind::tickNone, ""}, {}, screenChoose},
      {{"c"}, {chooseKind::none, ""}, {"c"}, screenChoose},
      // Back keeps the ticks.
      {{"c", "a"}, {chooseKind::back, ""}, {"c", "a"}, screenStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before));
    // The ticks saved before; the start screen's button opens the choose screen.
    state st;
    st.Picked = c.before;
    App a;
    loadSaved(a, m, st);
    a.act(startAction::choose);
    ASSERT_EQ(a.screen(), screenChoose);
    chooseView v = a.chooseOf();
    EXPECT_EQ(v.picked, c.before);
    EXPECT_EQ(v.count, static_cast<size_t>(std::count_if(c.before.begin(), c.before.end(),
                                                         [](const std::string& id) { return id != "zzz"; })));
    EXPECT_EQ(v.choices.size(), 3u);
    EXPECT_EQ(v.accent, rgb(0x2F7FD0));
    a.act(c.act);
    EXPECT_EQ(a.loaded().st.Picked, c.after);
    EXPECT_EQ(a.screen(), c.scr);
  }
}
