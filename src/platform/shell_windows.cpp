#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "actions.h"

namespace kestrune {

namespace {

// UTF-8 to UTF-16; nullopt for a text that Windows cannot take (a NUL inside).
std::optional<std::wstring> wide(const std::string& s) {
  if (s.find('\0') != std::string::npos) return std::nullopt;
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n && buf ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
  return narrow(w);
}

}  // namespace

Status shellOpen(const std::string& path, const std::string& dir) {
  // A std::thread is one system thread for its whole life, so the COM
  // apartment set up here stays with this call.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  Status result;
  auto wpath = wide(path);
  auto wdir = wide(dir);
  if (!wpath) {
    result = Error("open " + path + ": the path holds a NUL character");
  } else if (!wdir) {
    result = Error("open " + path + ": the folder holds a NUL character");
  } else {
    HINSTANCE h = ShellExecuteW(nullptr, L"open", wpath->c_str(), nullptr, dir.empty() ? nullptr : wdir->c_str(),
                                SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(h) <= 32) result = Error("open " + path + ": " + systemMessage(GetLastError()));
  }
  if (init == S_OK) CoUninitialize();
  return result;
}

}  // namespace kestrune
