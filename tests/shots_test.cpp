/*
 * Checks the screenshot mode: a Capture paired with a Headless app steps an App through staged
 * scenes and saves one PNG per scene into an output folder, named screen-0.png upward. readPng
 * decodes each saved picture to check its size and the accent colour of its header. The Shots
 * fixture points HOME, the config folder and TMPDIR into a temporary home holding a saved state
 * file. Each test ends by checking that those state bytes are unchanged, so capturing never saves
 * the player's state. The last test runs the launcher binary itself with no display.
 */
#include "shots.h"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app.h"
#include "child.h"
#include "draw.h"
#include "embedded.h"
#include "recording.h"
#include "testutil.h"

using namespace kestrune;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

struct picture {
  int w = 0, h = 0;
  uint32_t accentRow = 0;  // 0xRRGGBB in the middle of the header's accent stripe
};

// Returns nullopt when cairo cannot decode the file, and destroys the surface on both paths.
std::optional<picture> readPng(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  picture p{cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
  // The stripe's row scales with the height: 94 at 580 pixels high, 188 at 1160 when drawn at
  // scale 2.
  int y = 94 * p.h / 580;
  auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                static_cast<size_t>(y) * cairo_image_surface_get_stride(s));
  // Pixels are native 32-bit words with alpha or padding in the top byte, so the mask leaves
  // 0xRRGGBB for comparison with hex.
  p.accentRow = row[p.w / 2] & 0xFFFFFF;
  cairo_surface_destroy(s);
  return p;
}

// The error_code turns a missing folder into an empty list. Sorting by text matches numbered's
// order for up to ten names.
std::vector<std::string> pictures(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(dir, ec)) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> numbered(size_t n) {
  std::vector<std::string> names;
  for (size_t i = 0; i < n; i++) names.push_back("screen-" + std::to_string(i) + ".png");
  return names;
}

// Packs a colour into the same 0xRRGGBB layout as picture::accentRow.
uint32_t hex(colour c) { return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }

manifest builtIn() { return *loadManifest(*readGameFS("game/launcher.json")); }

// Appends n choices with ids c0, c1 and so on, which TheScenes expects when it checks picks.
manifest withChoices(size_t n) {
  manifest m = builtIn();
  for (size_t i = 0; i < n; i++) m.Choices.push_back({"c" + std::to_string(i), "Choice " + std::to_string(i), ""});
  return m;
}

// A player's home with a saved state, and a temporary folder, both the test's own.
class Shots : public ::testing::Test {
protected:
  // Runs after all the members below are set, so HOME already points into the temporary home when
  // these files are written.
  Shots() {
    std::filesystem::create_directories(home / "tmp");
    writeFile(home / "game/data/skyreach.pak", "");
    writeFile(statePath, stateBytes);
  }

  TempDir home;
  // Members are built in declaration order, so home exists before these variables read its path.
  // XDG_DATA_HOME and KESTRUNE_SCALE are unset so that defaults apply.
  EnvVar h{"HOME", home.path()};
  EnvVar cfg{"XDG_CONFIG_HOME", home / "config"};
  EnvVar data{"XDG_DATA_HOME", std::nullopt};
  EnvVar tmp{"TMPDIR", home / "tmp"};
  EnvVar scale{"KESTRUNE_SCALE", std::nullopt};
  const std::string statePath = home / "config/kestrune-launcher/skyreach-kestrune.json";
  // The exact bytes each test compares against after capturing, to show the state file was never
  // rewritten.
  const std::string stateBytes = "{\n  \"root\": \"" + (home / "root") + "\",\n  \"game\": \"" + (home / "game") +
                                 "\",\n  \"built\": \"\",\n  \"picked\": null\n}";
};

}  // namespace

// Each mode gives how many pictures it should save and the update at which capture.stage or the
// loop ends the run.
TEST_F(Shots, OnePictureAfterEachScene) {
  struct Case {
    const char* what;
    int mode;  // 0 choices, 1 none, 2 all games
    size_t pictures;
    int64_t lastUpdate;  // the one that ends the run
  };
  for (Case c :
       {Case{"a manifest with choices", 0, 7, 58}, Case{"no choices", 1, 6, 50}, Case{"all games", 2, 1, 10}}) {
    SCOPED_TRACE(c.what);
    auto a = bareApp();
    if (c.mode == 2) {
      a->useCatalog(loadCatalog().value());
    } else {
      a->load(c.mode == 0 ? withChoices(3) : builtIn());
    }
    std::string out = home / (std::string("out") + std::to_string(c.mode));
    Capture capture(*a, out);
    Headless hl(*a);
    int64_t i = 1;
    for (;; i++) {
      // Stops a run that never ends instead of hanging the test.
      ASSERT_LT(i, 100);
      if (!capture.stage() || hl.update() == loop::end) break;
      hl.draw();
      capture.save(*hl.canvas);
      // A second draw before the next update saves nothing.
      if (i % 8 == 7) {
        hl.draw();
        capture.save(*hl.canvas);
      }
      // The expected count is capped at c.pictures because the last few updates, up to lastUpdate,
      // save nothing more.
      ASSERT_EQ(pictures(out), numbered(std::min<size_t>((i + 1) / 8, c.pictures))) << "after update " << i;
    }
    EXPECT_EQ(i, c.lastUpdate);
    colour accent = c.mode == 2 ? defaultAccent : parseAccent(builtIn().Accent).value();
    for (const std::string& name : pictures(out)) {
      auto p = readPng(out + "/" + name);
      ASSERT_TRUE(p) << name;
      EXPECT_EQ(p->w, 900);
      EXPECT_EQ(p->h, 580);
      EXPECT_EQ(p->accentRow, hex(accent)) << name;
    }
    EXPECT_EQ(readFile(statePath), stateBytes);
  }
}

// At update i = 8k + 1 the app shows scene k, one update after scene k - 1 was saved. The build
// view and message must hold the staged values, even though "left over" was said before.
TEST_F(Shots, TheScenes) {
  auto a = bareApp();
  a->load(withChoices(10));
  Capture capture(*a, home / "out");
  a->say("left over");
  Headless hl(*a);
  std::string common = home / "tmp/SteamLibrary/steamapps/common";
  for (int64_t i = 1; capture.stage() && hl.update() == loop::run; i++) {
    hl.draw();
    capture.save(*hl.canvas);
    if (i % 8 != 1) continue;
    int k = static_cast<int>(i / 8);
    SCOPED_TRACE(k);
    const buildView b = a->buildNow();
    EXPECT_EQ(a->message(), "");
    EXPECT_EQ(b.step, 4);
    EXPECT_EQ(b.steps, 11);
    EXPECT_EQ(b.stepText, "Skyreach Tactics II: finding every function (about 15 minutes, once)");
    EXPECT_GE(std::chrono::steady_clock::now() - b.start, 12min + 34s);
    // Scene 5 is the failure scene, whose log has seven more lines ending with the reason.
    ASSERT_EQ(b.lines.size(), k == 5 ? 15u : 8u);
    EXPECT_EQ(b.lines[0], "[2/11] Copying your copy of Skyreach Tactics into game\\");
    EXPECT_EQ(b.lines[6], "[4/11] " + b.stepText);
    EXPECT_EQ(b.lines[7], "  Disassembling...");
    switch (k) {
      case 0:
        EXPECT_EQ(a->screen(), screenStart);
        EXPECT_EQ(a->loaded().st.Game, common + "/Skyreach Tactics");
        EXPECT_TRUE(a->loaded().m.isGame(a->loaded().st.Game));
        EXPECT_EQ(a->loaded().found, "Found in your Steam library");
        break;
      case 1:
        EXPECT_EQ(a->screen(), screenStart);
        EXPECT_EQ(a->loaded().st.Game, "");
        break;
      case 2:
      case 3:
        EXPECT_EQ(a->screen(), screenWork);
        EXPECT_EQ(a->workOf().details, k == 3);
        break;
      case 4:
        EXPECT_EQ(a->screen(), screenDone);
        EXPECT_THAT(a->loaded().launchers, ElementsAre(a->loaded().repoDir() + "/Skyreach Tactics II (kestrune).cmd",
                                                       a->loaded().repoDir() + "/Skyreach Tactics (kestrune).cmd"));
        break;
      case 5:
        EXPECT_EQ(a->screen(), screenFail);
        EXPECT_FALSE(b.logPath.empty());
        EXPECT_EQ(b.reason,
                  "the Visual Studio Build Tools did not install. Install them with 'Desktop development with C++', "
                  "then run Setup.cmd again.");
        EXPECT_EQ(b.lines[9], "[1/11] Checking the tools the pipeline needs");
        EXPECT_EQ(b.lines[14], "Setup stopped: " + b.reason);
        break;
      case 6:
        EXPECT_EQ(a->screen(), screenChoose);
        EXPECT_THAT(a->loaded().st.Picked, ElementsAre("c0", "c4", "c8"));
        break;
      default: EXPECT_TRUE(capture.finished());
    }
  }
  EXPECT_EQ(readFile(statePath), stateBytes);
}

// Staging scene 0 creates a sample game folder in a fake Steam library under TMPDIR. Here the
// manifest's file patterns include one that climbs out, and a symlink is planted on another file
// name.
TEST_F(Shots, TheSampleGameFolderStaysInItsPlace) {
  manifest m = builtIn();
  m.Game.Steam = "Test Game";
  m.Game.Files = {"sub*/a?.pak|other.pak", "ok.dat", "../../escape.pak", "linked.dat"};
  std::string f = home / "tmp/SteamLibrary/steamapps/common/Test Game";
  // A link planted where a sample file goes is neither followed nor emptied.
  writeFile(home / "victim", "precious");
  std::filesystem::create_directories(f);
  std::filesystem::create_symlink(home / "victim", f + "/linked.dat");

  auto a = bareApp();
  a->load(m);
  Capture capture(*a, home / "out");
  Headless hl(*a);
  capture.stage();
  hl.update();
  EXPECT_EQ(a->loaded().st.Game, f);
  EXPECT_TRUE(std::filesystem::is_regular_file(f + "/subgame/ax.pak"));
  EXPECT_TRUE(std::filesystem::is_regular_file(f + "/ok.dat"));
  EXPECT_FALSE(std::filesystem::exists(home / "tmp/SteamLibrary/steamapps/escape.pak"));
  EXPECT_EQ(readFile(home / "victim"), "precious");

  // A Steam name that climbs out of the library makes nothing.
  m.Game.Steam = "../../../../../outside";
  // A new app is used so that the first one's staging does not affect this check.
  auto b = bareApp();
  b->load(m);
  Capture captureB(*b, home / "out");
  Headless hb(*b);
  captureB.stage();
  hb.update();
  EXPECT_FALSE(std::filesystem::exists(home / "outside"));
  EXPECT_FALSE(std::filesystem::exists(home / "tmp/outside"));
}

// The launcher runs with every display variable unset. Both GitHub addresses point at port 9 on
// loopback, so no network request can succeed. A stale screen-0.png that is no picture must be
// replaced by a real one.
TEST_F(Shots, TheProgramCapturesWithNoDisplay) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> scale;
    size_t pictures;
    int w, h;
  };
  std::vector<Case> cases = {
      {"the built-in game, and -build is ignored", {"-build", "-shots"}, std::nullopt, 6, 900, 580},
      {"at scale 2", {"-shots"}, "2", 6, 1800, 1160},
      {"all games", {"-all", "-shots"}, std::nullopt, 1, 900, 580},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = home / "shots";
    std::filesystem::remove_all(out);
    writeFile(out + "/screen-0.png", "not a picture");
    // Checking the modification time as well as the bytes shows the file was not rewritten with
    // the same content.
    auto before = std::filesystem::last_write_time(statePath);
    std::vector<std::string> argv{KESTRUNE_LAUNCHER_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(out);
    auto env = kestrune::testing::environment({{"DISPLAY", std::nullopt},
                                               {"WAYLAND_DISPLAY", std::nullopt},
                                               {"SDL_VIDEODRIVER", std::nullopt},
                                               {"KESTRUNE_SCALE", c.scale},
                                               {"KESTRUNE_GITHUB_WEB", "http://127.0.0.1:9"},
                                               {"KESTRUNE_GITHUB_API", "http://127.0.0.1:9"}});
    pid_t pid = kestrune::testing::spawn(argv, env, home / "out.log", home / "err.log");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kestrune::testing::waitFor(pid, 60s), 0) << readFile(home / "err.log");
    ASSERT_EQ(pictures(out), numbered(c.pictures));
    for (const std::string& name : pictures(out)) {
      auto p = readPng(out + "/" + name);
      ASSERT_TRUE(p) << name;
      EXPECT_EQ(p->w, c.w);
      EXPECT_EQ(p->h, c.h);
    }
    EXPECT_EQ(readFile(statePath), stateBytes);
    EXPECT_EQ(std::filesystem::last_write_time(statePath), before);
    // Capturing must not create the build root named in the saved state.
    EXPECT_FALSE(std::filesystem::exists(home / "root"));
  }
  // The sample game file staged by the runs is still there after every case.
  EXPECT_TRUE(
      std::filesystem::is_regular_file(home / "tmp/SteamLibrary/steamapps/common/Skyreach Tactics/data/skyreach.pak"));
}
