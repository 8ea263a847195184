// What the buttons do outside the window: the system's folder dialog, starting
// a launcher script and opening a path or address (the system's leaves,
// shell.h), and the desktop entries of the shortcuts.
#pragma once

#include <string>
#include <string_view>

#include "shell.h"

namespace kestrune {

// The Exec value of a desktop entry that runs the script at path.
std::string desktopExec(std::string_view path);

// A desktop entry's string value: line breaks, tabs and backslashes escaped,
// so the value cannot start a key of its own.
std::string entryValue(std::string_view s);

}  // namespace kestrune
