// The check for a newer release of this launcher, from the single-game mode.
#pragma once

#include <functional>
#include <string>

#include "github.h"
#include "tasks.h"

namespace kestrune {

// Looks on tasks, in the background, for a release of repo newer than
// current; found gets it on the frame loop, and only when there is one.
void findNewRelease(Tasks& tasks, const std::string& repo, const std::string& current,
                    std::function<void(const offer&)> found);

}  // namespace kestrune
