// Raw file calls behind one seam: UTF-8 paths in, the system's own calls out.
#pragma once

#include <cstddef>
#include <string>

#include "error.h"

namespace kestrune {

// open(2)-style: flags are O_* values; the descriptor is not inherited by children.
int sysOpen(const std::string& p, int flags, int mode);
long sysWrite(int fd, const char* p, size_t n);
int sysClose(int fd);
int sysRemove(const std::string& p);
int sysChmod(const std::string& p, int mode);

// "op path: reason" for an errno value.
std::string sysError(const char* op, const std::string& path, int err);

// Writes all n bytes, retrying after interruptions.
Status writeAll(int fd, const std::string& path, const char* p, size_t n);

}  // namespace kestrune
