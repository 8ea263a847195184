#include "browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app.h"
#include "recording.h"
#include "screenhelp.h"
#include "testutil.h"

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
class BrowseScreen : public screenTest {
protected:
  homeTree t;
  void SetUp() override {
    screenTest::SetUp();
    a->port.m.Game.Name = "Skyreach Tactics";
    a->port.m.Game.Files = {"game.dat"};
    a->port.st.Game = "";
    a->port.found = "";
  }
  void pad(std::vector<nav> navs) {
    h.keys(std::move(navs), "", device::pad);
    settled(h, clock);
  }
};

TEST_F(BrowseScreen, PicksTheGameFolderByController) {
  h.tick();
  settled(h, clock);
  // The start screen's lead is "Choose folder…" while the game is not found.
  pad({nav::act});
  ASSERT_EQ(a->scr, screenBrowse);
  EXPECT_EQ(a->browse.dir, t.tmp.path());
  EXPECT_NE(h.rec->find("button", "Use this folder"), nullptr);
  // The list has the focus: down to "games", A opens it, down to Skyreach, A.
  pad({nav::down});
  pad({nav::act});
  ASSERT_EQ(a->browse.dir, t.tmp / "games");
  pad({nav::down});
  pad({nav::act});
  ASSERT_EQ(a->browse.dir, t.tmp / "games/Skyreach");
  // B goes up and A comes back; Y takes the folder.
  pad({nav::back});
  EXPECT_EQ(a->browse.dir, t.tmp / "games");
  pad({nav::act});
  pad({nav::aux});
  EXPECT_EQ(a->scr, screenStart);
  EXPECT_EQ(a->port.st.Game, t.tmp / "games/Skyreach");
  EXPECT_EQ(a->port.found, "Chosen by you");

  // A folder without the game is refused on the screen it was chosen for.
  a->port.st.Game = "";
  h.tick();
  settled(h, clock);
  pad({nav::act});
  ASSERT_EQ(a->scr, screenBrowse);
  pad({nav::aux});
  EXPECT_EQ(a->scr, screenStart);
  EXPECT_EQ(a->port.st.Game, "");
  EXPECT_EQ(a->msg, "That folder has no game.dat. Pick the one the game is installed in.");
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
  ASSERT_EQ(a->scr, screenBrowse);
  ASSERT_EQ(a->kit.focus(), Ui::name("folders", 0));
  h.keys({nav::left}, "", device::pad);
  EXPECT_EQ(a->kit.focus(), Ui::name("place", 0));
  EXPECT_TRUE(a->dirty);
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
    a->scr = screenStart;
    h.fill(c.w, c.h);
    EXPECT_TRUE(a->full);
    EXPECT_DOUBLE_EQ(a->kit.k, c.k);
    EXPECT_EQ(a->kit.ox, c.ox);
    EXPECT_EQ(a->kit.oy, c.oy);
    h.tick();
    settled(h, clock);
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
    EXPECT_EQ(a->scr, screenBrowse);
    EXPECT_EQ(a->browse.caption, "Where to build it");
  }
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
