/*
 * Gives the POSIX answers for the user's folders, the mount points and folder creation. The
 * environment is read first, and the password database fills in when a variable is empty. Paths
 * pass to the filesystem as the same bytes. mediaRoots lists the visible subfolders of the
 * per-user and shared mount points, sorted.
 */
#include "paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace kestrune {

std::string homeDir() {
  std::string h = env("HOME");
  if (!h.empty()) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::vector<std::string> mediaRoots() {
  std::vector<std::string> out;
  std::string user = env("USER");
  if (user.empty())
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name) user = pw->pw_name;
  std::vector<std::string> under{"/media"};
  // The per-user mount folders are searched as well as /media, but the sort at the end fixes the
  // order returned.
  if (!user.empty()) under.insert(under.begin(), {join("/run/media", user), join("/media", user)});
  for (const std::string& d : under) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
      std::string p = it->path().string();
      // /media/<user> is a folder of mounts itself, listed above.
      if (it->is_directory(ec) && p != join("/media", user) && !it->path().filename().string().starts_with("."))
        out.push_back(p);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string configDir() {
  std::string x = env("XDG_CONFIG_HOME");
  // Relative values are invalid by the base-directory rules and are ignored.
  if (!x.empty() && x[0] == '/') return x;
  std::string h = homeDir();
  return h.empty() ? std::string() : join(h, ".config");
}

bool makeDirs(const std::string& path, int mode) {
  std::error_code ec;
  std::string c = clean(path);
  // Each separator, and the end, marks a prefix to create: "/a/b" gives "/a" and then "/a/b".
  // Starting at 1 skips the empty prefix of an absolute path. An existing prefix is passed over;
  // any other failure stops the loop, and is_directory alone decides the result.
  for (size_t i = 1; i <= c.size(); i++) {
    if (i == c.size() || c[i] == '/') {
      std::string part = c.substr(0, i);
      if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) break;
    }
  }
  return std::filesystem::is_directory(c, ec);
}

std::filesystem::path fsPath(std::string_view s) { return std::filesystem::path(std::string(s)); }

std::string fromFsPath(const std::filesystem::path& p) { return p.string(); }

}  // namespace kestrune
