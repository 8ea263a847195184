#include "browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "recording.h"
#include "screenhelp.h"
#include "screens_browse.h"
#include "state.h"
#include "testutil.h"
#include "viewhelp.h"

using namespace kestrune;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

// A home with folders in mixed case, a hidden one and a file.
struct homeTree {
  TempDir tmp;
  EnvVar home{"HOME", tmp.path()};
  homeTree() {
    for (const char* d : {"games/Skyreach", "games/ash", "Music", "apps", ".cache", "Games2"})
      std::filesystem::create_directories(tmp / d);
    writeFile(tmp / "notes.txt", "not a folder");
    writeFile(tmp / "games/Skyreach/game.dat", "data");
  }
};

TEST(Browser, ListsFoldersSortedAndWalksUpAndDown) {
  homeTree t;
  Browser b;
  // A choice since removed starts at the nearest folder above it.
  b.begin(t.tmp / "games/gone/deeper");
  EXPECT_EQ(b.dir, t.tmp / "games");
  EXPECT_THAT(b.names, ElementsAre("ash", "Skyreach"));
  b.sel = 1;
  b.enter();
  EXPECT_EQ(b.dir, t.tmp / "games/Skyreach");
  EXPECT_TRUE(b.names.empty());
  // Up keeps the cursor on the folder just left.
  ASSERT_TRUE(b.up());
  ASSERT_TRUE(b.up());
  EXPECT_EQ(b.dir, t.tmp.path());
  // Hidden folders and files are left out; case does not order them.
  EXPECT_THAT(b.names, ElementsAre("apps", "games", "Games2", "Music"));
  EXPECT_EQ(b.names[b.sel], "games");
  // Letters typed together find a folder; after a pause they start afresh.
  const std::chrono::steady_clock::time_point t0{};
  b.find(b.seek.type("m", t0 + 10'000ms));
  EXPECT_EQ(b.names[b.sel], "Music");
  b.find(b.seek.type("g", t0 + 12'000ms));
  b.find(b.seek.type("a", t0 + 12'300ms));
  b.find(b.seek.type("m", t0 + 12'600ms));
  b.find(b.seek.type("e", t0 + 12'900ms));
  b.find(b.seek.type("s", t0 + 13'200ms));
  b.find(b.seek.type("2", t0 + 13'500ms));
  EXPECT_EQ(b.names[b.sel], "Games2");
  // At the top of the drive there is nowhere to go.
  b.show("/");
  EXPECT_FALSE(b.canUp());
  EXPECT_FALSE(b.up());
  EXPECT_EQ(b.dir, "/");
}

TEST(Browser, AFolderThatCannotBeReadSaysSo) {
  homeTree t;
  Browser b;
  b.show(t.tmp / "notes.txt");
  EXPECT_TRUE(b.names.empty());
  EXPECT_EQ(b.error.rfind("This folder cannot be read (", 0), 0u) << b.error;
}

TEST(Browser, PlacesHaveHomeAndSteamLibrariesOnce) {
  homeTree t;
  EnvVar data("XDG_DATA_HOME", std::nullopt);
  std::filesystem::create_directories(t.tmp / ".steam/steam/steamapps/common");
  std::filesystem::create_directories(t.tmp / "lib2/steamapps/common");
  writeFile(t.tmp / ".steam/steam/steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n \"0\" { \"path\" \"" + t.tmp / ".steam/steam" + "\" }\n \"1\" { \"path\" \"" +
                t.tmp / "lib2" + "\" }\n}\n");
  std::vector<place> places = browsePlaces();
  ASSERT_GE(places.size(), 1u);
  EXPECT_EQ(places[0].name, "Home");
  EXPECT_EQ(places[0].path, t.tmp.path());
  std::vector<std::string> libraries;
  for (const place& p : places)
    if (p.name.starts_with("Steam library")) libraries.push_back(p.name + " " + p.path);
  EXPECT_THAT(libraries, ElementsAre("Steam library " + t.tmp / ".steam/steam/steamapps/common",
                                     "Steam library 2 " + t.tmp / "lib2/steamapps/common"));
}

// With the controller in hand, "Choose folder…" opens the launcher's own
// browser; A opens folders, Y takes the one shown, and the game folder's test
// applies as it does to the system dialog's answer.
class BrowseScreen : public ::testing::Test {
protected:
  homeTree t;
  TempDir builds;
  EnvVar cfg{"XDG_CONFIG_HOME", t.tmp / ".config"};
  EnvVar data{"XDG_DATA_HOME", std::nullopt};
  std::unique_ptr<App> a = bareApp();
  Headless h{*a};
  handClock clock;

  void SetUp() override {
    a->useClock([this] { return clock.t; });
    loadPort();
  }
  // Loads the port as a first start finds it: a build root of its own and
  // no game folder known yet.
  void loadPort() {
    state st;
    st.Root = builds / "builds";
    manifest m;
    m.Repo = "corvalent/port";
    m.Game.Name = "Skyreach Tactics";
    m.Game.Files = {"game.dat"};
    loadSaved(*a, m, st);
    ASSERT_EQ(a->loaded().st.Game, "");
    ASSERT_EQ(a->loaded().found, "");
  }
  void pad(std::vector<nav> navs) {
    h.keys(std::move(navs), "", device::pad);
    settled(h, clock);
  }
  // Whether the focus ring (a rounded rectangle in ink, 2 units out) is
  // drawn around the button labelled label in the last frame.
  bool ringAround(std::string_view label) const {
    const drawn* b = h.rec->find("button", label);
    if (!b) return false;
    for (const drawn& d : h.rec->ops())
      if (d.kind == "rect" && d.c == ink && std::abs(d.x - (b->x - 2)) < 0.01 && std::abs(d.w - (b->w + 4)) < 0.01)
        return true;
    return false;
  }
};

TEST_F(BrowseScreen, PicksTheGameFolderByController) {
  h.tick();
  settled(h, clock);
  // The start screen's lead is "Choose folder…" while the game is not found.
  pad({nav::act});
  ASSERT_EQ(a->screen(), screenBrowse);
  EXPECT_EQ(a->browseOf().dir, t.tmp.path());
  EXPECT_NE(h.rec->find("button", "Use this folder"), nullptr);
  // The list has the focus: down to "games", A opens it, down to Skyreach, A.
  pad({nav::down});
  pad({nav::act});
  ASSERT_EQ(a->browseOf().dir, t.tmp / "games");
  pad({nav::down});
  pad({nav::act});
  ASSERT_EQ(a->browseOf().dir, t.tmp / "games/Skyreach");
  // B goes up and A comes back; Y takes the folder.
  pad({nav::back});
  EXPECT_EQ(a->browseOf().dir, t.tmp / "games");
  pad({nav::act});
  pad({nav::aux});
  EXPECT_EQ(a->screen(), screenStart);
  EXPECT_EQ(a->loaded().st.Game, t.tmp / "games/Skyreach");
  EXPECT_EQ(a->loaded().found, "Chosen by you");

  // A folder without the game is refused on the screen it was chosen for.
  loadPort();
  h.tick();
  settled(h, clock);
  pad({nav::act});
  ASSERT_EQ(a->screen(), screenBrowse);
  pad({nav::aux});
  EXPECT_EQ(a->screen(), screenStart);
  EXPECT_EQ(a->loaded().st.Game, "");
  EXPECT_EQ(a->message(), "That folder has no game.dat. Pick the one the game is installed in.");
}

// Fullscreen: the screens scale to the largest size that fits above the
// hints' band, stand in the middle, and a press lands on the button drawn
// under it; choosing a folder there uses the browser.
// The list draws its ring before its keys move the focus: the frame that
// moves it away owes another, or the ring stays on the list.
TEST_F(BrowseScreen, AFocusLeavingTheListIsDrawnAgain) {
  h.tick();
  settled(h, clock);
  pad({nav::act});
  ASSERT_EQ(a->screen(), screenBrowse);
  ASSERT_EQ(a->focusNow(), Ui::name("folders", 0));
  ASSERT_FALSE(ringAround("Home"));
  h.keys({nav::left}, "", device::pad);
  EXPECT_EQ(a->focusNow(), Ui::name("place", 0));
  EXPECT_TRUE(a->changed());
  // The frame owed shows the ring on the first place, and A there shows its folder.
  h.draw();
  EXPECT_TRUE(ringAround("Home"));
  clock.pass(settle);
  h.keys({nav::act}, "", device::pad);
  EXPECT_EQ(a->browseOf().dir, t.tmp.path());
}

TEST_F(BrowseScreen, FullscreenFitsTheDisplayAndHitsFollow) {
  struct Case {
    int w, h;
    double k;
    int ox, oy;
  };
  const Case cases[] = {
      {1280, 800, 760.0 / 580, 50, 0},
      {1920, 1080, 1026.0 / 580, 163, 0},
      {800, 600, 800.0 / 900, 0, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    h.fill(c.w, c.h);
    EXPECT_TRUE(a->fullscreen());
    EXPECT_DOUBLE_EQ(a->scale(), c.k);
    h.tick();
    settled(h, clock);
    ASSERT_EQ(a->screen(), screenStart);
    // The screens stand where their offset puts them: the header's second
    // line is drawn at (36, 58) on the screen.
    const drawn* line = h.rec->find("text", "Kestruned for your computer, from your own copy of the game");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::lround((line->x - 36) * c.k), c.ox);
    EXPECT_EQ(std::lround((line->y - 58) * c.k), c.oy);
    // The header's stripe is one colour from edge to edge, where the
    // screens end too.
    std::vector<uint8_t> px = h.canvas->Pixels();
    size_t row = static_cast<size_t>(c.oy + static_cast<int>(94 * c.k)) * static_cast<size_t>(c.w) * 4;
    for (int x = 0; x < c.w; x++)
      ASSERT_TRUE(std::equal(px.begin() + row + x * 4, px.begin() + row + x * 4 + 4, px.begin() + row)) << "x " << x;
    // The hints' band under the screens names the controller's buttons.
    EXPECT_NE(h.rec->find("text", "Choose folder\u2026"), nullptr);
    EXPECT_NE(h.rec->find("text", "Leave fullscreen"), nullptr);
    // "Change…" at (674, 288, 170 x 40), pressed where it is drawn.
    h.click(c.ox + static_cast<int>((674 + 85) * c.k), c.oy + static_cast<int>((288 + 20) * c.k));
    EXPECT_EQ(a->screen(), screenBrowse);
    EXPECT_EQ(a->browseOf().caption, "Where to build it");
    // Back to the start screen for the next display.
    a->act(browseAction{browseKind::cancel, "", {}});
  }
}

// The browser's screen from a hand-made view: each button, a place and a
// row of the list report what they ask for, and nothing else does.
TEST(BrowseView, EachPressReportsItsAction) {
  browseView v;
  v.caption = "Where to build it";
  v.dir = "/games";
  v.places = {{"Home", "/home/player"}, {"Steam library", "/steam/common"}};
  for (int i = 0; i < 14; i++) v.names.push_back("folder " + std::to_string(i));
  v.canUp = true;
  v.list.sel = 3;
  v.list.top = 2;
  struct Case {
    const char* name;
    std::function<void(browseView&)> set;
    const char* kind;  // "button" or "text"
    const char* label;
    browseKind want;
    std::string path;
    size_t sel;
  };
  const Case cases[] = {
      {"up", nullptr, "button", "Up", browseKind::up, "", 3},
      {"up at a root", [](browseView& w) { w.canUp = false; }, "button", "Up", browseKind::none, "", 3},
      {"cancel", nullptr, "button", "Cancel", browseKind::cancel, "", 3},
      {"use", nullptr, "button", "Use this folder", browseKind::use, "", 3},
      {"use, unreadable", [](browseView& w) { w.error = "This folder cannot be read."; }, "button", "Use this folder",
       browseKind::none, "", 3},
      {"a place", nullptr, "button", "Steam library", browseKind::place, "/steam/common", 3},
      {"a row, scrolled", nullptr, "text", "folder 5", browseKind::enter, "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browseView w = v;
    if (c.set) c.set(w);
    viewFrame f;
    auto draw = [&](Ui& kit, Canvas& dst) { return drawBrowseScreen(kit, dst, w); };
    EXPECT_EQ(f.frame(draw).kind, browseKind::none);
    browseAction got = f.click(c.kind, c.label, draw);
    EXPECT_EQ(got.kind, c.want);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.list.sel, c.sel);
    EXPECT_EQ(got.list.top, 2u);
  }
}

// The list keeps the keys: arrows, pages, Home and End move its cursor and
// the rows shown follow it, letters find a folder, the wheel scrolls, and A
// opens the folder under the cursor. Each frame starts from where the last left it.
TEST(BrowseView, TheListMovesByKeysLettersAndTheWheel) {
  browseView v;
  v.dir = "/games";
  v.canUp = true;
  for (const char* n :
       {"alpha", "Bravo", "charlie", "delta",    "echo",  "foxtrot", "golf",   "hotel", "india",  "juliet",
        "kilo",  "lima",  "mike",    "november", "oscar", "papa",    "quebec", "romeo", "sierra", "tango"})
    v.names.push_back(n);
  struct Case {
    const char* name;
    std::vector<nav> keys;
    std::string typed;
    double wheel;
    browseKind kind;
    size_t sel, top;
    // Where the pointer rests, over the list's sixth row; -1: off the window.
    int pointerY = -1;
  };
  const Case cases[] = {
      {"down twice", {nav::down, nav::down}, "", 0, browseKind::none, 2, 0},
      {"a page down", {nav::pageDown}, "", 0, browseKind::none, 12, 3},
      {"the end", {nav::end}, "", 0, browseKind::none, 19, 10},
      {"up", {nav::up}, "", 0, browseKind::none, 18, 10},
      {"the wheel, up three", {}, "", 1, browseKind::none, 18, 7},
      {"home", {nav::home}, "", 0, browseKind::none, 0, 0},
      {"letters, in any case", {}, "br", 0, browseKind::none, 1, 0},
      {"A opens the cursor's folder", {nav::act}, "", 0, browseKind::enter, 1, 0},
      // A controller's player never sees the pointer, which may rest anywhere.
      {"A with the pointer resting on another row", {nav::act}, "", 0, browseKind::enter, 1, 0, 300},
  };
  viewFrame f;
  auto draw = [&](Ui& kit, Canvas& dst) { return drawBrowseScreen(kit, dst, v); };
  f.frame(draw);
  ASSERT_EQ(f.kit.focus(), Ui::name("folders", 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v.now += std::chrono::seconds(5);
    // The wheel scrolls the list under the mouse; the keys need no cursor.
    f.in.x = c.wheel != 0 || c.pointerY >= 0 ? 500 : -1;
    f.in.y = c.wheel != 0 ? 300 : c.pointerY;
    f.in.wheel = c.wheel;
    browseAction got = f.keys(c.keys, c.typed, draw);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.list.sel, c.sel);
    EXPECT_EQ(got.list.top, c.top);
    v.list = got.list;
  }
  // The cursor's row is drawn in ink, the others dim; ten rows from the top.
  f.frame(draw);
  EXPECT_EQ(kestrune::testing::textsAt(*f.rec, 272, 176, 476),
            (std::vector<std::string>{"alpha", "Bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
                                      "juliet"}));
  EXPECT_EQ(f.rec->find("text", "Bravo")->c, ink);
  EXPECT_EQ(f.rec->find("text", "alpha")->c, dim);
}

// What the browser's actions do to the App: a place and a row show their
// folder, Up the one above, Cancel goes back without a folder and "Use this
// folder" goes back with it.
TEST(BrowseAct, ActionsMoveTheBrowserAndEndIt) {
  homeTree t;
  auto a = bareApp();
  Headless h(*a);
  handClock clock;
  a->useClock([&] { return clock.t; });
  ASSERT_EQ(a->screen(), screenStart);
  std::vector<std::string> chosen;
  auto collect = [&](const std::string& dir) { chosen.push_back(dir); };
  a->browseFolder("Where to build it", t.tmp / "games", collect);
  ASSERT_EQ(a->screen(), screenBrowse);
  ASSERT_EQ(a->browseOf().dir, t.tmp / "games");

  a->act(browseAction{browseKind::place, t.tmp / "Music", {}});
  EXPECT_EQ(a->browseOf().dir, t.tmp / "Music");
  a->act(browseAction{browseKind::up, "", {}});
  EXPECT_EQ(a->browseOf().dir, t.tmp.path());
  browseView v = a->browseOf();
  ASSERT_LT(v.list.sel, v.names.size());
  EXPECT_EQ(v.names[v.list.sel], "Music");
  // A press on the row "games" opens it, as the screen asks.
  settled(h, clock);
  const drawn* row = h.rec->find("text", "games");
  ASSERT_NE(row, nullptr);
  h.click(static_cast<int>(row->x + row->w / 2), static_cast<int>(row->y + (row->h > 0 ? row->h / 2 : 8)));
  EXPECT_EQ(a->browseOf().dir, t.tmp / "games");
  a->act(browseAction{browseKind::cancel, "", {}});
  EXPECT_EQ(a->screen(), screenStart);
  EXPECT_TRUE(chosen.empty());

  a->browseFolder("Where to build it", t.tmp / "games", collect);
  ASSERT_EQ(a->screen(), screenBrowse);
  a->act(browseAction{browseKind::use, "", {}});
  EXPECT_EQ(a->screen(), screenStart);
  EXPECT_EQ(chosen, std::vector<std::string>{t.tmp / "games"});
}

}  // namespace

namespace {

// A handheld's game mode is told by its environment; anything else is a desktop.
TEST(GameMode, ToldByTheEnvironment) {
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    bool want;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{{"SteamDeck", "1"}}, true},
      {{{"SteamDeck", "0"}}, false},
      {{{"SteamGamepadUI", "1"}}, true},
      {{{"GAMESCOPE_WAYLAND_DISPLAY", "gamescope-0"}}, true},
      {{{"XDG_CURRENT_DESKTOP", "gamescope"}}, true},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<EnvVar>> set;
    for (const char* name : {"SteamDeck", "SteamGamepadUI", "GAMESCOPE_WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"}) {
      auto it = c.env.find(name);
      set.push_back(std::make_unique<EnvVar>(name, it == c.env.end() ? std::nullopt : it->second));
    }
    EXPECT_EQ(inGameMode(), c.want) << (c.env.empty() ? "nothing" : c.env.begin()->first);
  }
}

}  // namespace
