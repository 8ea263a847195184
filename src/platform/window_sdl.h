// The real window: SDL2 runs the frame loop and feeds App its Input.
#pragma once

#include <SDL_main.h>  // on Windows, SDL's WinMain gives main its arguments in UTF-8

#include <string>
#include <string_view>

#include "app.h"
#include "error.h"

namespace kestrune {

struct windowSpec {
  int w = 900;  // device-independent pixels
  int h = 580;
  int tps = 30;       // updates per second, whatever the display's refresh rate
  bool full = false;  // start filling the display
};

// Opens the window (not resizable; closing is handed to Update) and runs
// Update and Draw until Update ends the run. App::title names the window;
// its class is kestrune-launcher and its icon the built-in one. F11 and the
// controller's Back button switch between the window and fullscreen, where
// App lays the screens out for the display (App::Fill).
Status runWindow(App& a, const windowSpec& spec);

// runWindow's error when there is no display: what to do instead.
extern const char* const noDisplay;

// A title as the X11 STRING type holds it, in Latin-1: a character beyond
// that becomes its plain form ("—" a hyphen, "…" three dots) or "?".
std::string latin1(std::string_view utf8);

}  // namespace kestrune
