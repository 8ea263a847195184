/*
 * Lists the Steam library folders and searches them, along with the manifest's registry values,
 * for the installed game. steamLibraries takes each existing Steam root, reads the "path" entries
 * of its libraryfolders.vdf and collapses doubled backslashes. findGame tries the registry values
 * first, then each library's steamapps/common folder. It returns the first folder isGame accepts,
 * with a note for the player.
 */
#include "detect.h"

#include <re2/re2.h>

#include "glob.h"
#include "manifest.h"
#include "paths.h"
#include "registry.h"
#include "steam.h"

namespace kestrune {

std::vector<std::string> steamLibraries() {
  static const RE2 vdfPath("\"path\"\\s+\"([^\"]+)\"");
  std::vector<std::string> out;
  for (const std::string& root : steamRoots()) {
    if (root.empty() || !isDir(root)) continue;
    out.push_back(root);
    std::string text = readAll(join(root, "steamapps", "libraryfolders.vdf"));
    re2::StringPiece in(text);
    std::string path;
    while (RE2::FindAndConsume(&in, vdfPath, &path)) {
      std::string single;
      // Each escaped pair of backslashes becomes one. For example, D:\\SteamLibrary in the file
      // gives D:\SteamLibrary, while a lone backslash is kept.
      for (size_t i = 0; i < path.size(); i++) {
        single += path[i];
        if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') i++;
      }
      out.push_back(single);
    }
  }
  return out;
}

std::pair<std::string, std::string> manifest::findGame() const {
  for (const std::string& key : Game.Registry) {
    std::string v = regValue(key);
    if (v.empty()) continue;
    v = clean(v);
    if (isGame(v)) return {v, "Found on this computer"};
  }
  if (!Game.Steam.empty())
    for (const std::string& lib : steamLibraries()) {
      std::string dir = join(join(lib, "steamapps", "common"), Game.Steam);
      if (isGame(dir)) return {dir, "Found in your Steam library"};
    }
  // Nothing found: an empty folder and an empty note.
  return {"", ""};
}

}  // namespace kestrune
