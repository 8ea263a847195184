// Removing a port's build and what the launcher made for it; see removal.h.
#include "removal.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "glob.h"
#include "lock.h"
#include "paths.h"
#include "shortcuts.h"
#include "sizes.h"
#include "state.h"
#include "system.h"
#include "text.h"

namespace kestrune {

namespace {

// Entries bigger than this are no desktop entry the launcher wrote.
constexpr size_t entryMost = 64 << 10;

bool samePath(std::string_view a, std::string_view b) { return windows ? sameFold(a, b) : a == b; }

// Whether child is parent or lies below it, by the text of the cleaned paths.
bool within(const std::string& child, const std::string& parent) {
  std::string c = clean(child), p = clean(parent);
  if (c.size() < p.size() || !samePath(std::string_view(c).substr(0, p.size()), p)) return false;
  if (c.size() == p.size()) return true;
  return p.back() == sep || c[p.size()] == sep;
}

// The path with the links in its existing part resolved; as written when that fails.
std::string resolved(const std::string& path) {
  std::error_code ec;
  auto r = std::filesystem::weakly_canonical(fsPath(path), ec);
  return ec ? clean(path) : clean(fromFsPath(r));
}

bool present(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), ec));
}

// The names of a path's parts, empty ones and "." left out.
std::vector<std::string> parts(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = std::min(path.find_first_of(windows ? "/\\" : "/", at), path.size());
    if (end > at && path.compare(at, end - at, ".") != 0) out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

std::string counted(uint64_t n, const std::string& one, const std::string& many) {
  return n == 1 ? "1 " + one : countText(n) + " " + many;
}

std::string title(const Port& port) { return port.m.Title.empty() ? port.m.name() : port.m.Title; }

// The first reason of several, and how many more there were.
std::string firstOf(const std::string& first, uint64_t all) {
  return all > 1 ? first + " (and " + countText(all - 1) + " more)" : first;
}

// The sentence for a build lock that cannot be taken.
std::string lockRefusal(const Port& port, const Error& e) {
  const std::string lp = port.lockPath();
  if (e.is(kBusy))
    return "The build was not removed: a build of " + title(port) +
           " is running in another window. Remove it once that build has ended.";
  if (e.is(kLockLink))
    return "The build was not removed: " + lp + " is a link where its lock file belongs. Delete it and try again.";
  if (e.is(kLockNotFile))
    return "The build was not removed: " + lp +
           " is not a file, so the build cannot be locked. Delete it and try again.";
  if (e.is(kLockDenied)) return "The build was not removed: the build root " + port.st.Root + " cannot be written to.";
  return "The build was not removed: " + e.message() + ".";
}

// The Steam entries of the scripts ours accepts.
void fromSteam(const Port& port, const scriptTest& ours, removal& r) {
  steamRemoval s = removeFromSteam(ours);
  if (s.running) {
    r.kept.push_back("Steam is running, so " + title(port) +
                     " was left in Steam's library: Steam writes its own list when it exits. Close Steam and remove "
                     "the build again to take it out of Steam.");
    return;
  }
  if (s.users > 1) {
    r.removed.push_back(counted(s.entries, "entry", "entries") + " in the Steam libraries of " + countText(s.users) +
                        " users");
  } else if (s.entries > 0) {
    r.removed.push_back(counted(s.entries, "entry in Steam's library", "entries in Steam's library"));
  }
  if (!s.failed.empty())
    r.kept.push_back(counted(s.failed.size(), "Steam list was left as it was", "Steam lists were left as they were") +
                     ": " + firstOf(s.failed.front().message(), s.failed.size()) + ".");
}

// The desktop entries in folder whose text is the launcher's own for a
// script ours accepts. An entry of the name the launcher gives that is not
// its own is named, and left.
void fromFolder(const std::string& folder, const std::string& port, const std::set<std::string>& expected,
                const scriptTest& ours, const std::string& one, const std::string& many, removal& r) {
  if (folder.empty() || !isDir(folder)) return;
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(fsPath(folder), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string n = fromFsPath(it->path().filename());
    if (n.starts_with(port + "-") && n.ends_with(".desktop")) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  uint64_t gone = 0;
  std::vector<std::string> left;
  for (const std::string& n : names) {
    std::string path = join(folder, n);
    // No link is read: readWhole takes regular files only.
    auto text = readWhole(path, entryMost);
    auto script = text ? entryScript(*text) : std::nullopt;
    if (!script || !ours(*script)) {
      if (expected.contains(n)) left.push_back(path);
      continue;
    }
    std::error_code rm;
    if (std::filesystem::remove(fsPath(path), rm)) {
      gone++;
    } else if (rm) {
      r.kept.push_back("The shortcut " + path + " could not be removed: " + rm.message() + ".");
    }
  }
  if (gone > 0) r.removed.push_back(counted(gone, one, many));
  for (const std::string& path : left)
    r.kept.push_back("The shortcut " + path +
                     " was left as it is: its text is not what the launcher wrote, so it may be yours.");
}

}  // namespace

treeTally measureBuild(const Port& port) { return measureTree(port.repoDir()); }

std::string removeQuestion(const Port& port, uint64_t bytes) {
  return "Remove the build of " + title(port) + " (" + spaceText(bytes) + ")? Your game folder is not touched.";
}

std::optional<std::string> removalRefused(const Port& port) {
  const std::string no = "The build was not removed: ";
  const std::string& root = port.st.Root;
  std::string name = port.m.name();
  if (!plainName(name)) return no + "\"" + name + "\" cannot name a build folder.";
  if (root.empty() || !fsPath(root).is_absolute()) return no + "the build root \"" + root + "\" is not a full path.";
  std::string dir = port.repoDir();
  if (!within(dir, root) || samePath(clean(dir), clean(root)))
    return no + "its folder " + dir + " is not inside the build root " + root + ".";
  // As written, and with the links resolved: the build folder's own name is
  // not resolved, as a link there is removed itself.
  const std::string real = join(resolved(root), name);
  // A build root chosen above them would put these in a folder of the port's name.
  const std::pair<std::string, std::string> kept[] = {{homeDir(), "your home folder"},
                                                      {stateDir(), "the launcher's settings"}};
  for (const auto& [k, what] : kept) {
    if (!k.empty() && (within(k, dir) || within(resolved(k), real)))
      return no + "the build folder " + dir + " holds " + what + " (" + k + ").";
  }
  const std::string& game = port.st.Game;
  if (game.empty()) return std::nullopt;
  const std::pair<std::string, std::string> views[] = {{dir, game}, {real, resolved(game)}};
  for (const auto& [d, g] : views) {
    if (samePath(clean(d), clean(g)))
      return no + "your game folder " + game + " is the build folder itself, and removing the build would delete it.";
    if (within(g, d))
      return no + "your game folder " + game + " is inside the build folder " + dir +
             ", and removing the build would delete it.";
    if (within(d, g))
      return no + "the build folder " + dir + " is inside your game folder " + game +
             ", which the launcher never changes. Choose a build root outside it.";
  }
  return std::nullopt;
}

bool launcherPath(const std::string& dir, const std::string& play, const std::string& path) {
  std::string d = clean(dir), p = clean(path);
  if (play.empty() || !within(p, d) || samePath(p, d)) return false;
  std::vector<std::string> names = parts(p.substr(d.size()));
  std::string pattern = play;
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  std::vector<std::string> want = parts(cleanAs(pattern, false));
  if (names.empty() || names.size() != want.size()) return false;
  for (size_t i = 0; i < names.size(); i++) {
    // As glob matches: a part with wildcards ignores letter case, a plain one
    // is the file system's name.
    bool wild = want[i].find_first_of("*?[") != std::string::npos;
    if (wild ? !wildMatch(lower(want[i]), lower(names[i])) : !samePath(want[i], names[i])) return false;
  }
  // The extensions launcherFiles takes.
  const std::vector<std::string> exts =
      windows ? std::vector<std::string>{".cmd", ".lnk", ".bat"} : std::vector<std::string>{".sh", ".command"};
  const std::string& base = names.back();
  size_t dot = base.rfind('.');
  return dot != std::string::npos && std::find(exts.begin(), exts.end(), lower(base.substr(dot))) != exts.end();
}

std::string removal::text() const {
  std::string out;
  if (!removed.empty()) out = "Removed " + listed(removed) + ".";
  for (const std::string& k : kept) out += (out.empty() ? "" : " ") + k;
  return out.empty() ? "There was nothing to remove." : out;
}

removal removeBuild(Port& port) {
  removal r;
  if (auto why = removalRefused(port)) {
    r.refused = true;
    r.kept.push_back(*why);
    return r;
  }
  const std::string dir = port.repoDir();
  // The lock lives in the build root: without a root there is no build to
  // guard, and none is made just to lock it.
  fileLock held;
  bool rooted = isDir(port.st.Root);
  if (rooted) {
    auto l = fileLock::tryLock(port.lockPath());
    if (!l) {
      r.refused = true;
      r.kept.push_back(lockRefusal(port, l.error()));
      return r;
    }
    held = std::move(*l);
  }

  // The scripts, found before their folder goes; the pattern still knows
  // those of a build removed before.
  std::set<std::string> scripts(port.launchers.begin(), port.launchers.end());
  if (rooted)
    for (const std::string& l : launcherFiles(dir, port.m.Play)) scripts.insert(l);
  const std::string play = port.m.Play;
  scriptTest ours = [&](const std::string& exe) { return scripts.contains(exe) || launcherPath(dir, play, exe); };

  fromSteam(port, ours, r);

  std::vector<std::string> shown;
  for (const std::string& s : scripts) {
    std::string base = baseOf(s);
    shown.push_back(base.substr(0, base.rfind('.')));
  }
  std::vector<std::string> names = desktopFileNames(port.m.name(), shown);
  std::set<std::string> expected(names.begin(), names.end());
  fromFolder(applicationsFolder(), port.m.name(), expected, ours, "entry in the applications menu",
             "entries in the applications menu", r);
  fromFolder(desktopFolder(), port.m.name(), expected, ours, "shortcut on the desktop", "shortcuts on the desktop", r);

  treeTally t;
  if (rooted) t = removeTree(dir);
  if (t.entries > 0) r.removed.push_back("the build folder " + dir + " (" + spaceText(t.bytes) + ")");
  if (t.failures > 0)
    r.kept.push_back(counted(t.failures, "item", "items") +
                     " in the build folder could not be removed: " + firstOf(t.failed.front(), t.failures) + ".");
  // A build that lost any part of it is no build to play.
  if (t.entries > 0 || !present(dir)) port.st.Built.clear();
  port.findLaunchers();
  return r;
}

}  // namespace kestrune
