#include "steam.h"

#include <windows.h>

#include "registry.h"

namespace kestrune {

// Steam records where it lives; the default folder covers an install whose
// values are gone.
std::vector<std::string> steamRoots() {
  return {regValue("HKCU\\Software\\Valve\\Steam\\SteamPath"),
          regValue("HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam\\InstallPath"), "C:\\Program Files (x86)\\Steam"};
}

// Steam keeps its process id under ActiveProcess while it runs, 0 once it ends.
bool steamRunning() {
  DWORD pid = 0, size = sizeof(pid);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam\\ActiveProcess", L"pid", RRF_RT_REG_DWORD, nullptr, &pid,
                   &size) != ERROR_SUCCESS ||
      pid == 0)
    return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

}  // namespace kestrune
