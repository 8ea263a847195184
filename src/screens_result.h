// The screens that follow a build (its progress, the play buttons once it has
// succeeded, the reason and the output's tail when it has not): what they
// show, made once a frame, and what their buttons ask for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_run.h"
#include "canvas.h"
#include "manifest.h"
#include "ui.h"

namespace kestrune {

// What the work screen shows: a copy of the build (its output up to the box's
// end while the details show), whether they show, the box's end as a line
// number (-1: pinned to the output's end), whether the message line is on
// show, and the frame counter and the time the bar's highlight and the clock
// move by.
struct workView {
  buildView build;
  bool details = false;
  int64_t end = -1;
  bool saying = false;
  colour accent = defaultAccent;
  int64_t frame = 0;
  std::chrono::steady_clock::time_point now{};
};

// The work screen's buttons.
enum class workKind : uint8_t { none, details, cancel };

// What the player asked for on the work screen: a button, and where the
// output box ends from now on when that moved (scrolled, or kept within the
// output that is still held); -1 follows the output's end again.
struct workAction {
  workKind kind = workKind::none;
  std::optional<int64_t> end;
};

// Draws the work screen (the step, the bar, the elapsed time, the output box
// while the details show) from v; gives what was asked for in this frame.
workAction drawWorkScreen(Ui& kit, Canvas& dst, const workView& v);

// What the done screen shows: the build folder, the launcher scripts, the
// revision a build would fetch and the one on disk, and the files' check:
// running (how far it has come), or done with damage found (a repair offered).
struct doneView {
  std::string buildDir;
  std::vector<std::string> launchers;
  std::string commit, built;
  bool checking = false;
  uint64_t checked = 0, toCheck = 0;
  bool repair = false;
};

// The done screen's buttons.
enum class doneKind : uint8_t { none, play, desktop, openFolder, rebuild, steam, log, check, repair, remove };

// What the player asked for on the done screen; path is the launcher to play
// or the folder to open.
struct doneAction {
  doneKind kind = doneKind::none;
  std::string path;
};

// Draws the done screen (the play buttons and what can be done with the
// build) from v; gives the button pressed in this frame.
doneAction drawDoneScreen(Ui& kit, Canvas& dst, const doneView& v);

// What the fail screen shows: a copy of the build, its output's lines that say
// something left below the box (0: at the end), whether the message line is on
// show and whether the build before it can still be played.
struct failView {
  buildView build;
  int64_t below = 0;
  bool saying = false;
  bool canPlay = false;
};

// The fail screen's buttons.
enum class failKind : uint8_t { none, back, log, play, retry };

// What the player asked for on the fail screen: a button (path: the log to
// open), and the box's lines left below it from now on when it scrolled.
struct failAction {
  failKind kind = failKind::none;
  std::string path;
  std::optional<int64_t> below;
};

// Draws the fail screen (the reason, the output's tail, the way on) from v;
// gives what was asked for in this frame.
failAction drawFailScreen(Ui& kit, Canvas& dst, const failView& v);

// The play button's caption for a launcher file: "Play " and the file's name
// without its extension and a trailing "(kestrune)".
std::string playLabel(std::string_view path);

}  // namespace kestrune
