// The saved state of one port: where builds go, where the game is, what was
// last built, and the ticked build targets.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "json.h"

namespace kestrune {

struct state {
  std::string Root;
  std::string Game;
  std::string Built;
  std::vector<std::string> Picked;
  bool operator==(const state&) const = default;
};

// The state file's keys, bound to st's fields.
std::vector<Field> stateFields(state& st);
// Decodes a state file over the values already in st; a file that is not JSON
// changes nothing, a key of the wrong type keeps its value.
void decodeState(std::string_view bytes, state& st);
// The file's bytes: keys in order, two-space indent, no final line feed.
std::string encodeState(const state& st);
// Writes the file through a temporary file and a rename, so it is whole or old.
Status writeFileAtomic(const std::string& path, const std::string& bytes, int mode = 0644);

// The folder of the state files and the launcher log.
std::string stateDir();
// The user's home folder, or "." when it cannot be determined.
std::string home();

}  // namespace kestrune
