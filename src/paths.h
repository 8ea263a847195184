// Lexical path handling and the user's well-known folders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

#ifdef _WIN32
inline constexpr bool windows = true;
inline constexpr char sep = '\\';
inline constexpr const char* systemKey = "windows";
#else
inline constexpr bool windows = false;
inline constexpr char sep = '/';
#if defined(__APPLE__)
inline constexpr const char* systemKey = "darwin";
#elif defined(__FreeBSD__)
inline constexpr const char* systemKey = "freebsd";
#else
inline constexpr const char* systemKey = "linux";
#endif
#endif

// Separators made uniform, "." and ".." resolved by text, trailing separators
// dropped; an empty path becomes ".".
std::string clean(std::string_view path);

// Joins the non-empty elements with the separator and cleans the result.
std::string join(std::string_view a, std::string_view b);
std::string join(std::string_view a, std::string_view b, std::string_view c);

// The user's folders; empty when they cannot be determined.
std::string configDir();  // %AppData%; $XDG_CONFIG_HOME, else ~/.config
std::string homeDir();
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

// Creates a folder and its parents; true when it exists afterwards.
bool makeDirs(const std::string& path, int mode = 0755);

}  // namespace kestrune

#include <filesystem>

namespace kestrune {

// UTF-8 text to a filesystem path and back (UTF-16 on Windows).
inline std::filesystem::path fsPath(std::string_view s) {
#ifdef _WIN32
  return std::filesystem::u8path(s);
#else
  return std::filesystem::path(std::string(s));
#endif
}

inline std::string fromFsPath(const std::filesystem::path& p) {
#ifdef _WIN32
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
#else
  return p.string();
#endif
}

}  // namespace kestrune
