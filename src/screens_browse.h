// The launcher's own folder browser's screen: what a frame of it shows, made
// from the Browser, and what the player asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "browser.h"
#include "canvas.h"
#include "ui.h"

namespace kestrune {

// Where the folder list stands: the row of its cursor, the first row shown,
// and the letters typed to find a folder.
struct browseList {
  size_t sel = 0;
  size_t top = 0;
  seeker seek;
};

// What the folder browser shows, made once per frame from its Browser.
struct browseView {
  // What is being chosen, the folder shown, its subfolders, and why they
  // could not be listed (empty when they could).
  std::string caption, dir;
  std::vector<std::string> names;
  std::string error;
  std::vector<place> places;
  // The folder has one above it.
  bool canUp = false;
  // The list as the last frame left it, and the frame's time for its search.
  browseList list;
  std::chrono::steady_clock::time_point now{};
};

// What the player pressed: a place (path is its folder), the list's row under
// its cursor (enter), Up, Cancel, or "Use this folder".
enum class browseKind : uint8_t { none, place, enter, up, cancel, use };

// What the player asked for on the folder browser in one frame: the list as
// its keys, wheel and typed letters left it, and the press with its folder.
struct browseAction {
  browseKind kind = browseKind::none;
  std::string path;
  browseList list;
};

// Draws the folder browser (the places on the left, the shown folder's
// subfolders on the right, the choice at the foot) from v.
browseAction drawBrowseScreen(Ui& kit, Canvas& dst, const browseView& v);

}  // namespace kestrune
