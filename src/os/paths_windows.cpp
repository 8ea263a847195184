/*
 * Gives the Windows answers for the user's folders, the drives and folder creation. Environment
 * variables come first, and the shell's known-folder lookup is used when they are empty. makeDirs
 * ignores its mode, and the result depends only on whether the folder exists afterwards. Paths
 * cross to the filesystem as UTF-16.
 */
#include "paths.h"

#include <shlobj.h>

#include <system_error>

#include "utf16_windows.h"

namespace kestrune {

namespace {

// The shell's own answer, for a process started without the usual variables.
std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &p) == S_OK && p) out = narrow(p);
  CoTaskMemFree(p);
  return out;
}

}  // namespace

std::string homeDir() {
  std::string h = env("USERPROFILE");
  if (h.empty()) h = knownFolder(FOLDERID_Profile);
  return h;
}

std::vector<std::string> mediaRoots() {
  std::vector<std::string> out;
  DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; i++)
    if (drives & (1u << i)) out.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
  return out;
}

std::string configDir() {
  std::string a = env("APPDATA");
  if (a.empty()) a = knownFolder(FOLDERID_RoamingAppData);
  return a;
}

bool makeDirs(const std::string& path, int) {
  std::error_code ec;
  std::filesystem::path p = fsPath(path);
  std::filesystem::create_directories(p, ec);
  return std::filesystem::is_directory(p, ec);
}

std::filesystem::path fsPath(std::string_view s) { return std::filesystem::path(wide(std::string(s))); }

std::string fromFsPath(const std::filesystem::path& p) { return narrow(p.native()); }

}  // namespace kestrune
