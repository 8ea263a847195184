#include "steam.h"

#include <cstdlib>

#include "paths.h"

namespace kestrune {

// The native install, the links its installer makes, then Flatpak and Snap.
std::vector<std::string> steamRoots() {
  std::string h = homeDir();
  if (h.empty()) return {};
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string data = xdg && xdg[0] == '/' ? std::string(xdg) : join(h, ".local/share");
  return {join(data, "Steam"),
          join(h, ".steam/steam"),
          join(h, ".steam/root"),
          join(h, ".steam/debian-installation"),
          join(h, ".var/app/com.valvesoftware.Steam/.local/share/Steam"),
          join(h, ".var/app/com.valvesoftware.Steam/data/Steam"),
          join(h, "snap/steam/common/.local/share/Steam")};
}

}  // namespace kestrune
