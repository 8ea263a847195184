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

TEST(Wake, OnlyWhatMovesWithTimeWakesTheWindow) {
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* name;
    int scr;
    std::function<void(OpenApp&)> set;
    std::optional<ms> want;
  };
  const auto t = std::chrono::steady_clock::now();
  const Case cases[] = {
      {"ready screen", screenDone, [](OpenApp&) {}, std::nullopt},
      {"picker", screenPick, [](OpenApp&) {}, std::nullopt},
      {"choosing the game", screenChoose, [](OpenApp&) {}, std::nullopt},
      {"a typed search pausing", screenPick, [&](OpenApp& a) { a.picker.seek.type("va", t - 200ms); }, std::nullopt},
      {"a message on show", screenDone,
       [](OpenApp& a) {
         a.say("Shortcuts added", tone::good);
         a.dirty = false;
       },
       std::nullopt},
      {"a dialog open", screenChoose, [](OpenApp& a) { a.asking = true; }, std::nullopt},
      {"the build's screen", screenWork, [](OpenApp&) {}, ms(0)},
      {"a build running behind another screen", screenDone,
       [](OpenApp& a) {
         buildView v;
         v.running = true;
         a.run.show(v);
       },
       ms(0)},
      {"a frame owed", screenDone, [](OpenApp& a) { a.dirty = true; }, ms(0)},
      {"a screen not drawn yet", screenDone, [](OpenApp& a) { a.shownScr = screenStart; }, ms(0)},
      {"closing", screenDone, [](OpenApp& a) { a.quitting = true; }, ms(0)},
      {"the start screen, looked 300 ms ago", screenStart, [&](OpenApp& a) { a.lookedAt = t - 300ms; }, ms(700)},
      {"the fail screen, looked 2 s ago", screenFail, [&](OpenApp& a) { a.lookedAt = t - 2s; }, ms(0)},
      {"the log screen, read 400 ms ago", screenLog, [&](OpenApp& a) { a.logScr.at = t - 400ms; }, ms(600)},
      {"the folder browser", screenBrowse, [](OpenApp&) {}, std::nullopt},
      {"a check of the files", screenDone, [](OpenApp& a) { a.fileCheck.running = std::make_shared<checkProgress>(); },
       ms(0)},
  };
  TempDir home;
  EnvVar h{"HOME", home.path()}, cfg{"XDG_CONFIG_HOME", home / "config"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = bareApp();
    a->now = [&] { return t; };
    a->scr = a->shownScr = c.scr;
    a->lookedAt = t;
    a->dirty = false;
    c.set(*a);
    EXPECT_EQ(a->nextWake(), c.want);
  }
}
