// What the buttons do outside the window: start a launcher, make desktop and
// Steam shortcuts, open a folder, file or address.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tasks.h"
#include "tone.h"

namespace kestrune {

// Starts the launcher script at path: on Windows through the system's opener
// on tasks, in the background, elsewhere as a child that a task on tasks
// waits for. Gives why it could not start when that is known at once; failed
// hears, from the task's thread, of a failure found later.
std::optional<std::string> startGame(Tasks& tasks, const std::string& path, report failed);

// Makes a shortcut to each of launchers, the scripts of the port named name:
// on Windows on the desktop, elsewhere in the applications menu and on the
// desktop. said hears, before this returns, how that went.
void makeShortcuts(const std::string& name, const std::vector<std::string>& launchers, const report& said);

// Adds launchers to every Steam user's non-Steam games, named after title, on
// tasks in the background; said hears, from the task's thread, how that went.
void addSteamShortcuts(Tasks& tasks, const std::string& title, const std::vector<std::string>& launchers, report said);

// Opens a file, folder or web address with the system's handler on tasks, in
// the background; failed hears, from the task's thread, of a failure, which
// names what to open.
void openLater(Tasks& tasks, const std::string& path, report failed);

}  // namespace kestrune
