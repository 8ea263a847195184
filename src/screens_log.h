// The build log screen: its record (the log on show, read a page at a time),
// what a frame of it shows and what its buttons and keys ask for.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "log_pages.h"
#include "ui.h"

namespace kestrune {

// The build log on show: the file read a page at a time, its path, the first
// line shown (-1: the end, following what is added), the screen to go back to,
// and when the file was last looked at for more.
struct LogScreen {
  std::unique_ptr<logPages> pages;
  std::string path;
  int64_t top = -1;
  int from = 0;
  std::chrono::steady_clock::time_point at{};
};

// The rows of lines the log's box shows: a message on show takes its last two.
int64_t logRows(bool saying);

// The first line shown of total lines in a box of rows, for a box scrolled to
// top (-1: the end).
int64_t logFirst(int64_t top, int64_t total, int64_t rows);

// What the log screen shows, made once per frame from its record.
struct logView {
  std::string path;
  // The message line is on show below the box.
  bool saying = false;
  // The lines the log has, the first one shown, and the lines from it ready
  // to draw (no more than the box's rows).
  int64_t total = 0, first = 0;
  std::vector<std::string> lines;
};

// What the player pressed on the log screen.
enum class logPress : uint8_t { none, back, open };

// What the player asked for on the log screen in one frame: where the box was
// scrolled to (-1: back at the end, following what is added), if it was, and
// the button pressed.
struct logAction {
  std::optional<int64_t> top;
  logPress press = logPress::none;
};

// Draws the log screen (the path, the box of lines with its place in the
// whole, Back and "Open it elsewhere") from v; gives what was asked for.
logAction drawLogScreen(Ui& kit, Canvas& dst, const logView& v);

}  // namespace kestrune
