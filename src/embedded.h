// Data built into the program: the game's manifest, the catalog, the fonts, the icon.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace kestrune {

std::string_view catalogJSON();
std::string_view fontRegular();
std::string_view fontBold();
std::string_view fontMono();
// The program's icon, a 256 px PNG.
std::string_view iconPNG();

// The read-only file tree holding game/launcher.json.
Result<std::string> readGameFS(std::string_view name);

}  // namespace kestrune
