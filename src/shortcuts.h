// Steam's list of non-Steam games: userdata/<user>/config/shortcuts.vdf, a
// file of Steam's binary key-value format. Entries this launcher adds or
// updates; everything else in the file stays byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Takes out of the list in bytes every entry that starts one of exes; the
// other entries stay byte for byte, with the numbers they had (Steam numbers
// them afresh when it writes the list). No list (empty bytes) stays empty. An
// error for bytes that are not such a list.
Result<std::string> removeShortcuts(std::string_view bytes, const std::vector<std::string>& exes);

// Which scripts' entries go: whether exe (as the entry names it, without
// quotes) is one of the port's launcher scripts.
using scriptTest = std::function<bool(const std::string& exe)>;

// Takes the entries whose script passes ours out of the file at path, as
// addShortcutsTo adds: the old file kept beside it as path + ".bak", the new
// one put in place in one step. How many went; a missing file has none, and a
// list without such entries is not written. A file that cannot be read as
// such a list is left alone, an error.
Result<size_t> removeShortcutsFrom(const std::string& path, const scriptTest& ours);

// What removeFromSteam did.
struct steamRemoval {
  // Steam runs, so no list was read or changed.
  bool running = false;
  size_t entries = 0;         // taken out, over all users
  size_t users = 0;           // whose lists had some of them
  std::vector<Error> failed;  // lists that could not be read or written, left as they were
};

// Takes the entries whose script passes ours out of every Steam user's list,
// each list on its own as addToSteam does. Nothing while Steam runs.
steamRemoval removeFromSteam(const scriptTest& ours);

// The file names of a port's desktop entries, one per launcher, in the order
// of displayNames: port + "-" + slug(display name) + ".desktop". A name that
// an earlier launcher of the port took already (slugs that differ only in
// case or punctuation, or that are empty because the name has only
// non-ASCII letters) gets "-2", "-3", … after its slug, or the number alone
// after port + "-" when the slug is empty: no entry overwrites another.
std::vector<std::string> desktopFileNames(const std::string& port, const std::vector<std::string>& displayNames);

// The desktop entry that "Add shortcuts to the desktop" writes for the
// launcher script at path: its name is the file name without the extension,
// and it starts the script in the script's folder.
std::string desktopEntry(const std::string& path);

// The script whose entry text is: the path p for which text is exactly
// desktopEntry(p), byte for byte; nullopt for any other text (one the player
// or another program wrote or changed).
std::optional<std::string> entryScript(std::string_view text);

// The folders the desktop entries go into: the applications menu's
// ($XDG_DATA_HOME/applications, else ~/.local/share/applications) and the
// user's Desktop (xdg-user-dir, else ~/Desktop); empty for none, as on
// Windows, where shortcuts are .lnk files.
std::string applicationsFolder();
// $XDG_DATA_HOME, else ~/.local/share.
std::string dataHome();
std::string desktopFolder();

// Adds them for every Steam user found in Steam's folders, each folder once,
// and says how that went in a sentence for the player. Each user's list is
// handled on its own: one that cannot be changed is left as it was and named
// in the sentence, and the others are still updated. Nothing is changed
// while Steam runs: it would write its own list over ours when it exits.
std::string addToSteam(const std::vector<shortcut>& add);

}  // namespace kestrune
