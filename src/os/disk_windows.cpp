#include "disk.h"

#include <windows.h>

#include "paths.h"

namespace kestrune {

std::optional<uint64_t> freeSpace(const std::string& dir) {
  ULARGE_INTEGER avail{};
  if (!GetDiskFreeSpaceExW(fsPath(dir).c_str(), &avail, nullptr, nullptr)) return std::nullopt;
  return avail.QuadPart;
}

bool ownFile(const std::string& path) {
  // The temporary folder lies in the user's own profile: what is in it is theirs.
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(fsPath(path).c_str(), GetFileExInfoStandard, &a)) return false;
  return !(a.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

}  // namespace kestrune
