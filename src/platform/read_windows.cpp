#include <windows.h>

#include "paths.h"

namespace kestrune {

std::string readAll(const std::string& path, size_t most) {
  // A reparse point is opened itself, not followed; a folder does not open
  // without backup semantics; the type and size checks turn away the rest.
  HANDLE h = CreateFileW(fsPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && GetFileSizeEx(h, &size) &&
      size.QuadPart >= 0 && static_cast<unsigned long long>(size.QuadPart) <= most) {
    out.reserve(static_cast<size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || out.size() + n > most) {
        out.clear();
        break;
      }
      if (n == 0) break;
      out.append(buf, n);
    }
  }
  CloseHandle(h);
  return out;
}

}  // namespace kestrune
