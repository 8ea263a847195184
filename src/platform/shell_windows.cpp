#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <string>

#include "actions.h"
#include "platform/utf16_windows.h"

namespace kestrune {

Status shellOpen(const std::string& path, const std::string& dir) {
  // A std::thread is one system thread for its whole life, so the COM
  // apartment set up here stays with this call.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  Status result;
  // Windows cannot take a NUL inside a path; the conversion would cut it short.
  if (path.find('\0') != std::string::npos || dir.find('\0') != std::string::npos) {
    result = Error("open " + path + ": a NUL character in the path");
  } else {
    std::wstring wpath = wide(path), wdir = wide(dir);
    HINSTANCE h =
        ShellExecuteW(nullptr, L"open", wpath.c_str(), nullptr, dir.empty() ? nullptr : wdir.c_str(), SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(h) <= 32) result = Error("open " + path + ": " + systemMessage(GetLastError()));
  }
  if (init == S_OK) CoUninitialize();
  return result;
}

}  // namespace kestrune
