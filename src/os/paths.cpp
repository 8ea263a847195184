/*
 * Handles paths as strings: cleaning, joining and splitting them without touching the file system.
 * cleanBy does the work under either system's rules, chosen through clean by the windows flag.
 * join and dirOf pass their results through clean, so they share its form: no doubled or trailing
 * separators, no "." parts, and ".." folded where a name precedes it.
 */
#include "paths.h"

#include <system_error>
#include <vector>

namespace kestrune {

namespace {

bool isSepAs(char c, bool windowsRules) { return c == '/' || (windowsRules && c == '\\'); }
bool isSep(char c) { return isSepAs(c, windows); }

// One copy per system's rules: the separator test runs once for every character.
template <bool windowsRules>
std::string cleanBy(std::string_view path) {
  if (path.empty()) return ".";
  constexpr char sepAs = windowsRules ? '\\' : '/';
  auto isSepHere = [](char c) { return isSepAs(c, windowsRules); };
  std::string prefix;  // a drive letter or a share on Windows
  bool rooted = false;
  // A drive prefix does not make a path rooted: "C:foo\..\bar" keeps prefix "C:", folds to the
  // part bar and gives "C:bar".
  if (windowsRules && path.size() >= 2 && path[1] == ':') {
    prefix = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  } else if (windowsRules && path.size() >= 3 && isSepHere(path[0]) && isSepHere(path[1]) && !isSepHere(path[2])) {
    // \\server\share: both names belong to the head, which ".." cannot leave.
    prefix = std::string(2, sepAs);
    size_t i = 2;
    // Takes the server and share names: "\\srv\share\a\..\..\b" leaves prefix "\\srv\share" and
    // the rest "a\..\..\b", which folds to "\\srv\share\b".
    for (int names = 0; names < 2 && i < path.size(); names++) {
      if (names) prefix += sepAs;
      size_t j = i;
      while (j < path.size() && !isSepHere(path[j])) j++;
      prefix += path.substr(i, j - i);
      i = j;
      while (i < path.size() && isSepHere(path[i])) i++;
    }
    path.remove_prefix(i);
    rooted = true;
  }
  if (!path.empty() && isSepHere(path[0])) rooted = true;
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && isSepHere(path[i])) i++;
    size_t j = i;
    while (j < path.size() && !isSepHere(path[j])) j++;
    std::string_view part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the name before it; on a rooted path a leading ".." is dropped ("/../a"
      // gives "/a"), otherwise it is kept ("../../a" stays).
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  // A drive prefix is exactly two characters, so a longer one is a share.
  const bool share = prefix.size() > 2 && prefix[1] != ':';
  std::string out = prefix;
  // A share's root is the share itself: nothing follows it unless a name does.
  if (rooted && !(share && parts.empty())) out += sepAs;
  for (size_t n = 0; n < parts.size(); n++) {
    if (n) out += sepAs;
    out += parts[n];
  }
  // An empty result becomes ".", and a bare drive "C:" becomes "C:."; a rooted prefix stays as it
  // is.
  if (out.empty() || out == prefix) out += rooted ? "" : ".";
  return out;
}

}  // namespace

std::string clean(std::string_view path) { return cleanAs(path, windows); }

std::string cleanAs(std::string_view path, bool windowsRules) {
  return windowsRules ? cleanBy<true>(path) : cleanBy<false>(path);
}

std::string home() {
  std::string h = homeDir();
  return h.empty() ? "." : h;
}

std::string join(std::string_view a, std::string_view b) {
  // Two empty names join to the empty string, not to ".".
  if (a.empty()) return b.empty() ? std::string() : clean(b);
  if (b.empty()) return clean(a);
  std::string s(a);
  s += sep;
  s += b;
  return clean(s);
}

std::string join(std::string_view a, std::string_view b, std::string_view c) { return join(join(a, b), c); }

// For example, "a/b/c" gives "a/b", "c" gives "." and "/c" gives "/".
std::string dirOf(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) i--;
  if (i == 0) return ".";
  return clean(path.substr(0, i));
}

// Trailing separators go but a lone root stays: "a/b/" gives "b" and "/" gives "/".
std::string baseOf(std::string_view path) {
  while (path.size() > 1 && isSep(path.back())) path.remove_suffix(1);
  size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) i--;
  return std::string(path.substr(i));
}

std::string tempDir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  // The fallback when the standard library cannot find a temporary folder.
  if (ec || p.empty()) return windows ? "C:\\Windows\\Temp" : "/tmp";
  return clean(fromFsPath(p));
}

}  // namespace kestrune
