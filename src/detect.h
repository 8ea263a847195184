// Finding the installed game: the manifest's registry values, then every
// Steam library. manifest::isGame and manifest::findGame live in detect.cpp.
#pragma once

#include <string>
#include <vector>

namespace kestrune {

// Steam library folders, in search order, repeats kept: each Steam root,
// then the paths its libraryfolders.vdf lists.
std::vector<std::string> steamLibraries();

}  // namespace kestrune
