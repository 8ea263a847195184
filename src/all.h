// The all-games mode's picker: its own record (the catalog, the built marks,
// the tabs, the scroll and the typed search), the screen drawn from it, and
// the background work behind it: the built marks and a pick's release.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas.h"
#include "catalog.h"
#include "tasks.h"
#include "ui.h"

namespace kestrune {

struct Picker {
  // The catalog (none outside the all-games mode) and which of its games
  // have a build on disk, read in the background.
  std::optional<std::vector<entry>> games;
  std::vector<bool> isBuilt;
  // The platform tabs, and the catalog they were counted from.
  std::vector<std::string> tabs;
  std::pair<const entry*, size_t> tabsOf{};
  // The chosen tab ("": all games) and how far the grid is scrolled.
  std::string plat;
  double scroll = 0;
  // Counts the picks: only the latest pick's answer counts.
  int64_t picking = 0;
  // Counts the reads of the built marks: a read that started earlier may
  // finish later, and only the latest one's marks count.
  int64_t marking = 0;
  // The typed search for a title.
  seeker seek;
};

// Draws the picker from p at time now: the tabs, the grid of titles and
// its scroll bar. The keys, the wheel and typed letters move p's tab,
// scroll and focus; gives the game the player picked in this frame.
std::optional<entry> drawPicker(Ui& kit, Canvas& dst, Picker& p, std::chrono::steady_clock::time_point now);

// Reads on tasks, in the background, which of games have a build on disk;
// done gets the marks, one a game, on the frame loop once they are all in.
void readBuilt(Tasks& tasks, const std::vector<entry>& games, std::function<void(std::vector<bool>)> done);

// Fetches the latest release of the port repo on tasks, in the background;
// done gets it, or why it could not, on the frame loop.
void fetchRelease(Tasks& tasks, const std::string& repo, std::function<void(Result<portRelease>)> done);

// What the message line says when getting game failed with err: the hint,
// when err has one, else what went wrong.
std::string pickFailed(const std::string& game, const Error& err);

}  // namespace kestrune
