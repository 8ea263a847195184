#include "steam.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "paths.h"
#include "text.h"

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

// Steam keeps its process id in ~/.steam/steam.pid while it runs; a file left
// by a crash names a process that is gone. A number no process id can be
// (4294967297 would wrap to 1, init) names none either.
bool steamRunning() {
  std::string h = homeDir();
  if (h.empty()) return false;
  std::string text(trimSpace(readAll(join(h, ".steam/steam.pid"), 64)));
  // Ten digits hold every pid_t; more are no process id, and would not fit a number.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  long long pid = std::stoll(text);
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace kestrune
