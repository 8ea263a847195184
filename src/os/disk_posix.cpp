#include "disk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kestrune {

std::optional<uint64_t> freeSpace(const std::string& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out the blocks kept for the superuser.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

bool ownFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace kestrune
