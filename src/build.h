// A port's build as the screens start it: the job and its log's head, and the
// word to the desktop that it has ended.
#pragma once

#include <memory>
#include <string>

#include "build_run.h"
#include "port.h"
#include "tasks.h"

namespace kestrune {

// The job that builds port: where, from which sources, with which setup
// command, and the launcher scripts it leaves to play.
std::shared_ptr<job> buildJob(const Port& port);

// The head of the build log of j, port's build: what is built, for which
// system, from which game and where.
std::string buildHeader(const Port& port, const job& j);

// Tells the desktop, on tasks in the background, that port's build is ready
// (ok) or stopped for why; a desktop that cannot be told only goes to the
// launcher's log.
void tellDesktop(Tasks& tasks, const Port& port, bool ok, const std::string& why);

}  // namespace kestrune
