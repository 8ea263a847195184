#include "alert.h"

#include <SDL.h>

#include <cstdlib>

namespace kestrune {

void alert(const std::string& text) {
  // Without a display SDL would only add its own complaints to stderr.
  if (!hasDisplay()) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "kestrune installer", text.c_str(), nullptr);
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

}  // namespace kestrune
