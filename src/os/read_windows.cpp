#include <windows.h>

#include <algorithm>

#include "paths.h"

namespace kestrune {

namespace {

// Up to most bytes of a regular file; with whole, a file past most fails.
std::optional<std::string> readBytes(const std::string& path, size_t most, bool whole) {
  // A reparse point is opened itself, not followed; a folder does not open
  // without backup semantics; the type and size checks turn away the rest.
  HANDLE h = CreateFileW(fsPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> out;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && GetFileSizeEx(h, &size) &&
      size.QuadPart >= 0 && (!whole || static_cast<unsigned long long>(size.QuadPart) <= most)) {
    out.emplace();
    out->reserve(std::min(static_cast<size_t>(size.QuadPart), most));
    char buf[65536];
    while (whole || out->size() < most) {
      // The whole file is read in full pieces; only its start stops at most.
      DWORD want = whole ? sizeof buf : static_cast<DWORD>(std::min(sizeof buf, most - out->size()));
      DWORD n = 0;
      // A file that grew past the bound meanwhile counts as too big.
      if (!ReadFile(h, buf, want, &n, nullptr) || (whole && out->size() + n > most)) {
        out.reset();
        break;
      }
      if (n == 0) break;
      out->append(buf, n);
    }
  }
  CloseHandle(h);
  return out;
}

}  // namespace

std::string readAll(const std::string& path, size_t most) { return readBytes(path, most, true).value_or(""); }

std::optional<std::string> readWhole(const std::string& path, size_t most) { return readBytes(path, most, true); }

std::optional<std::string> readStart(const std::string& path, size_t n) { return readBytes(path, n, false); }

}  // namespace kestrune
