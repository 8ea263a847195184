#include "steam.h"

#include "registry.h"

namespace kestrune {

// Steam records where it lives; the default folder covers an install whose
// values are gone.
std::vector<std::string> steamRoots() {
  return {regValue("HKCU\\Software\\Valve\\Steam\\SteamPath"),
          regValue("HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam\\InstallPath"), "C:\\Program Files (x86)\\Steam"};
}

}  // namespace kestrune
