#include "alert.h"

#include <windows.h>

#include <string>

namespace kestrune {

namespace {
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
}  // namespace

void alert(const std::string& text) {
  // No owner window, an OK button and the error icon: type 16 (MB_ICONERROR).
  MessageBoxW(nullptr, wide(text).c_str(), L"kestrune installer", MB_OK | MB_ICONERROR);
}

}  // namespace kestrune
