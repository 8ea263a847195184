// The real window: SDL2 runs the frame loop and feeds App its Input.
#pragma once

#include "app.h"
#include "error.h"

namespace kestrune {

struct windowSpec {
  int w = 900;  // device-independent pixels
  int h = 580;
  int tps = 30;  // updates per second, whatever the display's refresh rate
};

// Opens the window (not resizable; closing is handed to Update) and runs
// Update and Draw until Update ends the run. App::title names the window.
Status runWindow(App& a, const windowSpec& spec);

}  // namespace kestrune
