#include "screens_manage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "buildhelp.h"
#include "makezip.h"
#include "recording.h"
#include "screenhelp.h"
#include "screens_log.h"
#include "testutil.h"
#include "tree_index.h"
#include "unzip.h"
#include "viewhelp.h"

using namespace kestrune;
using kestrune::testing::fileItem;
using kestrune::testing::writeZip;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The ready screen of a built port, with its build log in the build root.
class ManageScreens : public screenTest {
protected:
  std::string dir, logs;
  manifest mf = basePort();
  state st = baseState();
  void SetUp() override {
    screenTest::SetUp();
    mf.Title = "Skyreach Tactics";
    mf.Play = "play*";
    mf.Game.Files = {"game.dat"};
    st.Built = "v1";
    dir = tmp / "builds/port";
    writeFile(dir + "/play.sh", "#!/bin/sh\n", 0755);
    // The launcher script on disk: the port loads on its ready screen.
    loadPort(mf, st);
  }
  void pad(std::vector<nav> navs) {
    h.keys(std::move(navs), "", device::pad);
    settled(h, clock);
  }
  // Ticks the frame loop until ok holds, for the background tasks' answers.
  bool until(const std::function<bool()>& ok) { return kestrune::testing::tickUntil(h, ok); }
  std::vector<std::string> logLines() {
    std::vector<std::string> out;
    for (const drawn& d : h.rec->ops())
      if (d.kind == "text" && d.x == 52 && d.label.starts_with("line ")) out.push_back(d.label);
    return out;
  }
};

TEST_F(ManageScreens, TheLogScreenPagesThroughTheWholeLog) {
  // A log as a build writes it: its first line names the port.
  std::string body = "kestrune installer: corvalent/port at v1, linux/x86_64\n";
  for (int i = 1; i <= 1000; i++) body += "line " + std::to_string(i) + "\n";
  writeFile(tmp / "builds/logs/port-20261217-101500.log", body);
  h.tick();
  settled(h, clock);
  // Y on the ready screen shows the log, at its end.
  pad({nav::aux});
  ASSERT_EQ(a->screen(), screenLog);
  h.draw();
  auto shown = logLines();
  ASSERT_EQ(shown.size(), 19u);
  EXPECT_EQ(shown.front(), "line 982");
  EXPECT_EQ(shown.back(), "line 1000");
  EXPECT_THAT(described(*h.rec, "text"), Contains(HasSubstr("Lines 983\u20131001 of 1001")));
  // Home goes to the top, a page down moves 19 lines, the wheel three.
  pad({nav::home});
  h.draw();
  EXPECT_EQ(logLines().front(), "line 1");
  pad({nav::pageDown});
  h.draw();
  EXPECT_EQ(logLines().front(), "line 19");
  // Lines written meanwhile show within a second once back at the end.
  pad({nav::end});
  appendFile(tmp / "builds/logs/port-20261217-101500.log", "line 1001\n");
  clock.pass(std::chrono::seconds(2));
  h.tick();
  h.draw();
  EXPECT_EQ(logLines().back(), "line 1001");
  // B goes back to the screen it came from.
  pad({nav::back});
  EXPECT_EQ(a->screen(), screenDone);
}

TEST_F(ManageScreens, RemovingTheBuildKeepsTheGameFolder) {
  std::string game = tmp / "game";
  writeFile(game + "/game.dat", "the player's data");
  st.Game = game;
  loadPort(mf, st);
  ASSERT_EQ(a->loaded().st.Game, game);
  writeFile(dir + "/build/out.bin", std::string(4096, 'x'));
  std::filesystem::create_directory_symlink(game, dir + "/gamelink");
  EnvVar home("HOME", tmp / "home"), data("XDG_DATA_HOME", std::nullopt), cfg("XDG_CONFIG_HOME", tmp / "config");
  h.tick();
  settled(h, clock);
  h.click(614 + 125, 466 + 21);
  ASSERT_EQ(a->screen(), screenRemove);
  ASSERT_TRUE(until([&] { return !a->removeOf().ask.empty(); }));
  EXPECT_THAT(a->removeOf().ask, HasSubstr("Remove the build of Skyreach Tactics ("));
  EXPECT_THAT(a->removeOf().ask, HasSubstr(")? Your game folder is not touched."));
  settled(h, clock);
  // "Keep it" has the focus; the removal is the other button.
  h.click(634 + 115, 510 + 27);
  ASSERT_TRUE(until([&] { return !a->removeOf().removing && a->screen() == screenStart; })) << a->message();
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(readFile(game + "/game.dat"), "the player's data");
  EXPECT_EQ(a->loaded().st.Built, "");
  EXPECT_TRUE(a->loaded().launchers.empty());
  EXPECT_EQ(a->messageTone(), tone::good);
  EXPECT_THAT(a->message(), HasSubstr("Removed "));
}

// "Check the files" compares the build with the record of what was
// unpacked: all well, then a missing and a changed file, which offer a repair.
TEST_F(ManageScreens, CheckTheFilesFindsWhatChanged) {
  std::string zip = tmp / "src.zip";
  writeZip(zip, {fileItem("port-v1/play.sh", "#!/bin/sh\n", 0755), fileItem("port-v1/src/a.c", "int a;\n"),
                 fileItem("port-v1/src/b.c", "int b;\n")});
  ASSERT_EQ(unzip({}, zip, dir), std::nullopt);
  h.tick();
  settled(h, clock);
  auto press = [&] {
    h.click(742 + 61, 412 + 21);
    return until([&] { return !a->doneOf().checking && !a->message().empty(); });
  };
  // A build made before the record was kept has nothing to check against.
  ASSERT_TRUE(press());
  EXPECT_EQ(a->message(), "This build has no record of its files to check them against: the next build makes one.");

  auto idx = indexArchive(zip);
  ASSERT_TRUE(idx) << idx.error().message();
  ASSERT_EQ(saveIndex(dir, *idx), std::nullopt);
  settled(h, clock);
  ASSERT_TRUE(press());
  EXPECT_EQ(a->message(), "All 3 files are as they were unpacked.");
  EXPECT_EQ(a->messageTone(), tone::good);

  std::filesystem::remove(dir + "/src/a.c");
  writeFile(dir + "/src/b.c", "int c;\n");
  settled(h, clock);
  ASSERT_TRUE(press());
  EXPECT_EQ(a->message(), "1 file missing and 1 file changed (the first: src/a.c). Repair them with a rebuild.");
  EXPECT_EQ(a->messageTone(), tone::bad);
  h.draw();
  EXPECT_NE(h.rec->find("button", "Repair"), nullptr);
}

// The log screen from a hand-made view: the box's keys and wheel report the
// line to scroll to (-1 once back at the end, where new lines follow), its
// page is the rows it shows, and the buttons report themselves.
TEST(LogView, TheBoxScrollsAndTheButtonsReport) {
  struct Case {
    const char* name;
    int64_t total, first;
    bool saying;
    std::vector<nav> keys;
    double wheel;
    std::optional<int64_t> top;
  };
  const Case cases[] = {
      {"down", 100, 40, false, {nav::down}, 0, 41},
      {"up", 100, 40, false, {nav::up}, 0, 39},
      {"a page down", 100, 40, false, {nav::pageDown}, 0, 59},
      {"a page down, a message on show", 100, 40, true, {nav::pageDown}, 0, 57},
      {"a page up, past the top", 100, 10, false, {nav::pageUp}, 0, 0},
      {"home", 100, 40, false, {nav::home}, 0, 0},
      {"end", 100, 40, false, {nav::end}, 0, -1},
      {"down onto the last page", 100, 80, false, {nav::down}, 0, -1},
      {"the wheel, a notch down", 100, 40, false, {}, -1, 43},
      {"nothing", 100, 40, false, {}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logView v;
    v.path = "/builds/logs/port.log";
    v.total = c.total;
    v.first = c.first;
    v.saying = c.saying;
    for (int64_t i = c.first; i < std::min(c.total, c.first + logRows(c.saying)); i++)
      v.lines.push_back("line " + std::to_string(i + 1));
    viewFrame f;
    auto draw = [&](Ui& kit, Canvas& dst) { return drawLogScreen(kit, dst, v); };
    f.frame(draw);
    f.in.x = c.wheel != 0 ? 400 : -1;
    f.in.y = c.wheel != 0 ? 300 : -1;
    f.in.wheel = c.wheel;
    logAction got = f.keys(c.keys, "", draw);
    EXPECT_EQ(got.top, c.top);
    EXPECT_EQ(got.press, logPress::none);
    // The box shows the view's lines from its first, and where they stand.
    auto shown = kestrune::testing::textsAt(*f.rec, 52, 170, 518);
    ASSERT_EQ(shown.size(), v.lines.size());
    EXPECT_EQ(shown.front(), "line " + std::to_string(c.first + 1));
    EXPECT_NE(f.rec->find("text", "Lines " + std::to_string(c.first + 1) + "\u2013" +
                                      std::to_string(c.first + static_cast<int64_t>(v.lines.size())) + " of 100"),
              nullptr);
  }

  logView v;
  v.path = "/builds/logs/port.log";
  for (auto [label, want] : {std::pair{"Back", logPress::back}, std::pair{"Open it elsewhere", logPress::open}}) {
    SCOPED_TRACE(label);
    viewFrame f;
    auto draw = [&](Ui& kit, Canvas& dst) { return drawLogScreen(kit, dst, v); };
    f.frame(draw);
    EXPECT_NE(f.rec->find("text", "The log is empty."), nullptr);
    logAction got = f.click("button", label, draw);
    EXPECT_EQ(got.press, want);
    EXPECT_EQ(got.top, std::nullopt);
  }
}

// The first line shown: the end's page for -1, else the line asked for, kept
// within the last page.
TEST(LogView, FirstLineShown) {
  struct Case {
    int64_t top, total, rows, want;
  };
  for (const Case& c : {Case{-1, 100, 19, 81}, Case{-1, 5, 19, 0}, Case{0, 100, 19, 0}, Case{50, 100, 19, 50},
                        Case{90, 100, 19, 81}, Case{90, 100, 17, 83}, Case{3, 0, 19, 0}}) {
    EXPECT_EQ(logFirst(c.top, c.total, c.rows), c.want) << c.top << " of " << c.total << " in " << c.rows;
  }
  EXPECT_EQ(logRows(false), 19);
  EXPECT_EQ(logRows(true), 17);
}

// The removal's screen from a hand-made view: its question, or what it waits
// for, and its buttons, each enabled only when it can act.
TEST(RemoveView, TheQuestionAndItsButtons) {
  const std::string ask = "Remove the build of Skyreach Tactics (2.3 GB)? Your game folder is not touched.";
  struct Case {
    const char* name;
    std::string ask;
    bool removing;
    std::string shown;
    removeAction keep, remove;
  };
  const Case cases[] = {
      {"measuring", "", false, "Measuring the build\u2026", removeAction::keep, removeAction::none},
      {"asked", ask, false, ask, removeAction::keep, removeAction::remove},
      {"removing", ask, true, "Removing the build\u2026", removeAction::none, removeAction::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeView v{c.ask, c.removing, "/builds/port"};
    for (auto [label, want] : {std::pair{"Keep it", c.keep}, std::pair{"Remove it", c.remove}}) {
      viewFrame f;
      auto draw = [&](Ui& kit, Canvas& dst) { return drawRemoveScreen(kit, dst, v); };
      EXPECT_EQ(f.frame(draw), removeAction::none);
      EXPECT_EQ(kestrune::testing::textsAt(*f.rec, 36, 170, 330), std::vector<std::string>{c.shown});
      EXPECT_NE(f.rec->find("text", "Its folder: /builds/port"), nullptr);
      EXPECT_EQ(f.click("button", label, draw), want) << label;
    }
  }
}

// What the log's and the removal's actions do to the App: the box's line is
// kept and Back returns to the screen the log was shown from; keeping the
// build goes back to it, or to the start screen once it has no launchers.
TEST_F(ManageScreens, LogAndRemoveActions) {
  std::string body = "kestrune installer: corvalent/port at v1\n";
  for (int i = 1; i <= 100; i++) body += "line " + std::to_string(i) + "\n";
  writeFile(tmp / "builds/logs/port-20261217-101500.log", body);
  a->showLog(a->lastLog());
  ASSERT_EQ(a->screen(), screenLog);
  // The box starts at the log's end: its first line is a page above it.
  ASSERT_EQ(a->logOf().total, 101);
  EXPECT_EQ(a->logOf().first, 101 - 19);
  a->act(logAction{12, logPress::none});
  EXPECT_EQ(a->logOf().first, 12);
  EXPECT_EQ(a->screen(), screenLog);
  a->act(logAction{-1, logPress::back});
  EXPECT_EQ(a->logOf().first, 101 - 19);
  // Back returns to the ready screen the log was shown from.
  EXPECT_EQ(a->screen(), screenDone);

  struct Case {
    bool launchers;
    int want;
  };
  for (const Case& c : {Case{true, screenDone}, Case{false, screenStart}}) {
    if (!c.launchers) {
      std::filesystem::remove(dir + "/play.sh");
      loadPort(mf, st);
      ASSERT_TRUE(a->loaded().launchers.empty());
    }
    a->askRemove();
    ASSERT_EQ(a->screen(), screenRemove) << a->message();
    a->act(removeAction::keep);
    EXPECT_EQ(a->screen(), c.want) << c.launchers;
    a->act(removeAction::none);
    EXPECT_EQ(a->screen(), c.want);
  }
}

}  // namespace
