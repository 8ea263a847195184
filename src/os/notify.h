// Tells the player outside the window that something they wait for has
// happened: a desktop notification where the desktop shows them.
#pragma once

#include <string>

#include "error.h"

namespace kestrune {

// Shows a notification with a summary and a body. On Linux it goes to the
// freedesktop notification service on the session bus; where no bus, no
// service or no D-Bus library is there, it says why and nothing shows. It
// waits a few seconds at most for the service: run it in a background task.
// On Windows the window's taskbar button flashes instead, and this does nothing.
Status notifyDesktop(const std::string& summary, const std::string& body);

}  // namespace kestrune
