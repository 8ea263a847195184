// Lexical path handling and the user's well-known folders.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system.h"

namespace kestrune {

// Separators made uniform, "." and ".." resolved by text, trailing separators
// dropped; an empty path becomes ".".
std::string clean(std::string_view path);
// The same by either system's rules, whichever this one is: on Windows both
// slashes separate, and a drive ("C:") or a share ("\\server\share") heads
// the path and is never climbed out of.
std::string cleanAs(std::string_view path, bool windowsRules);

// Joins the non-empty elements with the separator and cleans the result.
std::string join(std::string_view a, std::string_view b);
std::string join(std::string_view a, std::string_view b, std::string_view c);

// The user's folders; empty when they cannot be determined.
std::string configDir();  // %AppData%; $XDG_CONFIG_HOME, else ~/.config
std::string homeDir();
// The user's home folder, or "." when it cannot be determined.
std::string home();
// Where removable drives and other disks show up: the folders under
// /run/media/<user>, /media/<user> and /media; the drive letters on Windows.
std::vector<std::string> mediaRoots();
std::string tempDir();  // never empty

// The folder part of a path ("." when it has none).
std::string dirOf(std::string_view path);
// The last element of a path.
std::string baseOf(std::string_view path);

// The most readAll takes unless told otherwise.
inline constexpr size_t readMost = size_t{16} << 20;

// A regular file's whole content; empty when it cannot be read, holds more
// than `most` bytes, or is anything but a regular file (a link, a folder, a
// FIFO, a device). Never waits for a writer and never follows a link.
std::string readAll(const std::string& path, size_t most = readMost);
// The same, but nullopt for a file that cannot be read, so that an empty
// file is told apart from a missing or unreadable one.
std::optional<std::string> readWhole(const std::string& path, size_t most = readMost);
// The first bytes of a regular file, at most n of them however long it is;
// nullopt when it cannot be read or is no regular file (the same rules).
std::optional<std::string> readStart(const std::string& path, size_t n);

// Creates a folder and its parents; true when it exists afterwards.
bool makeDirs(const std::string& path, int mode = 0755);

// UTF-8 text to a filesystem path and back (UTF-16 on Windows).
std::filesystem::path fsPath(std::string_view s);
std::string fromFsPath(const std::filesystem::path& p);

}  // namespace kestrune
