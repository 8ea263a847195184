// The kit on its own: text measured through its callback, one hit test for
// every widget, answers run once the frame is drawn.
#include "ui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "canvas_cairo.h"
#include "cataloghelp.h"
#include "draw.h"
#include "recording.h"
#include "screenhelp.h"
#include "state.h"

using namespace kestrune;
using ::testing::ElementsAre;

namespace {

// A kit at scale 2 with the built-in fonts, whose texts measure 10 pixels,
// 5 units, a byte.
Ui byteWide() {
  Ui kit;
  kit.k = 2;
  auto fonts = builtinFonts();
  if (fonts) kit.srcs = *fonts;
  kit.measure = [](Face&, std::string_view s) { return 10.0 * static_cast<double>(s.size()); };
  return kit;
}

}  // namespace

TEST(Ui, MeasuresThroughItsCallback) {
  Ui kit = byteWide();
  EXPECT_EQ(kit.width("abcd", 15, kindRegular), 20);
  EXPECT_EQ(kit.width("ab\nabcdef\nabc", 13, kindMono), 30);
  EXPECT_THAT(kit.wrap("aa bb cc", 15, kindRegular, 25), ElementsAre("aa bb", "cc"));
  EXPECT_THAT(kit.wrap("aa bb cc", 15, kindRegular, 24), ElementsAre("aa", "bb", "cc"));
  std::string s = "abcdefghijklmnopqrst";
  EXPECT_EQ(kit.fit(s, 15, kindRegular, 100), s);
  std::string cut = kit.fit(s, 15, kindRegular, 80);
  EXPECT_LE(kit.width(cut, 15, kindRegular), 80);
  EXPECT_NE(cut.find("\u2026"), std::string::npos) << cut;
  EXPECT_TRUE(cut.starts_with("abc") && cut.ends_with("rst")) << cut;
}

TEST(Ui, OnePressOneWidget) {
  struct Case {
    const char* what;
    int x, y;  // the press, in surface pixels at scale 2
    bool counts;
    kestrune::rect clip;
    std::vector<bool> answers;  // of the three buttons, in drawing order
    bool hover;
    size_t targets;
  };
  // Buttons: A (100, 100, 100 x 40), B over A's right half (150, 100, 100 x 40), C (100, 300, 100 x 40).
  const Case cases[] = {
      {"in A alone", 220, 220, true, {}, {true, false, false}, true, 3},
      {"in A and B: the first drawn", 340, 220, true, {}, {true, false, false}, true, 3},
      {"in B alone", 460, 220, true, {}, {false, true, false}, true, 3},
      {"a press that does not count", 220, 220, false, {}, {false, false, false}, true, 3},
      {"outside every button", 20, 20, true, {}, {false, false, false}, false, 3},
      {"clipped away", 220, 620, true, {0, 0, 900, 200}, {false, false, false}, false, 2},
      {"the right edge is not inside", 400, 220, true, {}, {false, true, false}, true, 3},
      {"nor is the bottom", 220, 280, true, {}, {false, false, false}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ui kit = byteWide();
    auto canvas = newCairoCanvas(1800, 1160);
    ScriptInput in;
    in.x = c.x;
    in.y = c.y;
    in.pressed = true;
    kit.sample(in, c.counts);
    kit.begin();
    kit.clip = c.clip;
    std::vector<bool> got;
    got.push_back(kit.button(*canvas, 100, 100, 100, 40, "A", false, true));
    got.push_back(kit.button(*canvas, 150, 100, 100, 40, "B", false, true));
    got.push_back(kit.button(*canvas, 100, 300, 100, 40, "C", false, true));
    EXPECT_EQ(got, c.answers);
    EXPECT_EQ(kit.hover, c.hover);
    EXPECT_EQ(kit.targets.size(), c.targets);
    // Whatever no widget took is spent with the frame.
    kit.end();
    kit.begin();
    EXPECT_FALSE(kit.button(*canvas, 100, 100, 150, 40, "again", false, true));
  }
}

// At a fractional scale a press is tested at the unit its pixel falls in:
// at 1.5, pixel 1349 is unit 899.3, so in a 1 x 1 widget at 899 and not in
// one at 898.
TEST(Ui, APressAtAFractionalScaleFallsInOneUnit) {
  struct Case {
    int x, y;
    std::vector<bool> answers;  // of the widgets at (899, 579) and (898, 578)
  };
  const Case cases[] = {
      {1349, 869, {true, false}},
      {1348, 868, {false, true}},
      {1346, 866, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    Ui kit = byteWide();
    kit.k = 1.5;
    auto canvas = newCairoCanvas(1350, 870);
    ScriptInput in;
    in.x = c.x;
    in.y = c.y;
    in.pressed = true;
    kit.sample(in, true);
    kit.begin();
    std::vector<bool> got;
    got.push_back(kit.button(*canvas, 899, 579, 1, 1, "corner", false, true));
    got.push_back(kit.button(*canvas, 898, 578, 1, 1, "inside", false, true));
    EXPECT_EQ(got, c.answers);
  }
}

TEST(Ui, AnswersRunAfterTheFrameInOrder) {
  Ui kit = byteWide();
  std::vector<std::string> ran;
  kit.begin();
  kit.after([&] {
    ran.push_back("first");
    kit.after([&] { ran.push_back("queued by an answer"); });
  });
  kit.after([&] { ran.push_back("second"); });
  EXPECT_TRUE(ran.empty());
  kit.end();
  EXPECT_THAT(ran, ElementsAre("first", "second"));
  kit.begin();
  kit.end();
  EXPECT_THAT(ran, ElementsAre("first", "second", "queued by an answer"));
}

namespace {

// A kit driven frame by frame over a fixed set of buttons, as the frame loop
// drives it: sample the update's input, draw, end.
struct keyed {
  struct spec {
    const char* label;
    double x, y, w, h;
    bool primary = false, on = true;
    role is = role::plain;
  };
  Ui kit = byteWide();
  std::unique_ptr<Canvas> canvas = newCairoCanvas(1800, 1160);
  ScriptInput in;
  std::vector<spec> specs;

  // One update with these keys and its frame; the labels that answered.
  std::vector<std::string> frame(std::vector<nav> navs = {}, bool counts = true) {
    in.navs = std::move(navs);
    in.last = device::keys;
    kit.sample(in, counts);
    kit.begin();
    std::vector<std::string> got;
    for (const spec& b : specs)
      if (kit.button(*canvas, b.x, b.y, b.w, b.h, b.label, b.primary, b.on, b.is)) got.push_back(b.label);
    kit.end();
    return got;
  }
  std::string focused() const {
    for (size_t i = 0; i < kit.targets.size(); i++)
      if (kit.targets[i].id == kit.focus()) {
        size_t n = 0;
        for (const spec& b : specs)
          if (b.on && n++ == i) return b.label;
      }
    return "none";
  }
};

}  // namespace

TEST(Ui, KeysMoveTheFocusOverTheLastFrame) {
  // A 2 x 2 grid, a disabled button and a wide one below.
  const std::vector<keyed::spec> grid = {
      {"A", 100, 100, 100, 40}, {"B", 300, 100, 100, 40}, {"off", 500, 100, 100, 40, false, false},
      {"C", 100, 200, 100, 40}, {"D", 300, 200, 100, 40}, {"wide", 100, 300, 300, 40, true},
  };
  struct Case {
    const char* what;
    std::vector<nav> keys;
    std::string focus;
  };
  const Case cases[] = {
      {"the primary when nothing leads", {}, "wide"},
      {"Tab wraps round to the first", {nav::next}, "A"},
      {"Shift+Tab goes back", {nav::prev}, "D"},
      {"reading order, the disabled one left out", {nav::next, nav::next, nav::next}, "C"},
      {"up from the wide one: the nearest above, the first of a tie", {nav::up}, "C"},
      {"then right", {nav::up, nav::right}, "D"},
      {"nothing further right: it stays", {nav::up, nav::right, nav::right}, "D"},
      {"up from a row: the one in line", {nav::up, nav::right, nav::up}, "B"},
      {"down and left", {nav::next, nav::right, nav::down, nav::left}, "C"},
      {"down past the last row stays", {nav::down}, "wide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keyed k;
    k.specs = grid;
    k.frame();
    EXPECT_TRUE(k.frame(c.keys).empty());
    EXPECT_EQ(k.focused(), c.focus);
  }
}

TEST(Ui, TheLeadAndTheWayBack) {
  keyed k;
  k.specs = {{"Back", 100, 500, 100, 40, false, true, role::back},
             {"first", 100, 100, 100, 40, false, true, role::lead},
             {"Go", 600, 500, 100, 40, true}};
  k.frame();
  EXPECT_EQ(k.focused(), "first");
  // Escape presses the way back, wherever the focus is; Enter the focused one.
  EXPECT_THAT(k.frame({nav::back}), ElementsAre("Back"));
  EXPECT_EQ(k.focused(), "first");
  EXPECT_THAT(k.frame({nav::act}), ElementsAre("first"));
  // A controller's Start: the lead.
  k.frame({nav::next});
  EXPECT_THAT(k.frame({nav::primary}), ElementsAre("first"));
  // Keys act only when a press would count (a screen settling).
  EXPECT_TRUE(k.frame({nav::act}, false).empty());
  EXPECT_TRUE(k.frame({nav::back}, false).empty());
  // An armed key is spent with its frame.
  k.in.navs = {nav::act};
  k.kit.sample(k.in, true);
  k.kit.begin();
  k.kit.end();
  EXPECT_TRUE(k.frame().empty());
}

TEST(Ui, TheFocusSurvivesARelabelAndFallsBackWhenItsWidgetGoes) {
  keyed k;
  k.specs = {{"Show details", 36, 518, 160, 40, false, true, role::lead}, {"Cancel", 704, 518, 160, 40}};
  k.frame();
  k.frame({nav::next});
  EXPECT_EQ(k.focused(), "Cancel");
  // Same place, another caption: the same widget.
  k.specs[1].label = "Stop";
  k.frame();
  EXPECT_EQ(k.focused(), "Stop");
  // Gone (or disabled): the focus goes back to the lead.
  k.specs[1].on = false;
  k.frame();
  EXPECT_EQ(k.focused(), "Show details");
  // A click moves the focus too.
  k.specs[1].on = true;
  k.in.x = 1500;
  k.in.y = 1070;
  k.in.pressed = true;
  k.kit.sample(k.in, true);
  k.in.pressed = false;
  k.kit.begin();
  EXPECT_FALSE(k.kit.button(*k.canvas, 36, 518, 160, 40, "Show details", false, true, role::lead));
  EXPECT_TRUE(k.kit.button(*k.canvas, 704, 518, 160, 40, "Stop", false, true));
  k.kit.end();
  EXPECT_EQ(k.focused(), "Stop");
}

TEST(Ui, APaneScrollsByWheelAndByItsKeys) {
  struct Case {
    const char* what;
    std::vector<nav> keys;
    double wheel;
    bool focused, over;
    int64_t by;
    device from = device::mouse;
  };
  const Case cases[] = {
      // A controller has no cursor: its stick scrolls the box with the focus.
      {"a controller's stick, the box focused", {}, 1, true, false, -3, device::pad},
      {"a controller's stick, another stop focused", {}, 1, false, true, 0, device::pad},
      {"a notch up over it: three lines", {}, 1, false, true, -3},
      {"two notches down", {}, -2, false, true, 6},
      {"the wheel elsewhere", {}, 1, false, false, 0},
      {"keys without the focus", {nav::down}, 0, false, true, 0},
      {"up and down", {nav::down, nav::down, nav::up}, 0, true, false, 1},
      {"a page", {nav::pageUp}, 0, true, false, -14},
      {"home", {nav::home}, 0, true, false, -paneFar},
      {"end", {nav::end}, 0, true, false, paneFar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ui kit = byteWide();
    auto canvas = newCairoCanvas(1800, 1160);
    ScriptInput in;
    // Frame one: the pane alone, so it leads.
    kit.begin();
    kit.pane(*canvas, 36, 256, 828, 250, 14);
    if (!c.focused) kit.button(*canvas, 36, 518, 160, 40, "other", true, true);
    kit.end();
    in.navs = c.keys;
    in.wheel = c.wheel;
    in.last = c.from;
    in.x = c.over ? 200 : 200;
    in.y = c.over ? 600 : 1100;
    kit.sample(in, true);
    kit.begin();
    EXPECT_EQ(kit.pane(*canvas, 36, 256, 828, 250, 14), c.by);
    // The wheel it took is nobody else's; the cursor stays an arrow over it.
    if (c.by != 0 && c.wheel != 0) EXPECT_EQ(kit.scrollAnywhere(1), 0);
    EXPECT_FALSE(kit.hover);
    kit.end();
  }
}

// A grid's keys: a cell or a row at a time, pages, the ends; what it cannot
// use moves the focus to the stops around it (a tab above, a place to the
// left, a button below).
TEST(Ui, AGridMovesItsCellAndHandsBackWhatItCannotUse) {
  struct Case {
    const char* what;
    int64_t cols, count, from;
    std::vector<nav> keys;
    bool upLeaves;
    int64_t want;
    const char* focus;  // the stop that has the focus after, by name
  };
  const Case cases[] = {
      {"right, then down into the shorter last row", 3, 8, 4, {nav::right, nav::down}, true, 7, "grid"},
      {"down from the last row stays", 3, 8, 6, {nav::down}, true, 6, "grid"},
      {"left runs back over the row's start", 3, 8, 3, {nav::left}, true, 2, "grid"},
      {"up from the first row leaves for the tabs", 3, 8, 1, {nav::up}, true, -1, "tab"},
      {"up from a list's first row stays", 1, 5, 0, {nav::up}, false, 0, "grid"},
      {"left out of a list goes to the places", 1, 5, 2, {nav::left}, false, -1, "place"},
      {"page up short of a page keeps the column", 3, 30, 10, {nav::pageUp}, true, 1, "grid"},
      {"page down stops at the last cell", 3, 30, 25, {nav::pageDown}, true, 29, "grid"},
      {"end, then home", 3, 30, 10, {nav::end, nav::home}, true, 0, "grid"},
      {"a page key from outside enters the grid", 3, 30, -1, {nav::pageDown}, true, 12, "grid"},
      {"nothing to move over: down goes to the button", 1, 0, -1, {nav::down}, false, -1, "button"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ui kit = byteWide();
    auto canvas = newCairoCanvas(1800, 1160);
    const uint64_t gridID = Ui::name("grid", 0), tabID = Ui::name("tab", 0), placeID = Ui::name("place", 0),
                   buttonID = Ui::name("button", 0);
    auto frame = [&] {
      kit.begin();
      kit.button(*canvas, 300, 100, 120, 32, "tab", false, true, role::plain, tabID);
      kit.button(*canvas, 36, 300, 200, 34, "place", false, true, role::plain, placeID);
      kit.hot({300, 200, 800, 500}, role::lead, gridID);
      kit.keep();
      kit.button(*canvas, 600, 520, 200, 40, "button", false, true, role::plain, buttonID);
    };
    frame();
    kit.end();
    ASSERT_EQ(kit.focus(), gridID);
    ScriptInput in;
    in.navs = c.keys;
    in.last = device::keys;
    kit.sample(in, true);
    frame();
    EXPECT_EQ(kit.grid(c.from, c.count, c.cols, 12, c.upLeaves), c.want);
    kit.end();
    const std::map<uint64_t, std::string> names{
        {gridID, "grid"}, {tabID, "tab"}, {placeID, "place"}, {buttonID, "button"}};
    EXPECT_EQ(names.count(kit.focus()) ? names.at(kit.focus()) : "none", c.focus);
  }
}

// Letters typed within a second of each other make one search; a space
// searches only inside one, and then presses nothing.
TEST(Ui, TypedLettersSearchAndASpaceStaysAPressOutsideASearch) {
  using std::chrono::milliseconds;
  Ui kit = byteWide();
  auto canvas = newCairoCanvas(1800, 1160);
  seeker s;
  const std::chrono::steady_clock::time_point t0{};
  struct Step {
    std::string typed;
    milliseconds at;
    std::string want;
    bool pressed;  // the focused button is pressed in this frame
  };
  const Step steps[] = {
      {" ", milliseconds(0), "", true},      {"V", milliseconds(100), "v", false},
      {"a", milliseconds(600), "va", false}, {" ", milliseconds(900), "va ", false},
      {"l", milliseconds(3000), "l", false}, {" ", milliseconds(5000), "", true},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.typed + " at " + std::to_string(st.at.count()));
    kit.begin();
    kit.button(*canvas, 36, 100, 120, 32, "first", false, true, role::lead);
    kit.end();
    ScriptInput in;
    in.typed = st.typed;
    if (st.typed == " ") in.navs = {nav::act};
    kit.sample(in, true);
    kit.begin();
    EXPECT_EQ(kit.search(s, t0 + st.at), st.want);
    EXPECT_EQ(kit.button(*canvas, 36, 100, 120, 32, "first", false, true, role::lead), st.pressed);
    kit.end();
  }
  EXPECT_EQ(seeker::find("ga", 3, [](int64_t i) { return std::vector<std::string>{"Apps", "games", "Games2"}[i]; }), 1);
}

TEST(Ui, ThePaneKeepsTheWheelsFractions) {
  Ui kit = byteWide();
  auto canvas = newCairoCanvas(1800, 1160);
  ScriptInput in;
  in.x = 200;
  in.y = 600;
  int64_t sum = 0;
  // A stick's drift: a tenth of a notch per update adds up to whole lines.
  for (int i = 0; i < 10; i++) {
    in.wheel = -0.1;
    kit.sample(in, true);
    kit.begin();
    sum += kit.pane(*canvas, 36, 256, 828, 250, 14);
    kit.end();
  }
  EXPECT_EQ(sum, 3);
}

namespace {

// One screen of an App through the frame loop, keys and all: a game found,
// the build root in a folder of its own, a home and a configuration folder
// of the test's own.
struct rig {
  TempDir tmp;
  EnvVar home{"HOME", tmp / "home"};
  EnvVar cfg{"XDG_CONFIG_HOME", tmp / "cfg"};
  EnvVar data{"XDG_DATA_HOME", std::nullopt};
  // A build started here never reaches GitHub.
  EnvVar web{"KESTRUNE_GITHUB_WEB", "http://127.0.0.1:9"};
  std::unique_ptr<App> a = bareApp();
  Headless h{*a};
  handClock clock;
  // The port's manifest and its saved state, as load() reads them.
  manifest m;
  state st;

  rig() {
    a->useClock([this] { return clock.t; });
    m.Repo = "corvalent/port";
    m.Play = "*";
    m.Game.Name = "Skyreach Tactics";
    m.Game.Files = {"game.dat"};
    st.Root = tmp / "builds";
    st.Game = tmp / "game";
    writeFile(tmp / "game/game.dat", "data");
    load();
  }
  // Loads the port as a start does, from the manifest and the state file.
  void load() { loadSaved(*a, m, st); }
  // Leaves launcher scripts named names in the build folder and loads the port again.
  void built(const std::vector<std::string>& names) {
    for (const std::string& n : names) writeFile(st.Root + "/port/" + n + ".sh", "#!/bin/sh\n", 0755);
    load();
  }
  // Puts screen s on show with the build's picture b.
  void show(int s, bool details = false, buildView b = {}) { a->stage(s, a->loaded(), details, std::move(b)); }

  // What the focused stop shows: a button's caption, or in brackets the
  // first text drawn inside it (a choice card's label, a box's first line).
  std::string focused() const {
    for (const target& t : a->stops()) {
      if (t.id != a->focusNow()) continue;
      for (const drawn& d : h.rec->ops())
        if (d.kind == "button" && static_cast<int64_t>(d.x) == t.r.l && static_cast<int64_t>(d.y) == t.r.t &&
            static_cast<int64_t>(d.x + d.w) == t.r.r && static_cast<int64_t>(d.y + d.h) == t.r.b)
          return d.label;
      for (const drawn& d : h.rec->ops())
        if (d.kind == "text" && t.r.contains(static_cast<int64_t>(d.x), static_cast<int64_t>(d.y)))
          return "[" + d.label + "]";
      return "?";
    }
    return "none";
  }
  // The screen on show and settled: its lead, then the stops Tab goes
  // through from the first drawn, all the way round.
  std::pair<std::string, std::vector<std::string>> order() {
    settled(h, clock);
    h.draw();
    std::string lead = focused();
    uint64_t first = a->stops().empty() ? 0 : a->stops().front().id;
    for (int i = 0; i < 50 && a->focusNow() != first; i++) h.keys({nav::next});
    std::vector<std::string> out;
    for (size_t i = 0; i < a->stops().size(); i++) {
      out.push_back(focused());
      h.keys({nav::next});
    }
    EXPECT_EQ(a->focusNow(), first) << "Tab comes round to the first stop";
    return {lead, out};
  }
};

// A build's picture with n lines of output.
buildView output(int n) {
  buildView v;
  for (int i = 1; i <= n; i++) v.lines.push_back("out " + std::to_string(i));
  v.ends = n - 1;
  v.kept = n;
  v.said = n;
  return v;
}

// The choose screen of four targets, picked ticked, reached from the start
// screen's button.
void withChoices(rig& r, std::vector<std::string> picked) {
  r.m.Choices = {{"a", "Alpha", "First"}, {"b", "Bravo", ""}, {"c", "Charlie", ""}, {"d", "Delta", ""}};
  r.st.Picked = std::move(picked);
  r.load();
  r.a->act(startAction::choose);
  ASSERT_EQ(r.a->screen(), screenChoose);
}

}  // namespace

TEST(Focus, EachScreensOrderAndLead) {
  struct Case {
    const char* what;
    std::function<void(rig&)> stage;
    std::string lead;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"start", [](rig&) {}, "Build my kestrune", {"Choose folder…", "Change…", "Build my kestrune"}},
      {"start, no game yet",
       [](rig& r) {
         std::filesystem::remove(r.tmp / "game/game.dat");
         r.m.Game.Get = "https://example.org/get";
         r.load();
       },
       "Choose folder…",
       {"Choose folder…", "Where to get it…", "Change…"}},
      {"start in the all-games mode",
       [](rig& r) {
         r.a->useCatalog(catalog({"PC"}));
         r.load();
       },
       "Build my kestrune",
       {"All games", "Choose folder…", "Change…", "Build my kestrune"}},
      {"start with choices",
       [](rig& r) {
         r.m.Choices = {{"a", "Alpha", ""}};
         r.load();
       },
       "Choose what to build",
       {"Choose folder…", "Change…", "Choose what to build"}},
      {"choose, nothing ticked",
       [](rig& r) { withChoices(r, {}); },
       "[Alpha]",
       {"[Alpha]", "[Bravo]", "[Charlie]", "[Delta]", "Back", "Select all"}},
      {"choose, two ticked",
       [](rig& r) {
         withChoices(r, {"b", "d"});
       },
       "Build 2",
       {"[Alpha]", "[Bravo]", "[Charlie]", "[Delta]", "Back", "Select all", "Build 2"}},
      {"work", [](rig& r) { r.show(screenWork); }, "Show details", {"Show details", "Cancel"}},
      {"work with details",
       [](rig& r) { r.show(screenWork, true, output(30)); },
       "Hide details",
       {"[out 17]", "Hide details", "Cancel"}},
      {"done",
       [](rig& r) {
         r.built({"Alpha", "Bravo"});
         ASSERT_EQ(r.a->screen(), screenDone);
       },
       "Play Alpha",
       {"Play Alpha", "Play Bravo", "Add shortcuts to the desktop", "Open the build folder", "Rebuild", "Add to Steam",
        "Show the log", "Check the files", "Remove this build"}},
      {"fail",
       [](rig& r) {
         buildView b = output(20);
         b.reason = "The setup ended with exit code 2.";
         b.logPath = r.tmp / "build.log";
         r.show(screenFail, false, b);
       },
       "Try again",
       {"[out 9]", "Back", "Open the log", "Try again"}},
      {"fail without a log, no output",
       [](rig& r) {
         buildView b;
         b.reason = "No log.";
         r.show(screenFail, false, b);
       },
       "Try again",
       {"?", "Back", "Try again"}},
      {"picker",
       [](rig& r) {
         r.a->useCatalog(catalog({"PC", "SNES", "PC", "N64"}));
       },
       "Port 0",
       {"All games", "PC", "SNES", "N64", "Port 0", "Port 1", "Port 2", "Port 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig r;
    c.stage(r);
    auto [lead, got] = r.order();
    EXPECT_EQ(lead, c.lead);
    EXPECT_EQ(got, c.order);
  }
}

TEST(Focus, EscapeGoesBackWhereThereIsAWay) {
  struct Case {
    const char* what;
    int scr;
    bool allGames;
    int after;
  };
  const Case cases[] = {
      {"choose: Back", screenChoose, false, screenStart},
      {"fail: Back", screenFail, false, screenStart},
      {"a port's start: the picker", screenStart, true, screenPick},
      {"start of the one game: nowhere", screenStart, false, screenStart},
      {"done: nowhere", screenDone, true, screenDone},
      {"work: never a cancel", screenWork, true, screenWork},
      {"picker: nowhere", screenPick, true, screenPick},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig r;
    if (c.allGames) r.a->useCatalog(catalog({"PC"}));
    r.m.Choices = {{"a", "Alpha", ""}};
    r.built({"Alpha"});
    // The script goes from the disk, as the record knew it: a look at the
    // build folder finds nothing to play.
    std::filesystem::remove(r.st.Root + "/port/Alpha.sh");
    // Shown after another screen: not while it settles, like a click.
    r.show(c.scr == screenWork ? screenDone : screenWork);
    r.h.draw();
    r.show(c.scr);
    r.h.draw();
    r.h.keys({nav::back});
    EXPECT_EQ(r.a->screen(), c.scr);
    r.clock.pass(settle);
    r.h.keys({nav::back});
    EXPECT_EQ(r.a->screen(), c.after);
    EXPECT_FALSE(r.a->building());
  }
}

TEST(Focus, EnterAndSpacePressTheFocusedWidget) {
  rig r;
  withChoices(r, {});
  settled(r.h, r.clock);
  r.h.draw();
  EXPECT_EQ(r.focused(), "[Alpha]");
  r.h.keys({nav::act});
  EXPECT_THAT(r.a->loaded().st.Picked, ElementsAre("a"));
  // Right to Bravo, Space; then down from Alpha's row to Delta, under it.
  r.h.keys({nav::right, nav::act});
  EXPECT_THAT(r.a->loaded().st.Picked, ElementsAre("a", "b"));
  r.h.keys({nav::left, nav::down});
  EXPECT_EQ(r.focused(), "[Delta]");
  // Down again: the nearest below is Back; then right, right: the build.
  r.h.keys({nav::down});
  EXPECT_EQ(r.focused(), "Back");
  r.h.keys({nav::right, nav::right});
  EXPECT_EQ(r.focused(), "Build 2");
  // The press goes through the same path as a click: the build starts.
  r.h.keys({nav::act});
  r.h.tick();
  EXPECT_NE(r.a->screen(), screenChoose);
}

TEST(Focus, TheRingShowsOnlyAfterKeys) {
  rig r;
  settled(r.h, r.clock);
  // Mouse users see no ring at all.
  r.h.tick();
  EXPECT_THAT(rectsIn(*r.h.rec, ink), ::testing::IsEmpty());
  // A key: around the focused build button (634, 478, 230 x 54), 2 units out,
  // drawn before it so the button covers all but the ring.
  r.h.keys({nav::next, nav::prev});
  auto ring = rectsIn(*r.h.rec, ink);
  ASSERT_FALSE(ring.empty());
  EXPECT_EQ(ring.front(), "rect (642, 476, 214 x 58), #E8EAF0");
  const auto& ops = r.h.rec->ops();
  auto ringAt = std::find_if(ops.begin(), ops.end(), [](const drawn& d) { return d.kind == "rect" && d.c == ink; });
  auto button = std::find_if(ops.begin(), ops.end(), [](const drawn& d) { return d.kind == "button" && d.y == 478; });
  EXPECT_LT(ringAt, button);
  // Tab: the ring moves to the first stop; the mouse moves: it is gone.
  r.h.keys({nav::next});
  EXPECT_EQ(rectsIn(*r.h.rec, ink).front(), "rect (682, 160, 154 x 44), #E8EAF0");
  r.h.in.last = device::mouse;
  r.h.tick();
  EXPECT_THAT(rectsIn(*r.h.rec, ink), ::testing::IsEmpty());
  // A controller shows it as keys do.
  r.h.keys({}, "", device::pad);
  EXPECT_FALSE(rectsIn(*r.h.rec, ink).empty());
}
