// The folders the player picks, the game's and the build's: the system's
// dialog, asked in the background while the window keeps drawing.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "error.h"
#include "tasks.h"

namespace kestrune {

// Asks the system's dialog for a folder on tasks, in the background: the
// dialog blocks its own thread only. Stopping stop, or shutting down, closes
// it. done gets, on the frame loop, the folder chosen (cleaned; "" when the
// dialog was cancelled) or why there is no dialog; nothing when shutting down.
void dialogFolder(Tasks& tasks, const std::string& caption, std::shared_ptr<std::stop_source> stop,
                  std::function<void(Result<std::string>)> done);

}  // namespace kestrune
