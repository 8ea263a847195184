// The system's side of what the buttons do outside the window: its folder
// dialog, its "open" action on a path or address, and starting a launcher
// script. Standard headers only, so the Windows leaves can include it.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "error.h"

namespace kestrune {

// Shows the system's folder dialog and waits for it. The chosen folder as the
// dialog gave it; empty when the player cancelled or the dialog failed. An
// error only when this system has no dialog at all; its text is for the player.
// Stopping stop closes the dialog, as cancelling it does.
Result<std::string> askFolder(const std::string& title, std::stop_token stop = {});

// The system's "open" action on path, with dir as working folder when not empty.
Status shellOpen(const std::string& path, const std::string& dir);

// Starts a launcher script with /bin/sh, detached from the window, and gives
// the wait for its end, to be run in a background task so no zombie is left.
// The wait gives up when its token stops; the game plays on. Not on Windows,
// where the shell starts scripts.
Result<std::function<void(std::stop_token)>> startScript(const std::string& path);

}  // namespace kestrune
