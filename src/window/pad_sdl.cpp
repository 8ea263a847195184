#include "pad_sdl.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

constexpr std::array<nav, 4> directions{nav::up, nav::down, nav::left, nav::right};

size_t slot(nav d) {
  return static_cast<size_t>(std::find(directions.begin(), directions.end(), d) - directions.begin());
}

std::optional<nav> dpadNav(uint8_t b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return nav::up;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return nav::down;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return nav::left;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return nav::right;
    default: return std::nullopt;
  }
}

// The buttons that act once per press; the rest do nothing but count as use.
std::optional<nav> buttonNav(uint8_t b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A: return nav::act;
    case SDL_CONTROLLER_BUTTON_B: return nav::back;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return nav::tabPrev;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return nav::tabNext;
    case SDL_CONTROLLER_BUTTON_START: return nav::primary;
    case SDL_CONTROLLER_BUTTON_Y: return nav::aux;
    case SDL_CONTROLLER_BUTTON_BACK: return nav::full;
    default: return std::nullopt;
  }
}

// -32768 would be a hair past a full tilt.
double fraction(Sint16 v) { return std::clamp(v / 32767.0, -1.0, 1.0); }

// The direction a stick at (x, y) holds, given the one it held: that one
// lasts while its own axis stays out of the dead zone; a new one needs a
// press along the stronger axis (SDL's y grows downwards).
std::optional<nav> stickNav(double x, double y, std::optional<nav> was) {
  if (was) {
    double along = *was == nav::left ? -x : *was == nav::right ? x : *was == nav::up ? -y : y;
    if (along >= Pad::dead) return was;
  }
  double ax = std::abs(x), ay = std::abs(y);
  if (std::max(ax, ay) < Pad::press) return std::nullopt;
  if (ax > ay) return x > 0 ? nav::right : nav::left;
  return y > 0 ? nav::down : nav::up;
}

}  // namespace

Pad::~Pad() {
  for (auto& [id, s] : pads_) SDL_GameControllerClose(s.gc);
}

void Pad::clear() {
  navs.clear();
  wheel = 0;
  used = false;
}

bool Pad::held(nav d) const {
  size_t i = slot(d);
  return std::any_of(pads_.begin(), pads_.end(),
                     [&](const auto& p) { return p.second.dpad[i] || p.second.stick == d; });
}

void Pad::change(nav d, bool was, time now) {
  bool is = held(d);
  if (!was && is) {
    navs.push_back(d);
    used = true;
    repeating_ = d;
    due_ = now + delay;
  } else if (was && !is && repeating_ == d) {
    repeating_.reset();
  }
}

void Pad::stickMoved(state& s, time now) {
  std::optional<nav> next = stickNav(s.lx, s.ly, s.stick);
  if (next == s.stick) return;
  std::optional<nav> old = s.stick;
  bool oldHeld = old && held(*old), nextHeld = next && held(*next);
  s.stick = next;
  if (old) change(*old, oldHeld, now);
  if (next) change(*next, nextHeld, now);
}

void Pad::releaseAll() {
  for (auto& [id, s] : pads_) {
    s.dpad = {};
    s.stick.reset();
    s.lx = s.ly = s.ry = 0;
  }
  repeating_.reset();
}

bool Pad::take(const SDL_Event& e, time now) {
  switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED: {
      // Here which is a device index; everywhere else an instance id.
      SDL_GameController* gc = SDL_GameControllerOpen(e.cdevice.which);
      if (!gc) return true;
      SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc));
      auto [it, fresh] = pads_.try_emplace(id);
      // SDL counts opens of one device: a second added event must not leave
      // it open once it is gone.
      if (fresh) {
        it->second.gc = gc;
      } else {
        SDL_GameControllerClose(gc);
      }
      return true;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
      auto it = pads_.find(e.cdevice.which);
      if (it == pads_.end()) return true;
      // What it held is let go: a controller pulled out mid-press must not
      // leave its direction repeating.
      std::array<bool, 4> was{};
      for (nav d : directions) was[slot(d)] = held(d);
      SDL_GameControllerClose(it->second.gc);
      pads_.erase(it);
      for (nav d : directions) change(d, was[slot(d)], now);
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      auto it = pads_.find(e.cbutton.which);
      if (it == pads_.end()) return true;
      bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
      if (down) used = true;
      if (auto d = dpadNav(e.cbutton.button)) {
        bool was = held(*d);
        it->second.dpad[slot(*d)] = down;
        change(*d, was, now);
      } else if (auto n = buttonNav(e.cbutton.button); n && down) {
        navs.push_back(*n);
      }
      return true;
    }
    case SDL_CONTROLLERAXISMOTION: {
      auto it = pads_.find(e.caxis.which);
      if (it == pads_.end()) return true;
      state& s = it->second;
      double v = fraction(e.caxis.value);
      if (std::abs(v) >= dead) used = true;
      switch (e.caxis.axis) {
        case SDL_CONTROLLER_AXIS_LEFTX:
          s.lx = v;
          stickMoved(s, now);
          break;
        case SDL_CONTROLLER_AXIS_LEFTY:
          s.ly = v;
          stickMoved(s, now);
          break;
        case SDL_CONTROLLER_AXIS_RIGHTY: s.ry = v; break;
        default: break;
      }
      return true;
    }
    case SDL_WINDOWEVENT:
      // Away from the window a release may never arrive; nothing stays held.
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) releaseAll();
      return false;
    default: return false;
  }
}

void Pad::step(time now) {
  if (repeating_ && now >= due_) {
    navs.push_back(*repeating_);
    used = true;
    due_ += period;
    // After a stall (a blocking action) one step, not a burst of the missed ones.
    if (due_ <= now) due_ = now + period;
  }
  for (const auto& [id, s] : pads_) {
    double a = std::abs(s.ry);
    if (a < dead) continue;
    double amount = (a - dead) / (1 - dead) * fullScroll;
    // Tilted away from the player (SDL's negative y) scrolls up, as the wheel does.
    wheel += s.ry < 0 ? amount : -amount;
  }
}

}  // namespace kestrune
