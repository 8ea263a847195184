#include "shell.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <string>

#include "utf16_windows.h"

namespace kestrune {

namespace {

// ShellExecute's own codes; below 26 they are the system's error codes.
std::string shellError(INT_PTR code) {
  switch (code) {
    case 0: return "the system is out of memory or resources";
    case SE_ERR_SHARE: return "a sharing violation occurred";
    case SE_ERR_ASSOCINCOMPLETE: return "the file name association is incomplete or invalid";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return "the program that opens it did not answer";
    case SE_ERR_NOASSOC: return "no program is associated with this kind of file";
    case SE_ERR_DLLNOTFOUND: return "a library the program needs was not found";
    default: return systemMessage(static_cast<DWORD>(code));
  }
}

}  // namespace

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
    // The answer itself is the error code; GetLastError may say something else.
    if (INT_PTR code = reinterpret_cast<INT_PTR>(h); code <= 32)
      result = Error("open " + path + ": " + shellError(code));
  }
  if (init == S_OK) CoUninitialize();
  return result;
}

// Play hands scripts to the shell here, which starts .cmd and .bat files itself.
Result<std::function<void(std::stop_token)>> startScript(const std::string& path) {
  return Error("start " + path + ": on Windows scripts start through the shell");
}

}  // namespace kestrune
