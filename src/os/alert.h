// A modal error box, and whether there is a desktop to show one (or a window) on.
#pragma once

#include <string>

namespace kestrune {

// Shows text in a box when there is a display; the caller has written it to
// stderr already.
void alert(const std::string& text);

// Where X11 and Wayland are the way, a DISPLAY or a WAYLAND_DISPLAY; always on
// Windows.
bool hasDisplay();

}  // namespace kestrune
