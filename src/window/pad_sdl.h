// Game controllers as navigation: SDL's controller events become the navs the
// keys give, and the right stick becomes wheel movement. Time comes in as a
// parameter, so held directions repeat by the caller's clock.
#pragma once

#include <SDL.h>

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "canvas.h"

namespace kestrune {

class Pad {
public:
  using time = std::chrono::steady_clock::time_point;

  // A held direction moves again after delay, then once every period.
  static constexpr std::chrono::milliseconds delay{400};
  static constexpr std::chrono::milliseconds period{100};
  // Stick deflections, as fractions of a full tilt. The left stick holds a
  // direction from press on and lets go below dead: a stick resting near the
  // edge of the dead zone does not flicker. Below dead a stick is at rest.
  static constexpr double dead = 0.25;
  static constexpr double press = 0.5;
  // Wheel movement per update of the right stick at full tilt: about ten
  // units of the picker's list at its 38 units a notch.
  static constexpr double fullScroll = 0.25;

  Pad() = default;
  ~Pad();
  Pad(const Pad&) = delete;
  Pad& operator=(const Pad&) = delete;

  // Takes one event at time now: opens and closes controllers, and turns
  // their buttons and sticks into navs. False for any other event.
  bool take(const SDL_Event& e, time now);
  // Once per update, events or none: the held direction's repeats due by now
  // and the right stick's scroll.
  void step(time now);

  // What the controllers asked since the last clear.
  std::vector<nav> navs;
  double wheel = 0;
  // A controller was touched (a button, or a stick out of its dead zone).
  bool used = false;
  void clear();

  // The controllers open now.
  size_t count() const { return pads_.size(); }

private:
  struct state {
    SDL_GameController* gc = nullptr;
    std::array<bool, 4> dpad{};  // up, down, left, right
    std::optional<nav> stick;    // the direction the left stick holds
    double lx = 0, ly = 0, ry = 0;
  };

  bool held(nav d) const;
  // Direction d was let go or taken by a source; starts or stops its repeats.
  void change(nav d, bool was, time now);
  void stickMoved(state& s, time now);
  void releaseAll();

  std::map<SDL_JoystickID, state> pads_;
  // Only the direction pressed last repeats, as a keyboard's keys do.
  std::optional<nav> repeating_;
  time due_{};
};

}  // namespace kestrune
