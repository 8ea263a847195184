// Raw file calls behind one seam: UTF-8 paths in, the system's own calls out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "error.h"

namespace kestrune {

// The kind of a failure because the disk (or the user's share of it) is full.
inline const std::string kDiskFull = "disk full";

// open(2)-style: flags are O_* values; the descriptor is not inherited by children.
int sysOpen(const std::string& p, int flags, int mode);
long sysWrite(int fd, const char* p, size_t n);
// Reads up to n bytes at offset; the file position is not to be relied on afterwards.
long sysReadAt(int fd, char* p, size_t n, uint64_t offset);
int sysClose(int fd);
int sysRemove(const std::string& p);
int sysChmod(const std::string& p, int mode);

// "op path: reason" for an errno value.
std::string sysError(const char* op, const std::string& path, int err);

// The player's advice when the disk that holds folder is full.
inline std::string diskFullHint(const std::string& folder) {
  return "The disk is full. Free some space on the drive that holds " + folder + " and try again.";
}

// Writes all n bytes, retrying after interruptions. A full disk gives an
// error of kind kDiskFull that says so in plain words.
Status writeAll(int fd, const std::string& path, const char* p, size_t n);

}  // namespace kestrune
