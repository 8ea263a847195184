// Steam's list of non-Steam games: userdata/<user>/config/shortcuts.vdf, a
// file of Steam's binary key-value format. Entries this launcher adds or
// updates; everything else in the file stays byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace kestrune {

// One node of the binary key-value format: a map of nodes, or a leaf whose
// value is kept as the bytes that followed its key, so that kinds this code
// does not read still go back unchanged.
struct kvNode {
  uint8_t type = 0;  // 0 map, 1 string, 2 int32, 7 uint64, ...
  std::string key;
  std::string raw;  // a leaf's value bytes, with a string's NUL
  std::vector<kvNode> kids;

  // A direct child by key, ASCII case ignored as Steam does.
  kvNode* find(std::string_view k);
  std::optional<std::string> str() const;
};

// The root map and any bytes after it. nullopt for bytes that are not this format.
struct kvFile {
  kvNode root;
  std::string tail;
};
std::optional<kvFile> decodeKV(std::string_view bytes);
std::string encodeKV(const kvFile& f);

// A launcher script as a non-Steam game.
struct shortcut {
  std::string name;  // the title Steam shows
  std::string exe;   // the script
  std::string dir;   // its start folder
  std::string icon;
};

// The id Steam gives a non-Steam game: its executable and name, checksummed.
uint32_t shortcutID(std::string_view exe, std::string_view name);

// Adds each shortcut to the list in bytes (empty: no list yet), or updates the
// entry that already starts the same script; other entries and fields stay as
// they are. An error for bytes that are not such a list.
Result<std::string> addShortcuts(std::string_view bytes, const std::vector<shortcut>& add);

// Adds them to the file at path: the old file is kept beside it as
// path + ".bak" and the new one replaces it in one step. A file that cannot
// be read as such a list is left alone; an empty file is an empty list.
Status addShortcutsTo(const std::string& path, const std::vector<shortcut>& add);

// The file names of a port's desktop entries, one per launcher, in the order
// of displayNames: port + "-" + slug(display name) + ".desktop". A name that
// an earlier launcher of the port took already (slugs that differ only in
// case or punctuation, or that are empty because the name has only
// non-ASCII letters) gets "-2", "-3", … after its slug, or the number alone
// after port + "-" when the slug is empty: no entry overwrites another.
std::vector<std::string> desktopFileNames(const std::string& port, const std::vector<std::string>& displayNames);

// Adds them for every Steam user found in Steam's folders, each folder once,
// and says how that went in a sentence for the player. Each user's list is
// handled on its own: one that cannot be changed is left as it was and named
// in the sentence, and the others are still updated. Nothing is changed
// while Steam runs: it would write its own list over ours when it exits.
std::string addToSteam(const std::vector<shortcut>& add);

}  // namespace kestrune
