// When the idle window wakes on its own: only for what moves with time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app.h"
#include "recording.h"
#include "testutil.h"

using namespace kestrune;
using namespace std::chrono_literals;

// Each case gets a bare App whose clock reads the shared `at`, staged on its screen and ticked
// once at t minus ago; then the clock moves to t, the case runs its steps, and nextWake is asked.
TEST(Wake, OnlyWhatMovesWithTimeWakesTheWindow) {
  using ms = std::chrono::milliseconds;
  using clock = std::chrono::steady_clock;
  // Each case puts its screen on show, draws it at ago before t with
  // nothing owed, then does what it names; the window is asked at t.
  struct Case {
    const char* name;
    int scr;
    // How long before t the first frame was drawn: the start screen drawn 300 ms ago expects 700
    // ms, as 1000 − 300; the fail screen 2 s ago is overdue, so 0.
    ms ago;
    // Gets `at` by reference so a case can date its own steps earlier and set the clock back to t
    // before the question.
    std::function<void(App&, Headless&, clock::time_point&)> set;
    // nullopt means the window may sleep without limit; ms(0) means it must wake at once.
    std::optional<ms> want;
  };
  const auto t = clock::now();
  TempDir home;
  writeFile(home / "builds/logs/port-20260101-120000.log", "[1/2] Fetching\n");
  const std::string log = home / "builds/logs/port-20260101-120000.log";
  auto nothing = [](App&, Headless&, clock::time_point&) {};
  const Case cases[] = {
      {"ready screen", screenDone, 0ms, nothing, std::nullopt},
      {"picker", screenPick, 0ms, nothing, std::nullopt},
      {"choosing the game", screenChoose, 0ms, nothing, std::nullopt},
      {"a typed search pausing", screenPick, 0ms,
       [&](App&, Headless& h, clock::time_point& at) {
         // The letters are typed 200 ms before t, and the clock returns to t before the window is
         // asked.
         at = t - 200ms;
         h.keys({}, "va");
         at = t;
       },
       std::nullopt},
      {"a message on show", screenDone, 0ms,
       [](App& a, Headless& h, clock::time_point&) {
         a.say("Shortcuts added", tone::good);
         h.draw();
       },
       std::nullopt},
      // No dialog program on the path: the window waits for the dialog's
      // answer, which only the next update takes.
      {"a dialog open", screenChoose, 0ms,
       [](App& a, Headless& h, clock::time_point&) {
         a.chooseGame();
         h.draw();
       },
       std::nullopt},
      {"the build's screen", screenWork, 0ms, nothing, ms(0)},
      {"a build running behind another screen", screenDone, 0ms,
       [](App& a, Headless&, clock::time_point&) {
         buildView v;
         v.running = true;
         a.stage(screenDone, a.loaded(), false, v);
       },
       ms(0)},
      {"a frame owed", screenDone, 0ms, [](App& a, Headless&, clock::time_point&) { a.redraw(); }, ms(0)},
      {"a screen not drawn yet", screenDone, 0ms,
       [](App& a, Headless& h, clock::time_point&) {
         a.stage(screenStart, a.loaded(), false, {});
         h.draw();
         a.stage(screenDone, a.loaded(), false, {});
       },
       ms(0)},
      {"closing", screenDone, 0ms, [](App& a, Headless&, clock::time_point&) { a.quit(); }, ms(0)},
      {"the start screen, looked 300 ms ago", screenStart, 300ms, nothing, ms(700)},
      {"the fail screen, looked 2 s ago", screenFail, 2s, nothing, ms(0)},
      {"the log screen, read 400 ms ago", screenLog, 0ms,
       [&](App& a, Headless& h, clock::time_point& at) {
         // The log is read 400 ms before t, so 600 ms are left of the 1000 ms until the next wake.
         at = t - 400ms;
         a.showLog(log);
         h.tick();
         at = t;
       },
       ms(600)},
      {"the folder browser", screenBrowse, 0ms,
       [&](App& a, Headless& h, clock::time_point&) {
         a.browseFolder("Where to build it", home.path(), [](const std::string&) {});
         h.tick();
       },
       std::nullopt},
      {"a check of the files", screenDone, 0ms,
       [](App& a, Headless& h, clock::time_point&) {
         a.checkFiles();
         h.draw();
       },
       ms(0)},
  };
  // The environment is set only after the cases are built, before any App exists; PATH points
  // where no dialog program is found.
  EnvVar h{"HOME", home.path()}, cfg{"XDG_CONFIG_HOME", home / "config"}, path{"PATH", home / "nobin"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = bareApp();
    clock::time_point at = t - c.ago;
    a->useClock([&] { return at; });
    Headless hl(*a);
    a->stage(c.scr, a->loaded(), false, {});
    hl.tick();
    // The clock is at t before the case's steps, so steps that leave `at` alone happen at t.
    at = t;
    c.set(*a, hl, at);
    ASSERT_EQ(a->screen(), c.scr);
    // A frame still owed would wake the window by itself, so a case expecting no wake must not
    // leave one.
    ASSERT_FALSE(a->changed() && c.want == std::nullopt) << "a frame is still owed";
    EXPECT_EQ(a->nextWake(), c.want);
  }
}
