// File tests and path patterns shared by detection and the launcher search.
#pragma once

#include <string>
#include <vector>

namespace kestrune {

bool isDir(const std::string& path);
// A path that exists and is no folder.
bool fileExists(const std::string& path);
// The files below dir that match pattern ("/" or "\" between its parts), in
// each folder's name order; a part with wildcards ignores letter case, a
// plain one is left to the file system.
std::vector<std::string> glob(const std::string& dir, const std::string& pattern);
// Whether one of entry's "|"-separated alternatives matches a file below dir.
bool hasFile(const std::string& dir, const std::string& entry);
// One wildcard part against one name; false for a malformed part.
bool wildMatch(const std::string& part, const std::string& name);

}  // namespace kestrune
