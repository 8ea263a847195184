/*
 * Cleans, joins and splits paths by their text alone, and finds the home, config and temp folders
 * from the environment and the system. clean is the core: join runs its concatenation through it,
 * dirOf cleans the folder part, and makeDirs on POSIX cleans the path before walking its prefixes.
 * Beyond the environment, only homeDir's account lookup, tempDir and makeDirs ask the system
 * anything.
 */
#include "paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrune {

namespace {

bool isSep(char c) { return c == '/' || (windows && c == '\\'); }

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  std::string prefix;  // a drive letter on Windows
  // The drive is held apart so that "C:" is never taken for a path element and is put back in
  // front at the end.
  if (windows && path.size() >= 2 && path[1] == ':') {
    prefix = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }
  bool rooted = !path.empty() && isSep(path[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && isSep(path[i])) i++;
    size_t j = i;
    while (j < path.size() && !isSep(path[j])) j++;
    std::string_view part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    // A ".." removes the element before it. At the root it is dropped, so "/.." gives "/". In a
    // relative path with nothing left to remove it is kept, so "a/../../b" goes [a], [], [..],
    // [.., b] and gives "../b".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = prefix;
  if (rooted) out += sep;
  for (size_t n = 0; n < parts.size(); n++) {
    if (n) out += sep;
    out += parts[n];
  }
  // A relative path that cancels out, such as "a/..", becomes "."; with a drive, "C:a/.." becomes
  // "C:.". A rooted result already holds the separator.
  if (out.empty() || out == prefix) out += rooted ? "" : ".";
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  // Unlike clean, two empty parts give an empty string, not ".".
  if (a.empty()) return b.empty() ? std::string() : clean(b);
  if (b.empty()) return clean(a);
  std::string s(a);
  s += sep;
  s += b;
  return clean(s);
}

std::string join(std::string_view a, std::string_view b, std::string_view c) {
  // Joined left to right, so an empty middle part falls away.
  return join(join(a, b), c);
}

std::string dirOf(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) i--;
  if (i == 0) return ".";
  // The cut keeps the separator, so "/a" gives "/" rather than an empty string, and "a/b" gives
  // "a".
  return clean(path.substr(0, i));
}

std::string baseOf(std::string_view path) {
  while (path.size() > 1 && isSep(path.back())) path.remove_suffix(1);
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) i--;
  return std::string(path.substr(i));
}

std::string homeDir() {
#ifdef _WIN32
  std::string h = env("USERPROFILE");
  // If only one of the two variables is set, the result is just that part.
  if (h.empty()) h = env("HOMEDRIVE") + env("HOMEPATH");
  return h;
#else
  std::string h = env("HOME");
  if (!h.empty()) return h;
  // The account database is asked only when HOME is unset or empty.
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
#endif
}

std::string configDir() {
#ifdef _WIN32
  return env("APPDATA");
#else
  std::string x = env("XDG_CONFIG_HOME");
  // Relative values are invalid by the base-directory rules and are ignored.
  if (!x.empty() && x[0] == '/') return x;
  std::string h = homeDir();
  // An unknown home gives an empty result rather than a relative ".config".
  return h.empty() ? std::string() : join(h, ".config");
#endif
}

std::string tempDir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  // The fallback keeps the result from ever being empty.
  if (ec || p.empty()) return windows ? "C:\\Windows\\Temp" : "/tmp";
  return clean(p.string());
}

bool makeDirs(const std::string& path, [[maybe_unused]] int mode) {
  std::error_code ec;
#ifdef _WIN32
  std::filesystem::create_directories(std::filesystem::u8path(path), ec);
  return std::filesystem::is_directory(std::filesystem::u8path(path), ec);
#else
  std::string c = clean(path);
  // Each prefix that ends before a '/' is made, then the whole path. Starting at 1 skips the root
  // of an absolute path, so "/a/b" makes "/a", then "/a/b".
  for (size_t i = 1; i <= c.size(); i++) {
    if (i == c.size() || c[i] == '/') {
      std::string part = c.substr(0, i);
      // An existing parent is expected. Any other failure stops the walk, and the check below
      // decides.
      if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) break;
    }
  }
  // The result comes from whether the folder exists, not from mkdir, so a folder that was already
  // there gives true.
  return std::filesystem::is_directory(c, ec);
#endif
}

}  // namespace kestrune
