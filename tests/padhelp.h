// A virtual game controller for the tests: SDL's own, with every button and
// axis the game-controller layout names.
#pragma once

#include <SDL.h>

namespace kestrune::testing {

// Attaches one; its device index, or -1 with SDL's error set.
inline int attachPad() {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.name = "kestrune test pad";
  return SDL_JoystickAttachVirtualEx(&d);
}

}  // namespace kestrune::testing
