// The saved state of one port: where builds go, where the game is, what was
// last built, and the ticked build targets.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"
#include "file.h"
#include "json.h"

namespace kestrune {

struct state {
  std::string Root;
  std::string Game;
  std::string Built;
  std::vector<std::string> Picked;
  bool operator==(const state&) const = default;
};

// The state file's keys in file order, each bound to its field: reading,
// writing and the bounds on what comes in all go by this table.
struct stateKey {
  const char* name;
  std::variant<std::string state::*, std::vector<std::string> state::*> field;
};
inline constexpr stateKey stateKeys[] = {
    {"root", &state::Root},
    {"game", &state::Game},
    {"built", &state::Built},
    {"picked", &state::Picked},
};

// A state file is a few hundred bytes; a file much bigger is not one of ours.
inline constexpr size_t stateMost = size_t{1} << 20;
// A text longer than any path a system takes counts as absent.
inline constexpr size_t textMost = 4096;

// The state file's keys, bound to st's fields.
std::vector<Field> stateFields(state& st);
// The bytes of a state file; empty when it is missing, no regular file (a
// FIFO, a folder, a link) or bigger than stateMost.
std::string readState(const std::string& path);
// Decodes a state file over the values already in st; a file that is not JSON
// changes nothing, a key of the wrong type keeps its value, and so does a
// text longer than textMost (such a Picked entry is dropped).
void decodeState(std::string_view bytes, state& st);
// Removes what saves of path that were killed mid-way left beside it.
void removeStaleSaves(const std::string& path);
// The same for any file saved with writeFileAtomic: ours tells whether a
// leftover's content is of the kind saved at path.
void removeStaleSavesOf(const std::string& path, const std::function<bool(const std::string&)>& ours);

// The first words of every build log: "kestrune installer: " + the port's
// repository + " at " + the revision, and so on.
inline constexpr std::string_view buildLogOpening = "kestrune installer: ";
// Removes the oldest of port name's build logs in dir so that keep remain. A
// log counts only when a build can be shown to have made it: a regular file
// of the logs' name form (name, "-", the start time, an optional counter,
// ".log") whose first line names this port as a build log's does. A file of
// the player's that only has the form stays; so does current, the log in use.
void pruneBuildLogs(const std::string& dir, const std::string& name, const std::string& current, size_t keep);
// The newest build log of the port named name in dir that the launcher wrote;
// empty when there is none.
std::string newestBuildLog(const std::string& dir, const std::string& name);
// The file's bytes: keys in order, two-space indent, no final line feed.
std::string encodeState(const state& st);

// The folder of the state files and the launcher log.
std::string stateDir();

}  // namespace kestrune
