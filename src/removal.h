// Removing a port's build: its folder under the build root, the desktop
// entries and Steam entries the launcher made for its scripts, and the
// state's record of it. Only what the launcher can show it made goes; the
// game folder and everything outside the build root stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "port.h"
#include "tree.h"

namespace kestrune {

// What removing the build would free: the build folder's files, measured
// without following a link. It reads the whole tree, so it belongs in a task.
treeTally measureBuild(const Port& port);

// The confirmation: "Remove the build of Skyreach Tactics (2.3 GB)? Your game
// folder is not touched."
std::string removeQuestion(const Port& port, uint64_t bytes);

// Why the build folder of port may not be removed, in a sentence for the
// player; nullopt when it may. It must lie strictly inside the build root and
// hold neither the home folder nor the launcher's settings, and the game
// folder must be neither in it nor around it, by the paths as written and as
// the links in them resolve.
std::optional<std::string> removalRefused(const Port& port);

// Whether path names one of the launcher scripts that the manifest's pattern
// play finds in the build folder dir: below dir, each part matched by the
// pattern's, with a launcher's extension. Only the text is looked at, so the
// scripts of a build already gone are still recognised.
bool launcherPath(const std::string& dir, const std::string& play, const std::string& path);

struct removal {
  // Nothing was touched; the reason is the one sentence in kept.
  bool refused = false;
  // What went, as parts of one sentence: "the build folder /x (2.3 GB)".
  std::vector<std::string> removed;
  // What stayed, each a sentence that gives the reason.
  std::vector<std::string> kept;

  // The message line: what went, then what stayed and why.
  std::string text() const;
  // Everything went.
  bool complete() const { return !refused && kept.empty(); }
};

// Removes the build of port while holding its build lock: the build folder,
// the entries in the applications menu and on the desktop whose text is the
// launcher's own for one of its scripts, and those scripts' entries in every
// Steam user's list (none while Steam runs). Once the build folder is gone,
// port.st.Built is cleared (the caller saves) and the launchers are found
// again. Works without a build folder too, for what a removal left behind.
removal removeBuild(Port& port);

}  // namespace kestrune
