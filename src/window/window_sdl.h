// The real window: SDL2 runs the frame loop and feeds App its Input.
#pragma once

#include <SDL_main.h>  // on Windows, SDL's WinMain gives main its arguments in UTF-8

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "error.h"

namespace kestrune {

// The frame loop's clock and its two ways of waiting. Left empty they are the
// steady clock, a sleep and waitEvent; a test gives its own (setLoopClock) to
// count the waits and let the time pass at once.
struct loopClock {
  using time = std::chrono::steady_clock::time_point;
  std::function<time()> now;
  // The pause between two updates: returns at t.
  std::function<void(time t)> sleepUntil;
  // Returns true once an event is queued, false at until (none: no limit).
  std::function<bool(std::optional<time> until)> wait;
};

struct windowSpec {
  int w = 900;  // device-independent pixels
  int h = 580;
  int tps = 30;       // updates per second at most, whatever the display's refresh rate
  bool full = false;  // start filling the display
};

// Opens the window (not resizable; closing is handed to Update) and runs
// Update and Draw until Update ends the run. App::title names the window;
// its class is kestrune-launcher and its icon the built-in one. Between
// updates it sleeps until an event comes, a posted task wakes it, or
// App::nextWake is due; input and drawn frames keep it going at tps. F11 and
// the controller's Back button switch between the window and fullscreen,
// where App lays the screens out for the display (App::Fill).
Status runWindow(App& a, const windowSpec& want);

// The clock and waits of the frame loops that start from now on; a test sets
// its own and puts the empty one back.
void setLoopClock(loopClock c);

// The loop's own wait: SDL's for the window's events, which a Tasks::post
// from any thread ends too. With a joystick plugged in SDL would look at it
// every millisecond, so then it sleeps until `until` and looks once.
bool waitEvent(std::optional<loopClock::time> until);

// runWindow's error when there is no display: what to do instead.
extern const char* const noDisplay;

// A title as the X11 STRING type holds it, in Latin-1: a character beyond
// that becomes its plain form ("—" a hyphen, "…" three dots) or "?".
std::string latin1(std::string_view utf8);

}  // namespace kestrune
