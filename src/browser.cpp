/*
 * Drives the folder browser screen. browsePlaces collects deduplicated starting folders. begin
 * picks the first folder to show, climbing to an existing ancestor if needed. show is the one
 * place that rebuilds the listing and resets the cursor and search, and enter and up move through
 * it. up uses parentOf to climb and then puts the cursor back on the folder it came from. canUp
 * tells whether there is a folder above.
 */
#include "browser.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "detect.h"
#include "glob.h"
#include "paths.h"
#include "text.h"

namespace kestrune {

namespace {

// The folder above path; path itself at a root ("/", "C:\").
std::string parentOf(const std::string& path) {
  std::filesystem::path p = fsPath(path);
  // A root has no relative part, and returning it unchanged lets callers detect the top by
  // comparing with the input.
  if (!p.has_relative_path()) return path;
  return fromFsPath(p.parent_path());
}

}  // namespace

std::vector<place> browsePlaces() {
  std::vector<place> out;
  auto add = [&](std::string name, const std::string& path) {
    if (path.empty() || !isDir(path)) return;
    std::string c = clean(path);
    // Places are compared by cleaned path, so a Steam library inside home, or listed twice,
    // appears once.
    if (std::any_of(out.begin(), out.end(), [&](const place& p) { return p.path == c; })) return;
    out.push_back({std::move(name), c});
  };
  add("Home", homeDir());
  size_t n = 0;
  for (const std::string& lib : steamLibraries()) {
    std::string games = join(lib, "steamapps", "common");
    size_t had = out.size();
    // n counts only libraries actually added, so names run "Steam library", "Steam library 2"
    // without gaps. steamapps/common is preferred when it exists.
    add(n == 0 ? "Steam library" : "Steam library " + std::to_string(n + 1), isDir(games) ? games : lib);
    if (out.size() > had) n++;
  }
  // A drive root has an empty base name, so the whole path is used as the label.
  for (const std::string& m : mediaRoots()) add(baseOf(m).empty() ? m : baseOf(m), m);
  return out;
}

void Browser::begin(const std::string& start) {
  places = browsePlaces();
  std::string at = start.empty() ? homeDir() : clean(start);
  // A folder since removed: the nearest one above it that is still there.
  for (int i = 0; i < 64 && !at.empty() && !isDir(at); i++) {
    std::string above = parentOf(at);
    if (above == at) break;
    at = above;
  }
  if (at.empty() || !isDir(at)) at = homeDir();
  show(at);
}

void Browser::show(const std::string& path) {
  dir = clean(path);
  names.clear();
  error.clear();
  // A new listing always starts with the cursor and scroll at the top and an empty search.
  sel = top = 0;
  seek.clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(fsPath(dir), ec);
  for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = fromFsPath(it->path().filename());
    if (name.empty() || name[0] == '.') continue;
    // A link to a folder is a folder to the player; what it is kept from is
    // the launcher's affair when it builds there.
    std::error_code kind;
    if (it->is_directory(kind)) names.push_back(std::move(name));
  }
  // A listing that fails partway is discarded entirely instead of being shown half read.
  if (ec) {
    names.clear();
    error = "This folder cannot be read (" + ec.message() + ").";
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = lower(a), lb = lower(b);
    // Equal lowercase names fall back to exact comparison, so names differing only in case get a
    // stable order.
    return la != lb ? la < lb : a < b;
  });
}

void Browser::enter() {
  // This does nothing on an empty listing, or when the cursor is past the end.
  if (sel < names.size()) show(join(dir, names[sel]));
}

bool Browser::up() {
  if (!canUp()) return false;
  std::string above = parentOf(dir);
  // The name is taken before show replaces dir. If it is absent from the new listing, for example
  // because it is hidden, the cursor stays on row 0.
  std::string left = baseOf(dir);
  show(above);
  auto at = std::find(names.begin(), names.end(), left);
  if (at != names.end()) sel = static_cast<size_t>(at - names.begin());
  return true;
}

bool Browser::canUp() const {
  std::string above = parentOf(dir);
  return !above.empty() && above != dir;
}

void Browser::find(const std::string& want) {
  if (want.empty()) return;
  int64_t i =
      seeker::find(want, static_cast<int64_t>(names.size()), [&](int64_t j) { return names[static_cast<size_t>(j)]; });
  // A negative result means no match, and the cursor stays where it is.
  if (i >= 0) sel = static_cast<size_t>(i);
}

}  // namespace kestrune
