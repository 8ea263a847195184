// When the idle window must wake on its own: what changes with time alone.
#include <algorithm>
#include <chrono>
#include <optional>

#include "app.h"

namespace kestrune {

// Not here, as they change nothing on the screen until the next input: the
// typed search's pause (all.cpp), the settling of a new screen, a play
// button's double press. Posted answers (a build's end, a dialog, a pick, the
// release check) wake the window through Tasks.
std::optional<std::chrono::milliseconds> App::nextWake() const {
  using namespace std::chrono;
  // A frame owed, a screen to show, a run to end, captures due.
  if (dirty || quitting || scr != shownScr) return 0ms;
  // The work screen's bar, stripe and clock move every update, and a build
  // changes what the screens show as it goes.
  // A check of the files counts up as it goes.
  if (scr == screenWork || run.running() || fileCheck.running) return 0ms;
  // The start and fail screens look for the game on disk once a second, the
  // log screen for what was added to the log.
  if (scr == screenStart || scr == screenFail) return std::max(ceil<milliseconds>(lookedAt + seconds(1) - now()), 0ms);
  if (scr == screenLog) return std::max(ceil<milliseconds>(logScr.at + seconds(1) - now()), 0ms);
  return std::nullopt;
}

}  // namespace kestrune
