#include "alert.h"

#include <SDL.h>
#include <unistd.h>

namespace kestrune {

void alert(const std::string& text) {
  std::string line = text + "\n";
  // stderr always gets the text: with no display there is no box to show.
  ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "kestrune installer", text.c_str(), nullptr);
}

}  // namespace kestrune
