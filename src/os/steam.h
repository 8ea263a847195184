// Where Steam keeps its own files on this system.
#pragma once

#include <string>
#include <vector>

namespace kestrune {

// The folders Steam may be installed in, in search order; an entry may be
// empty or name no folder.
std::vector<std::string> steamRoots();

// Whether Steam runs now for this user. Steam writes its list of non-Steam
// games when it exits, so that list is only changed while it does not.
bool steamRunning();

}  // namespace kestrune
