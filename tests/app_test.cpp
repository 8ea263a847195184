#include "app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "catalog.h"
#include "draw.h"
#include "embedded.h"
#include "recording.h"
#include "screenhelp.h"
#include "shots.h"
#include "testutil.h"

using namespace kestrune;
using kestrune::testing::fileItem;
using kestrune::testing::makeZip;
using kestrune::testing::saveState;
using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

// A fresh press at surface pixel (x, y), sampled by one update.
void press(Headless& h, int x, int y) {
  h.in.x = x;
  h.in.y = y;
  h.in.pressed = true;
  h.update();
}

}  // namespace

TEST(App, NewAppMakesTheFontsAndLoadsTheBuiltInGame) {
  TempDir home;
  EnvVar h("HOME", home.path());
  EnvVar cfg("XDG_CONFIG_HOME", home / "config");
  EnvVar data("XDG_DATA_HOME", std::nullopt);
  EnvVar launcher("KESTRUNE_LAUNCHER", std::nullopt);
  auto a = newApp(false);
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_NE(std::getenv("KESTRUNE_LAUNCHER"), nullptr);
  EXPECT_STREQ(std::getenv("KESTRUNE_LAUNCHER"), "1");
  auto m = loadManifest(*readGameFS("game/launcher.json"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ((*a)->loaded().m.Title, m->Title);
  EXPECT_EQ((*a)->screen(), screenStart);
  EXPECT_FALSE((*a)->allGames());
  EXPECT_EQ((*a)->windowTitle(), m->Title + " \u2014 kestrune installer " + version);
  {
    // The fonts are in: the header's title is drawn.
    Headless h(**a);
    h.tick();
    EXPECT_NE(h.rec->find("text", m->Title), nullptr);
  }

  auto all = newApp(true);
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_TRUE((*all)->allGames());
  EXPECT_EQ((*all)->screen(), screenPick);
  EXPECT_EQ((*all)->windowTitle(), "Kestrune launcher " + version);
}

TEST(App, HeaderAndMessageLine) {
  struct Case {
    std::string title;
    std::string shown;
  };
  for (const Case& c : {Case{"Skyreach Tactics", "Skyreach Tactics"}, Case{"", "corvalent kestrunes"}}) {
    SCOPED_TRACE(c.shown);
    auto a = bareApp();
    Port p;
    p.m.Title = c.title;
    p.accent = rgb(0x2F7FD0);
    a->stage(screenStart, std::move(p), false, {});
    a->say(std::string(300, 'x') + " the end");
    Headless h(*a);
    h.tick();
    auto lines = h.rec->lines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "rect (0, 0, 900 x 580), #10131A");
    EXPECT_EQ(lines[1], "rect (0, 0, 900 x 96), #0B0E14");
    EXPECT_EQ(lines[2], "rect (0, 92, 900 x 4), #2F7FD0");
    EXPECT_EQ(lines[3], "text \"" + c.shown + "\" at (36, 20), bold 28, #E8EAF0");
    EXPECT_EQ(lines[4],
              "text \"Kestruned for your computer, from your own copy of the game\" at (36, 58), regular 15, #9AA3B5");
    const drawn& version = h.rec->ops()[5];
    EXPECT_EQ(version.font, kindMono);
    EXPECT_EQ(version.y, 26);
    EXPECT_NEAR(version.x + textWidth(version.label, 13, kindMono), 864, 1e-9);
    const drawn& msg = h.rec->ops().back();
    EXPECT_EQ(msg.kind, "text");
    EXPECT_EQ(describe(msg).substr(describe(msg).find("\" at")), "\" at (36, 548), regular 14, #E5B450");
    EXPECT_NE(msg.label.find(" \u2026 "), std::string::npos);
    EXPECT_LE(textWidth(msg.label, 14, kindRegular), 828);
    EXPECT_TRUE(msg.label.ends_with("the end"));
  }
}

TEST(App, HeaderButtons) {
  auto a = bareApp();
  Headless h(*a);
  Port p;
  p.m.Repo = "owner/port";
  a->stage(screenStart, std::move(p), false, {});
  ASSERT_TRUE(offerRelease(*a, "v2.0.0"));
  h.tick();
  const drawn* offer = h.rec->find("button", "v2.0.0 is out: download");
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(offer->x + offer->w, 864);
  EXPECT_EQ(offer->w, textWidth("v2.0.0 is out: download", 15, kindRegular) + 32);
  EXPECT_EQ(h.rec->find("button", "All games"), nullptr);

  // "All games" shows in the all-games mode except on the picker and the work screen.
  a->useCatalog({});
  for (int scr : {screenStart, screenDone, screenFail, screenChoose, screenPick, screenWork}) {
    SCOPED_TRACE(scr);
    a->stage(scr, Port{}, false, {});
    h.draw();
    // The picker has an "All games" tab of its own, lower down.
    bool shown = scr != screenPick && scr != screenWork;
    auto header = Contains("button \"All games\" at (734, 50, 130 x 30)");
    if (shown) {
      EXPECT_THAT(h.rec->widgets(), header);
    } else {
      EXPECT_THAT(h.rec->widgets(), ::testing::Not(header));
    }
  }
}

// Of two widgets under one press the first drawn answers (Ui.OnePressOneWidget).
// In App's frame the header's "All games" is drawn before the screen, and a
// press finds only what the frame on show draws.
TEST(App, TheHeaderAnswersBeforeTheScreen) {
  auto a = bareApp();
  // The all-games mode, on the start screen of a port.
  a->useCatalog({});
  a->stage(screenStart, Port{}, false, {});
  Headless h(*a);
  h.tick();
  h.click(740, 60);
  EXPECT_EQ(a->screen(), screenPick);
  // The picker has no header button there: the same press meets no widget.
  auto t = std::chrono::steady_clock::now();
  a->useClock([&] { return t; });
  h.draw();
  t += settle;
  h.click(705, 45);
  for (const target& st : a->stops()) EXPECT_FALSE(st.r.contains(705, 45));
  EXPECT_EQ(a->screen(), screenPick);
  EXPECT_EQ(a->message(), "");
}

TEST(App, DisabledButtonsRegisterNothingAndKeepTheArrow) {
  // The game is there; a build's download finds nothing on the loopback server.
  loopbackHome lh;
  writeFile(lh.home / "game/game.dat", "data");
  state st;
  st.Root = lh.home / "kestrune";
  st.Game = lh.home / "game";
  manifest m = loopbackPort();
  m.Choices = {{"a", "Alpha", ""}};
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "enabled" : "disabled");
    // The choose screen's build button is enabled once a target is ticked.
    st.Picked = on ? std::vector<std::string>{"a"} : std::vector<std::string>{};
    saveState(m, st);
    auto a = bareApp();
    handClock clock;
    clock.drive(*a);
    a->load(m);
    a->act(startAction::choose);
    Headless h(*a);
    settled(h, clock);
    // The cursor over it: the hand only on an enabled button.
    h.in.x = 664 + 100;
    h.in.y = 510 + 27;
    h.tick();
    ASSERT_NE(h.rec->find("button", on ? "Build 1" : "Build"), nullptr);
    h.update();
    EXPECT_EQ(h.in.shape, on ? cursorShape::hand : cursorShape::arrow);
    // A press on it starts the build only when it is enabled.
    h.click(664 + 100, 510 + 27);
    EXPECT_EQ(a->screen(), on ? screenWork : screenChoose);
  }
}

TEST(App, APressIsAnsweredOnceInTheFrameAfterIt) {
  // The choose screen: a press on Alpha's card ticks it, another unticks it.
  auto a = bareApp();
  Port p;
  p.m.Choices = {{"a", "Alpha", ""}};
  a->stage(screenChoose, p, false, {});
  Headless h(*a);
  const std::vector<std::string> ticked{"a"};
  h.draw();
  press(h, 110, 200);
  EXPECT_TRUE(a->loaded().st.Picked.empty()) << "not before the frame after it";
  h.draw();
  EXPECT_EQ(a->loaded().st.Picked, ticked);
  // A second draw before the next update finds the press spent...
  h.draw();
  EXPECT_EQ(a->loaded().st.Picked, ticked);

  // ...and a press outside every widget, or a button held down, does nothing.
  press(h, 20, 200);
  h.draw();
  EXPECT_EQ(a->loaded().st.Picked, ticked);
  h.in.x = 110;
  h.update();
  h.draw();
  EXPECT_EQ(a->loaded().st.Picked, ticked);
}

// The second press of a double-click must not act on the screen that the
// first one brought up, nor on a screen that replaced the one it was aimed at.
TEST(App, PressesActOnlyOnASettledScreen) {
  using std::chrono::milliseconds;
  // A built port with a target to choose and its game on disk: the ready
  // screen's Rebuild leads to the start screen, whose "Choose what to build"
  // leads to the choose screen.
  TempDir game;
  writeFile(game / "game.dat", "data");
  Port p;
  p.m.Game.Files = {"game.dat"};
  p.m.Choices = {{"a", "Alpha", ""}};
  p.st.Game = game.path();
  p.launchers = {"/x/run.sh"};
  const std::pair<int, int> rebuild{739, 325}, choose{749, 505};
  struct Case {
    milliseconds after;  // from the new screen's first frame to the press
    bool acts;
  };
  for (const Case& c : {Case{milliseconds(0), false}, Case{milliseconds(150), false},
                        Case{settle - milliseconds(1), false}, Case{settle, true}, Case{milliseconds(2000), true}}) {
    SCOPED_TRACE(c.after.count());
    auto a = bareApp();
    Headless h(*a);
    auto t = std::chrono::steady_clock::now();
    a->useClock([&] { return t; });
    a->stage(screenDone, p, false, {});
    // The first screen answers at once: no press of ours brought it up.
    h.draw();
    press(h, rebuild.first, rebuild.second);
    h.draw();
    ASSERT_EQ(a->screen(), screenStart);
    h.draw();
    t += c.after;
    press(h, choose.first, choose.second);
    h.draw();
    EXPECT_EQ(a->screen(), c.acts ? screenChoose : screenStart);
    if (c.acts) continue;
    // More draws of the same screen do not restart its settling.
    h.draw();
    t += settle;
    press(h, choose.first, choose.second);
    h.draw();
    EXPECT_EQ(a->screen(), screenChoose);
  }

  // A queued follow-up that changes the screen before the press is sampled:
  // the press was aimed at a screen that is gone, so nothing acts (the ready
  // screen's Rebuild stands where it lands).
  auto a = bareApp();
  Headless h(*a);
  auto t = std::chrono::steady_clock::now();
  a->useClock([&] { return t; });
  a->stage(screenStart, p, false, {});
  h.draw();
  std::vector<std::string> ran;
  a->ui([&] {
    a->stage(screenDone, p, false, {});
    ran.push_back("queued");
  });
  press(h, rebuild.first, rebuild.second);
  h.draw();
  EXPECT_THAT(ran, ElementsAre("queued"));
  EXPECT_EQ(a->screen(), screenDone);
}

TEST(App, ClosingDropsQueuedFunctionsAndKillsTheSetup) {
  loopbackHome lh;
  writeFile(lh.home / "game/game.dat", "data");
  // A setup that never ends by itself: only a kill stops it.
  const std::string commit = buildinfo::commit;
  lh.srv.file("/corvalent/port/archive/" + commit + ".zip",
              makeZip({fileItem("port-" + commit + "/setup.sh", "echo ready\nwhile :; do sleep 0.05; done\n", 0755)}));
  state st;
  st.Root = lh.home / "kestrune";
  st.Game = lh.home / "game";
  saveState(loopbackPort(), st);
  struct Case {
    const char* name;
    bool closing, quitting, withSetup;
  };
  for (const Case& c : {Case{"close, no setup", true, false, false}, Case{"close while setup runs", true, false, true},
                        Case{"quitting while setup runs", false, true, true}}) {
    SCOPED_TRACE(c.name);
    auto a = bareApp();
    a->load(loopbackPort());
    Headless h(*a);
    if (c.withSetup) {
      a->build();
      // Its output has been read: the launcher holds the running setup.
      auto saidReady = [&] {
        for (const std::string& l : a->buildNow().lines)
          if (l == "ready") return true;
        return false;
      };
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!saidReady() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(saidReady()) << "the setup did not start";
    }
    bool ran = false;
    a->ui([&] { ran = true; });
    h.in.closing = c.closing;
    if (c.quitting) a->quit();
    EXPECT_EQ(h.update(), loop::end);
    EXPECT_FALSE(ran);
    if (c.withSetup) {
      // The setup never ends by itself: the build ends only once it is killed.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (a->building() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(a->building()) << "the setup was not killed";
    }
    EXPECT_EQ(a->workOf().frame, 1);
  }
}

TEST(App, QueuedFunctionsRunInOrderAndTheirOwnQueueingWaits) {
  auto a = bareApp();
  Headless h(*a);
  std::vector<int> order;
  a->ui([&] {
    order.push_back(1);
    a->ui([&] { order.push_back(3); });
  });
  a->ui([&] { order.push_back(2); });
  EXPECT_EQ(h.update(), loop::run);
  EXPECT_THAT(order, ElementsAre(1, 2));
  h.update();
  EXPECT_THAT(order, ElementsAre(1, 2, 3));
  EXPECT_EQ(a->workOf().frame, 2);
}

TEST(App, WheelScrollsOnlyThePicker) {
  auto games = loadCatalog();
  ASSERT_TRUE(games.ok());
  for (int scr : {screenPick, screenStart}) {
    auto a = bareApp();
    a->useCatalog(*games);
    if (scr != screenPick) a->stage(scr, Port{}, false, {});
    ASSERT_EQ(a->screen(), scr);
    Headless h(*a);
    // Down by a few lines first, so that the turn below has room either way.
    h.in.wheel = -1.5;
    if (scr == screenPick) h.tick();
    const double before = a->picks().scroll;
    h.in.wheel = -1.5;  // turned down, with the cursor off the window (a stick's)
    h.tick();
    EXPECT_EQ(a->picks().scroll, scr == screenPick ? before + 57 : before);
    h.tick();  // the movement is spent
    EXPECT_EQ(a->picks().scroll, scr == screenPick ? before + 57 : before);
  }
}

TEST(App, LayoutScale) {
  struct Case {
    double monitor;
    std::optional<std::string> env;
    int w, h;
    std::pair<int, int> room{0, 0};
  };
  const Case cases[] = {
      {1, std::nullopt, 900, 580},
      {2, std::nullopt, 1800, 1160},
      {1.25, std::nullopt, 1125, 725},
      {1, "1.5", 1350, 870},
      {2, "1", 900, 580},
      {1.5, "abc", 1350, 870},
      {1.5, "0", 1350, 870},
      {1, "-2", 900, 580},
      {1, "1.5x", 900, 580},
      // The display's room lowers the scale until the window fits: a handheld
      // of 1280 x 800 with its panel, a full HD screen, a small one.
      {2, std::nullopt, 1241, 800, {1280, 800}},
      {1, std::nullopt, 900, 580, {1280, 800}},
      {2, "2", 1159, 747, {1280, 747}},
      {1.5, std::nullopt, 1350, 870, {1920, 1040}},
      {2, std::nullopt, 1613, 1040, {1920, 1040}},
      {1, std::nullopt, 800, 515, {800, 600}},
      {2, std::nullopt, 800, 515, {800, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("unset") + " over " + std::to_string(c.monitor) + " in " +
                 std::to_string(c.room.first) + " x " + std::to_string(c.room.second));
    EnvVar scale("KESTRUNE_SCALE", c.env);
    auto a = bareApp();
    ScriptInput in;
    in.scale = c.monitor;
    in.room = c.room;
    a->listen(&in);
    EXPECT_EQ(a->Layout(900, 580), std::make_pair(c.w, c.h));
    a->listen(nullptr);
  }
}

TEST(App, CapturesAreSavedOnTheFirstDrawAfterUpdateSeven) {
  TempDir tmp;
  EnvVar tmpdir("TMPDIR", tmp.path());
  auto a = bareApp();
  Capture capture(*a, tmp / "shots");
  Headless h(*a);
  std::vector<int64_t> due;
  for (int i = 0; i < 16; i++) {
    ASSERT_TRUE(capture.stage());
    h.update();
    h.draw();
    int64_t had = capture.saved();
    capture.save(*h.canvas);
    if (capture.saved() > had) due.push_back(a->workOf().frame);
    // A second draw before the next update saves nothing.
    h.draw();
    capture.save(*h.canvas);
  }
  EXPECT_THAT(due, ElementsAre(7, 15));
  EXPECT_EQ(capture.saved(), 2);
}

// A canvas whose every drawing call fails.
struct throwingCanvas final : Canvas {
  int width() const override { return 900; }
  int height() const override { return 580; }
  void FillRect(float, float, float, float, colour) override { boom(); }
  void FillCircle(float, float, float, colour) override { boom(); }
  void StrokeLine(float, float, float, float, float, colour) override { boom(); }
  void Text(Face&, std::string_view, float, float, colour) override { boom(); }
  std::unique_ptr<Canvas> Sub(int, int, int, int) override {
    boom();
    return nullptr;
  }
  std::vector<uint8_t> Pixels() override { return {}; }
  [[noreturn]] static void boom() { throw std::runtime_error("boom in a frame"); }
};

// A failure in the frame loop's work (a posted answer in an update, the
// drawing and the buttons' answers in a draw) ends the program through the
// fatal path with one plain message.
TEST(AppDeathTest, FailureInTheFrameLoopIsFatal) {
  TempDir tmp;
  EnvVar cfg("XDG_CONFIG_HOME", tmp.path());
  EnvVar display("DISPLAY", std::nullopt);
  EnvVar wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_EXIT(
      {
        auto a = bareApp();
        Headless h(*a);
        h.draw();
        a->ui([] { throw std::runtime_error("boom in a posted answer"); });
        h.update();
      },
      ::testing::ExitedWithCode(1), "The installer stopped: boom in a posted answer");
  EXPECT_EXIT(
      {
        auto a = bareApp();
        Headless h(*a);
        h.update();
        throwingCanvas c;
        a->Draw(c);
      },
      ::testing::ExitedWithCode(1), "The installer stopped: boom in a frame");
}

TEST(App, TheWindowIsToldWhenThePictureMayHaveChanged) {
  auto a = bareApp();
  Headless h(*a);
  handClock c;
  c.drive(*a);
  Port ready;
  ready.launchers = {"/x/run.sh"};
  a->stage(screenDone, ready, false, {});
  h.update();
  EXPECT_TRUE(a->changed()) << "a screen not drawn yet";
  h.draw();
  c.pass(settle);
  h.update();
  EXPECT_FALSE(a->changed()) << "nothing happened since the last frame";

  a->ui([&] { a->say("posted"); });
  h.update();
  EXPECT_TRUE(a->changed()) << "a posted result";
  h.draw();
  h.update();
  EXPECT_FALSE(a->changed());

  // "Rebuild": the frame that answers the press is stale once drawn, and the
  // next update brings up another screen.
  h.click(739, 325);
  EXPECT_TRUE(a->changed()) << "an answered press";
  EXPECT_EQ(a->screen(), screenStart);
  h.update();
  EXPECT_TRUE(a->changed()) << "another screen";
  h.draw();
  h.update();
  EXPECT_FALSE(a->changed());

  // The work screen's bar and clock move by themselves.
  a->stage(screenWork, ready, false, {});
  for (int i = 0; i < 3; i++) {
    h.update();
    EXPECT_TRUE(a->changed()) << i;
    h.draw();
  }

  // The start screen looks for the game on disk once a second, and asks for
  // a frame only when what it finds changes.
  TempDir game;
  Port looking;
  looking.m.Game.Files = {"game.dat"};
  looking.st.Game = game.path();
  a->stage(screenStart, looking, false, {});
  h.update();
  h.draw();
  c.pass(std::chrono::seconds(1));
  h.update();
  EXPECT_FALSE(a->changed()) << "still not there";
  writeFile(game / "game.dat", "x");
  h.update();
  EXPECT_FALSE(a->changed()) << "not looked again yet";
  c.pass(std::chrono::seconds(1));
  h.update();
  EXPECT_TRUE(a->changed()) << "the game appeared";
  h.draw();
  c.pass(std::chrono::seconds(1));
  h.update();
  EXPECT_FALSE(a->changed()) << "still there";
}

namespace {

// A script whose device used last the test sets.
class lastInput : public ScriptInput {
public:
  device Last() const override { return last; }
  device last = device::mouse;
};

}  // namespace

TEST(App, TheControllersHintShowsOnlyWhileTheControllerWasUsedLast) {
  auto a = bareApp();
  Headless h(*a);
  lastInput in;
  a->listen(&in);
  for (device d : {device::mouse, device::pad, device::keys, device::pad, device::mouse}) {
    SCOPED_TRACE(static_cast<int>(d));
    in.last = d;
    h.tick();
    const drawn* hint = h.rec->find("text", padHint);
    ASSERT_EQ(hint != nullptr, d == device::pad);
    if (!hint) continue;
    EXPECT_EQ(hint->c, dim);
    EXPECT_EQ(hint->size, 12);
    EXPECT_NEAR(hint->x + textWidth(padHint, 12, kindRegular), 864, 1e-9);
  }
}

// Drawn on every screen with everything the header and the foot can show,
// the hint changes only pixels that were plain header band, above the
// version's line: it covers no text, button or message.
namespace {

// An App on screen scr with everything that screen can show: choices, a
// build's output, play buttons, a catalog with a built title.
std::unique_ptr<App> fullScreen(int scr) {
  auto a = bareApp();
  a->useCatalog({{"corvalent/one", "Ember Knights", "PC"}, {"corvalent/two", "Vale Garden", "N64"}});
  Port p;
  p.m.Repo = "owner/port";
  p.m.Title = "Skyreach Tactics";
  p.accent = rgb(0x2F7FD0);
  for (int i = 0; i < 15; i++) p.m.Choices.push_back({"c" + std::to_string(i), "Choice", "A note"});
  p.launchers = {"/games/Play Skyreach Tactics.sh", "/games/Editor.sh", "/games/Three.sh", "/games/Four.sh"};
  buildView v;
  v.lines = std::deque<std::string>(40, std::string(90, 'o'));
  v.steps = 11;
  v.step = 4;
  v.reason = "The setup ended with exit code 2.";
  v.logPath = "/tmp/build.log";
  // The details open, and the build's picture.
  a->stage(scr, std::move(p), true, v);
  // The header's offer of a newer launcher.
  if (!offerRelease(*a, "v9.9.9")) throw std::runtime_error("the release check did not answer");
  return a;
}

}  // namespace

TEST(App, TheControllersHintCoversNothing) {
  for (double scale : {1.0, 2.0}) {
    for (int scr : {screenStart, screenChoose, screenWork, screenDone, screenFail, screenPick}) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << ", screen " << scr);
      auto a = fullScreen(scr);
      a->say(std::string(200, 'x'));
      Headless h(*a, scale);
      // Keys on both sides: the focus ring shows in all three frames, the hint only with the controller.
      h.in.last = device::keys;
      h.tick();
      h.draw();
      auto before = h.canvas->Pixels();
      h.in.last = device::pad;
      h.tick();
      h.draw();
      ASSERT_NE(h.rec->find("text", padHint), nullptr);
      auto with = h.canvas->Pixels();
      h.in.last = device::keys;
      h.tick();
      h.draw();
      auto after = h.canvas->Pixels();

      // A pixel is the hint's when it differs from the frames on both sides:
      // a clock's text that turns over between two of them is not.
      int w = h.canvas->width(), ht = h.canvas->height();
      int left = w, top = ht, right = -1, bottom = -1;
      auto at = [&](const std::vector<uint8_t>& p, int x, int y) {
        size_t i = (static_cast<size_t>(y) * w + x) * 4;
        return colour{p[i], p[i + 1], p[i + 2], p[i + 3]};
      };
      for (int y = 0; y < ht; y++)
        for (int x = 0; x < w; x++)
          if (at(with, x, y) != at(before, x, y) && at(with, x, y) != at(after, x, y)) {
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
      ASSERT_GE(right, 0) << "the hint changed nothing";
      double k = a->scale();
      EXPECT_LT(bottom, 26 * k) << "below the top of the version's line";
      EXPECT_LE(right, 864 * k);
      EXPECT_GE(left, (864 - textWidth(padHint, 12, kindRegular) - 1) * k);
      for (int y = top; y <= bottom; y++)
        for (int x = left; x <= right; x++) ASSERT_EQ(at(before, x, y), band) << "at (" << x << ", " << y << ")";
    }
  }
}

// The message line stands on a line of its own: at any length and scale, on
// every screen, not one of its pixels falls inside a button or a focus stop.
TEST(App, TheMessageLineCoversNoButton) {
  for (double scale : {1.0, 2.0}) {
    for (int scr : {screenStart, screenChoose, screenWork, screenDone, screenFail, screenPick}) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << ", screen " << scr);
      auto a = fullScreen(scr);
      Headless h(*a, scale);
      h.tick();
      h.draw();
      auto before = h.canvas->Pixels();
      a->say(std::string(300, 'W') + " the end", tone::bad);
      h.draw();
      auto with = h.canvas->Pixels();
      // The buttons and the other pressed stops; not the output boxes, whose
      // lines move up when the message takes the last one.
      std::vector<rect> stops;
      for (const target& t : a->stops())
        if (!t.keeps) stops.push_back(t.r);
      for (const drawn& d : h.rec->ops())
        if (d.kind == "button")
          stops.push_back({static_cast<int64_t>(d.x), static_cast<int64_t>(d.y), static_cast<int64_t>(d.x + d.w),
                           static_cast<int64_t>(d.y + d.h)});
      const drawn* msg = nullptr;
      for (const drawn& d : h.rec->ops())
        if (d.kind == "text" && d.label.ends_with("the end")) msg = &d;
      ASSERT_NE(msg, nullptr);
      EXPECT_EQ(msg->c, bad);
      EXPECT_LE(textWidth(msg->label, 14, kindRegular), scr == screenPick ? 740 : 828);
      a->say("");
      h.draw();
      auto after = h.canvas->Pixels();

      int w = h.canvas->width(), ht = h.canvas->height(), changed = 0;
      auto at = [&](const std::vector<uint8_t>& p, int x, int y) {
        size_t i = (static_cast<size_t>(y) * w + x) * 4;
        return colour{p[i], p[i + 1], p[i + 2], p[i + 3]};
      };
      double k = a->scale();
      for (int y = 0; y < ht; y++)
        for (int x = 0; x < w; x++) {
          if (at(with, x, y) == at(before, x, y) || at(with, x, y) == at(after, x, y)) continue;
          changed++;
          auto lx = static_cast<int64_t>(x / k), ly = static_cast<int64_t>(y / k);
          for (const rect& r : stops)
            ASSERT_FALSE(r.contains(lx, ly)) << "message pixel (" << x << ", " << y << ") in the stop at (" << r.l
                                             << ", " << r.t << ")-(" << r.r << ", " << r.b << ")";
        }
      EXPECT_GT(changed, 0);
    }
  }
}

// A message belongs to the screen it was said on, and goes when the player
// starts something else.
TEST(App, AMessageGoesWithItsScreenOrTheNextAction) {
  auto a = fullScreen(screenDone);
  Headless h(*a);
  h.tick();
  a->say("Added to Steam: the game is in your library the next time Steam starts.", tone::good);
  h.draw();
  ASSERT_NE(h.rec->find("text", a->message()), nullptr);
  EXPECT_EQ(h.rec->find("text", a->message())->c, good);
  // Rebuild: the start screen shows without it.
  a->act(doneAction{doneKind::rebuild});
  ASSERT_EQ(a->screen(), screenStart);
  h.draw();
  EXPECT_EQ(a->message(), "");
  EXPECT_EQ(h.rec->find("text", "Added to Steam: the game is in your library the next time Steam starts."), nullptr);
  // A press on the screen starts something else: what was said before it goes,
  // and what the action says stays.
  handClock clock;
  clock.drive(*a);
  a->act(startAction::choose);
  settled(h, clock);
  a->say("That folder has no a.dll. Pick the one the game is installed in.", tone::bad);
  h.click(100, 200);
  EXPECT_EQ(a->message(), "");
  EXPECT_THAT(a->loaded().st.Picked, ElementsAre("c0"));
  a->say("A notice");
  settled(h, clock);
  h.keys({nav::back});
  EXPECT_EQ(a->screen(), screenStart);
  a->act(startAction::choose);
  settled(h, clock);
  a->cancel();
  h.draw();
  EXPECT_EQ(a->screen(), screenStart);
  EXPECT_EQ(a->message(), "Stopped. Build again to carry on: finished steps are kept.");
  EXPECT_EQ(h.rec->find("text", a->message())->c, warn);
}

// While a folder dialog is open the window shows that it waits, and only
// closing the dialog takes a press: Escape or B does it.
TEST(App, TheWindowWaitsForAnOpenDialog) {
  // The system's folder dialog: a stand-in that stays open until it is closed.
  TempDir bin;
  writeFile(bin / "zenity", "#!/bin/sh\nexec sleep 60\n", 0755);
  const char* path = std::getenv("PATH");
  EnvVar onPath("PATH", bin.path() + ":" + (path ? path : ""));
  auto a = fullScreen(screenStart);
  Headless h(*a);
  h.tick();
  // "Change…" of the build folder opens the dialog.
  a->chooseRoot();
  h.tick();
  EXPECT_NE(h.rec->find("text", "Waiting for the folder dialog"), nullptr);
  EXPECT_THAT(h.rec->widgets(), ElementsAre("button \"Close the dialog\" at (530, 316, 190 x 40)"));
  // A press where the start screen's "Change…" stands takes nothing.
  handClock clock;
  clock.drive(*a);
  settled(h, clock);
  h.click(674 + 85, 288 + 20);
  EXPECT_NE(h.rec->find("text", "Waiting for the folder dialog"), nullptr);
  EXPECT_EQ(a->screen(), screenStart);
  h.keys({nav::back});
  h.draw();
  EXPECT_EQ(h.rec->find("text", "Waiting for the folder dialog"), nullptr);
  EXPECT_NE(h.rec->find("button", "Change…"), nullptr);
}

// A long build that ends behind other windows asks for the player's
// attention; a short one, or one the player watches, does not.
TEST(App, ALongBuildThatEndsUnseenAsksForAttention) {
  EnvVar bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  loopbackHome lh;
  writeFile(lh.home / "game/game.dat", "data");
  // A setup that waits for the test's word, then leaves a launcher script.
  const std::string commit = buildinfo::commit;
  lh.srv.file("/corvalent/port/archive/" + commit + ".zip",
              makeZip({fileItem("port-" + commit + "/setup.sh",
                                "while [ ! -f go ]; do sleep 0.05; done\nprintf '#!/bin/sh\\n' > play.sh\n", 0755)}));
  const std::string go = lh.home / "kestrune/port/go";
  state st;
  st.Root = lh.home / "kestrune";
  st.Game = lh.home / "game";
  saveState(loopbackPort(), st);
  struct Case {
    std::chrono::seconds ran;
    bool focused;
    int flashes;
  };
  for (const Case& c : {Case{std::chrono::seconds(61), false, 1}, Case{std::chrono::seconds(59), false, 0},
                        Case{std::chrono::seconds(600), true, 0}}) {
    SCOPED_TRACE(c.ran.count());
    std::filesystem::remove(go);
    auto a = bareApp();
    handClock clock;
    clock.drive(*a);
    a->load(loopbackPort());
    Headless h(*a);
    h.in.focused = c.focused;
    a->build();
    ASSERT_EQ(a->screen(), screenWork);
    // The build runs this long on the frame loop's clock, then ends.
    clock.pass(c.ran);
    writeFile(go, "");
    ASSERT_TRUE(waitBuild(*a));
    EXPECT_EQ(a->screen(), screenDone);
    EXPECT_EQ(h.in.flashes, c.flashes);
  }
}
