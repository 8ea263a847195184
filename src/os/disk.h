// What the file system tells about a folder and a file, behind one seam.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

// The bytes this user may still write on the file system that holds dir;
// nullopt when the system cannot say.
std::optional<uint64_t> freeSpace(const std::string& dir);

// True when path is a regular file (not a link) that belongs to this user.
bool ownFile(const std::string& path);

}  // namespace kestrune
