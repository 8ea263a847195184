// The launcher as a player meets it: the real binary in a real window on a
// private X server, clicked where the screens put their buttons, building the
// sample port from the offline stand-in for GitHub.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "child.h"
#include "draw.h"
#include "embedded.h"
#include "glob.h"
#include "manifest.h"
#include "testutil.h"
#include "ui.h"
#include "xwindow.h"

using namespace kestrune;
using kestrune::testing::alive;
using kestrune::testing::eventually;
using namespace std::chrono_literals;
using kestrune::testing::environment;
using kestrune::testing::spawn;
using kestrune::testing::waitFor;

namespace {

// Points on the screens, in logical units (the window runs at scale 1).
struct point {
  int x, y;
};
constexpr point buildButton{749, 505};    // start: "Build my kestrune"
constexpr point cancelButton{784, 538};   // work: "Cancel"
constexpr point playButton{246, 225};     // done: the first play button
constexpr point playButtonEdge{48, 206};  // done: inside it, clear of its label
constexpr point openLogEdge{214, 538};    // fail: "Open the log", left of its label
constexpr point statusDot{62, 167};       // start: the game's status light
// Where start's "Build my kestrune", work's "Cancel" and fail's "Try again" overlap.
constexpr point overlap{780, 525};

class EndToEnd : public ::testing::Test {
protected:
  TempDir tmp;
  std::string home = tmp / "home";
  std::string game = home + "/.local/share/Steam/steamapps/common/Skyreach Tactics";
  std::string buildDir = home + "/kestrune/skyreach-kestrune";
  std::unique_ptr<xserver> x;
  Display* d = nullptr;
  pid_t server = -1, launcher = -1;
  std::string host;
  Window win = 0;
  colour accent = defaultAccent;

  void SetUp() override {
    auto m = loadManifest(*readGameFS("game/launcher.json"));
    ASSERT_TRUE(m.ok());
    accent = parseAccent(m->Accent).value_or(defaultAccent);
    writeFile(game + "/data/skyreach.pak", "sample");
    x = std::make_unique<xserver>(tmp / "xvfb.log");
    ASSERT_FALSE(x->display.empty()) << readFile(tmp / "xvfb.log");
    d = XOpenDisplay(x->display.c_str());
    ASSERT_NE(d, nullptr);
    server = spawn({KESTRUNE_DEMO_SERVER_BIN, std::string(KESTRUNE_SOURCE_DIR) + "/demo/port",
                    std::string(KESTRUNE_SOURCE_DIR) + "/game/catalog.json", tmp / "port"},
                   environment({}), tmp / "server.log", tmp / "server.log");
    ASSERT_TRUE(eventually([&] { return !readFile(tmp / "port").empty(); }, 10s));
    host = "http://127.0.0.1:" + std::to_string(std::stoi(readFile(tmp / "port")));
  }

  void TearDown() override {
    if (launcher > 0) {
      askToClose(d, win);
      EXPECT_EQ(waitFor(launcher, 20s), std::optional<int>(0)) << readFile(tmp / "err.log");
    }
    if (server > 0) {
      ::kill(server, SIGTERM);
      waitFor(server, 5s);
    }
    if (d) XCloseDisplay(d);
  }

  std::string xenv() { return "DISPLAY=" + x->display + " "; }

  void start(double stepSeconds) {
    launcher = spawn({KESTRUNE_LAUNCHER_BIN}, launcherEnv(stepSeconds), tmp / "out.log", tmp / "err.log");
    ASSERT_GT(launcher, 0);
    std::string id =
        run(xenv() + "timeout 20 xdotool search --sync --onlyvisible --name 'kestrune installer' | head -1");
    ASSERT_FALSE(id.empty()) << readFile(tmp / "err.log");
    win = std::stoul(id);
    ASSERT_TRUE(eventually([&] { return pixel({450, 40}) == hex(rgb(0x0B0E14)); }, 10s));
  }

  std::vector<std::string> launcherEnv(double stepSeconds) {
    return environment({{"DISPLAY", x->display},
                        {"HOME", home},
                        {"XDG_CONFIG_HOME", home + "/.config"},
                        {"XDG_DATA_HOME", home + "/.local/share"},
                        {"KESTRUNE_GITHUB_WEB", host},
                        {"KESTRUNE_GITHUB_API", host},
                        {"KESTRUNE_GITHUB_RAW", host},
                        {"KESTRUNE_DEMO_STEP_SECONDS", std::to_string(stepSeconds)},
                        {"KESTRUNE_SCALE", "1"},
                        {"SDL_VIDEODRIVER", std::nullopt},
                        // the sample game's message box must not wait for a player
                        {"PATH", "/usr/bin:/bin"}});
  }

  uint32_t pixel(point p) {
    auto px = grab(d, win, 900, 580);
    return px.empty() ? 0 : px[static_cast<size_t>(p.y) * 900 + p.x];
  }

  // The pixels of the message line at the window's foot that are drawn in the
  // message colour's warm hue rather than the cool background.
  static int warmPixels(const std::vector<uint32_t>& px) {
    int n = 0;
    for (int y = 546; y < 568 && !px.empty(); y++)
      for (int x = 36; x < 864; x++) {
        uint32_t c = px[static_cast<size_t>(y) * 900 + x];
        n += ((c >> 16) & 0xFF) > (c & 0xFF) + 60;
      }
    return n;
  }

  void click(point p) {
    run(xenv() + "xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(p.x) + " " +
        std::to_string(p.y) + " click 1");
  }

  void doubleClick(point p) {
    run(xenv() + "xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(p.x) + " " +
        std::to_string(p.y) + " click --repeat 2 --delay 80 1");
  }

  // A screen's buttons wait a double-click's time after it appears; seen on
  // our side, it has been on show at least that long after this.
  void letSettle() { std::this_thread::sleep_for(settle + 100ms); }

  void shot(const std::string& name) {
    if (const char* dir = std::getenv("KESTRUNE_TEST_TMP")) {
      std::filesystem::create_directories(dir);
      savePng(grab(d, win, 900, 580), 900, 580, std::string(dir) + "/e2e-" + name + ".png");
    }
  }

  std::string launcherLog() { return readFile(home + "/.config/kestrune-launcher/launcher.log"); }
  std::string stateFile() { return readFile(home + "/.config/kestrune-launcher/skyreach-kestrune.json"); }
  std::string buildLog() {
    for (const auto& e : std::filesystem::directory_iterator(home + "/kestrune/logs"))
      return readFile(e.path().string());
    return "";
  }
};

TEST_F(EndToEnd, BuildToTheDoneScreenAndPlay) {
  start(0.05);
  // The game was found in the Steam library: a green light and the accent stripe.
  EXPECT_EQ(pixel(statusDot), hex(good));
  EXPECT_EQ(pixel({450, 94}), hex(accent));
  shot("start");
  // The second press of the double-click falls on the work screen's Cancel, and must not stop the build.
  doubleClick(overlap);
  ASSERT_TRUE(eventually([&] { return stateFile().find("\"built\": \"main\"") != std::string::npos; }, 60s))
      << launcherLog();
  EXPECT_EQ(launcherLog().find(" setup exit -2: "), std::string::npos) << launcherLog();
  EXPECT_TRUE(eventually([&] { return pixel(playButtonEdge) == hex(accent); }, 10s));
  shot("done");
  std::string log = buildLog();
  EXPECT_EQ(log.rfind("kestrune installer: corvalent/skyreach-kestrune at main, linux/amd64\ngame: " + game +
                          "\nbuilding in: " + buildDir + "\n",
                      0),
            0u)
      << log;
  EXPECT_TRUE(RE2::PartialMatch(log, R"(\[10/10\] Writing the launcher\n(.*\n)*\n== exit code 0 after \d+s\n$)"))
      << log;
  EXPECT_TRUE(RE2::PartialMatch(
      launcherLog(), R"( setup exit 0:  \(its output: .*/kestrune/logs/skyreach-kestrune-\d{8}-\d{6}\.log\)\n)"))
      << launcherLog();

  letSettle();
  click(playButton);
  EXPECT_TRUE(eventually([&] { return fileExists(buildDir + "/played.log"); }, 10s));
}

// In the real window: Rebuild by mistake, then Escape goes back to the build
// still on disk; "Back to play" stands where nothing else is.
TEST_F(EndToEnd, RebuildThenBackToPlay) {
  start(0.05);
  click(buildButton);
  ASSERT_TRUE(eventually([&] { return stateFile().find("\"built\": \"main\"") != std::string::npos; }, 60s))
      << launcherLog();
  ASSERT_TRUE(eventually([&] { return pixel(playButtonEdge) == hex(accent); }, 10s));
  letSettle();
  click({739, 325});  // "Rebuild"
  ASSERT_TRUE(eventually([&] { return pixel(statusDot) == hex(good); }, 10s));
  // "Back to play", a secondary button left of the big one.
  EXPECT_TRUE(eventually([&] { return pixel({430, 490}) == hex(edge); }, 10s));
  shot("back-to-play");
  letSettle();
  run(xenv() + "xdotool mousemove --window " + std::to_string(win) + " 450 40 windowfocus --sync " +
      std::to_string(win));
  run(xenv() + "xdotool key Escape");
  EXPECT_TRUE(eventually([&] { return pixel(playButtonEdge) == hex(accent); }, 10s)) << launcherLog();
}

TEST_F(EndToEnd, CancelStopsTheWholeTree) {
  start(2);
  click(buildButton);
  std::string pidFile = buildDir + "/helper.pid";
  ASSERT_TRUE(eventually([&] { return !readFile(pidFile).empty(); }, 30s)) << launcherLog();
  pid_t helper = std::stoi(readFile(pidFile));
  EXPECT_TRUE(alive(helper));
  shot("work");
  letSettle();
  click(cancelButton);
  ASSERT_TRUE(eventually([&] { return launcherLog().find(" setup exit -2: ") != std::string::npos; }, 30s));
  EXPECT_TRUE(RE2::PartialMatch(launcherLog(), R"( setup exit -2: Stopped by the player \(its output: .*\.log\)\n)"))
      << launcherLog();
  EXPECT_TRUE(eventually([&] { return !alive(helper); }, 10s)) << "the setup's helper " << helper << " survived";
  // Back on the start screen, the game still found.
  EXPECT_TRUE(eventually([&] { return pixel(statusDot) == hex(good); }, 5s));
  shot("cancelled");
  EXPECT_NE(buildLog().find("\n== exit code -2 after "), std::string::npos);
}

TEST_F(EndToEnd, FailingSetupShowsItsReason) {
  writeFile(game + "/FAIL", "");
  start(0.05);
  click(buildButton);
  ASSERT_TRUE(eventually([&] { return launcherLog().find(" setup exit 3: ") != std::string::npos; }, 60s))
      << launcherLog();
  EXPECT_NE(launcherLog().find(" setup exit 3: The sample was asked to fail (remove FAIL from the game folder to "
                               "build). (its output: "),
            std::string::npos)
      << launcherLog();
  // "Open the log" is enabled: drawn in the ordinary button colour, not the disabled panel.
  EXPECT_TRUE(eventually([&] { return pixel(openLogEdge) == hex(edge); }, 10s));
  shot("fail");

  // A double-click on "Try again" builds once more and never cancels.
  letSettle();
  doubleClick(overlap);
  auto exits = [&] {
    std::string log = launcherLog();
    int n = 0;
    for (size_t at = log.find(" setup exit "); at != std::string::npos; at = log.find(" setup exit ", at + 1)) n++;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return exits() == 2; }, 60s)) << launcherLog();
  EXPECT_EQ(launcherLog().find(" setup exit -2: "), std::string::npos) << launcherLog();
  EXPECT_TRUE(eventually([&] { return pixel(openLogEdge) == hex(edge); }, 10s));
}

// A second launcher of the same game, told to build at once while the first
// builds: it says so in its message line and starts no build of its own.
TEST_F(EndToEnd, ASecondLauncherStartsNoBuild) {
  start(2);
  click(buildButton);
  ASSERT_TRUE(eventually([&] { return !readFile(buildDir + "/helper.pid").empty(); }, 30s)) << launcherLog();
  EXPECT_EQ(warmPixels(grab(d, win, 900, 580)), 0);

  pid_t second = spawn({KESTRUNE_LAUNCHER_BIN, "-build"}, launcherEnv(2), tmp / "out2.log", tmp / "err2.log");
  ASSERT_GT(second, 0);
  std::string id =
      run(xenv() + "timeout 20 xdotool search --sync --onlyvisible --pid " + std::to_string(second) + " | head -1");
  ASSERT_FALSE(id.empty()) << readFile(tmp / "err2.log");
  Window other = std::stoul(id);
  EXPECT_TRUE(eventually([&] { return warmPixels(grab(d, other, 900, 580)) > 50; }, 10s));
  std::vector<std::string> logs;
  for (const auto& e : std::filesystem::directory_iterator(home + "/kestrune/logs")) logs.push_back(e.path());
  EXPECT_EQ(logs.size(), 1u) << "only the first launcher's build has a log";
  askToClose(d, other);
  EXPECT_EQ(waitFor(second, 20s), std::optional<int>(0)) << readFile(tmp / "err2.log");
  EXPECT_EQ(launcherLog().find(" setup exit "), std::string::npos) << launcherLog();
}

// The whole road by keyboard alone, in the all-games mode: the picker, a
// port's start screen, its choices, the build and the done screen.
TEST_F(EndToEnd, KeyboardAloneFromThePickerToTheDoneScreen) {
  launcher = spawn({KESTRUNE_LAUNCHER_BIN, "-all"}, launcherEnv(0.05), tmp / "out.log", tmp / "err.log");
  ASSERT_GT(launcher, 0);
  std::string id = run(xenv() + "timeout 20 xdotool search --sync --onlyvisible --name 'Kestrune launcher' | head -1");
  ASSERT_FALSE(id.empty()) << readFile(tmp / "err.log");
  win = std::stoul(id);
  // The keyboard goes to the window under the pointer: rest it on the header, on no widget.
  run(xenv() + "xdotool mousemove --window " + id + " 450 40 windowfocus --sync " + id);
  auto key = [&](const std::string& keys) { run(xenv() + "xdotool key --delay 40 " + keys); };
  const uint32_t portAccent = hex(rgb(0x2F7FD0));  // the demo's first port

  // The picker's first title (a plain button), then Enter picks it.
  ASSERT_TRUE(eventually([&] { return pixel({50, 170}) == hex(edge); }, 20s));
  EXPECT_NE(pixel({35, 174}), hex(ink));
  // Over to the second title and back: the ring shows round the first.
  key("Right Left");
  ASSERT_TRUE(eventually([&] { return pixel({35, 174}) == hex(ink); }, 20s));
  shot("keys-picker");
  letSettle();
  key("Return");
  ASSERT_TRUE(eventually([&] { return run(xenv() + "xdotool getwindowname " + id).starts_with("Ember Knights"); }, 30s))
      << launcherLog();
  // Its start screen: the game found, the second card; Enter on the lead, "Choose what to build".
  ASSERT_TRUE(eventually([&] { return pixel(statusDot) == hex(good) && pixel({600, 300}) == hex(panel); }, 20s));
  shot("keys-start");
  letSettle();
  key("Return");
  // The choose screen has no second card; nothing ticked yet, so the build waits.
  ASSERT_TRUE(eventually([&] { return pixel({600, 300}) == hex(bg); }, 20s));
  EXPECT_EQ(pixel({700, 515}), hex(panel));
  letSettle();
  // Space ticks the focused first choice: the build button lights up.
  key("space");
  ASSERT_TRUE(eventually([&] { return pixel({700, 515}) == portAccent; }, 20s));
  shot("keys-choose");
  // Past the other two choices, Back and "Select all" to "Build 1".
  key("Tab Tab Tab Tab Tab");
  key("Return");
  ASSERT_TRUE(eventually(
      [&] {
        return readFile(home + "/.config/kestrune-launcher/ember-knights.json").find("\"built\": \"v1.0.0\"") !=
               std::string::npos;
      },
      60s))
      << launcherLog();
  EXPECT_TRUE(eventually([&] { return pixel(playButtonEdge) == portAccent; }, 20s));
  shot("keys-done");
  EXPECT_TRUE(fileExists(home + "/kestrune/ember-knights/Skyreach Tactics.sh"));
}

TEST(Captures, WorkWithoutAnyDisplay) {
  TempDir tmp;
  auto env = environment({{"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"SDL_VIDEODRIVER", std::nullopt},
                          {"HOME", tmp / "home"},
                          {"XDG_CONFIG_HOME", tmp / "home/.config"}});
  pid_t pid = spawn({KESTRUNE_LAUNCHER_BIN, "-shots", tmp / "shots"}, env, tmp / "out.log", tmp / "err.log");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(waitFor(pid, 60s), std::optional<int>(0)) << readFile(tmp / "err.log");
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp / "shots")) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(e.path().c_str());
    EXPECT_EQ(cairo_image_surface_get_width(s), 900) << e.path();
    EXPECT_EQ(cairo_image_surface_get_height(s), 580) << e.path();
    cairo_surface_destroy(s);
    n++;
  }
  EXPECT_EQ(n, 6);  // the built-in game has no build targets: no choose screen
  EXPECT_FALSE(std::filesystem::exists(tmp / "home/.config/kestrune-launcher/skyreach-kestrune.json"));
}

}  // namespace
