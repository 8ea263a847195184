// Hidden commands: CREATE_NO_WINDOW, the null device for every standard
// stream but the one whose output is kept.
#include "term/hidden.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "term/spawn_windows.h"

namespace term {

namespace {

constexpr DWORD attributeHandleList = 0x00020002;  // PROC_THREAD_ATTRIBUTE_HANDLE_LIST

// Environment names are compared ordinally and without case, as Windows treats them.
bool sameKey(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The launcher's environment with the given entries set, as a block.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // Each entry ends with its own NUL and the block ends with an empty one.
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      std::wstring kv(e);
      size_t eq = kv.find(L'=', 1);  // "=C:=C:\\x" keeps its leading '='
      entries.emplace_back(kv.substr(0, eq), eq == std::wstring::npos ? L"" : kv.substr(eq + 1));
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : set) {
    std::wstring key = wide(k), value = wide(v);
    bool found = false;
    // Every entry with a matching key is overwritten; a key not found is appended at the end.
    for (auto& e : entries) {
      if (sameKey(e.first, key)) {
        e.second = value;
        found = true;
      }
    }
    if (!found) entries.emplace_back(key, value);
  }
  std::wstring block;
  // The result ends with two NULs, and its wide characters match CREATE_UNICODE_ENVIRONMENT below.
  for (const auto& [k, v] : entries) block += k + L"=" + v + L'\0';
  block += L'\0';
  return block;
}

}  // namespace

Result<std::string> Command::run(bool keep) {
  auto path = lookPath(dir_, name_);
  if (!path) return path.error();
  // Handles made with this are inheritable; the read end is then made not inheritable so that only
  // the child's ends pass on.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                           0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return sysError("NUL", GetLastError());
  HANDLE outRead = nullptr, outWrite = nullptr;
  if (keep) {
    if (!CreatePipe(&outRead, &outWrite, &sa, 0)) {
      DWORD e = GetLastError();
      CloseHandle(nul);
      return sysError("pipe", e);
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  }
  // Closes the launcher's copies of the child's handles; outWrite has to go so that ReadFile sees
  // the pipe end once the child's copies close.
  auto closeOurs = [&] {
    CloseHandle(nul);
    if (outWrite) CloseHandle(outWrite);
    outWrite = nullptr;
  };

  // Only these handles are inherited, not every inheritable one the launcher has.
  HANDLE inherit[2] = {nul, outWrite};
  // Without keep the list covers only nul, since outWrite is still null.
  StartupInfo start(attributeHandleList, inherit, (keep ? 2 : 1) * sizeof(HANDLE));
  if (Status err = start.error()) {
    closeOurs();
    if (outRead) CloseHandle(outRead);
    return *err;
  }
  STARTUPINFOEXW& si = start.info();
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul;
  si.StartupInfo.hStdOutput = keep ? outWrite : nul;
  si.StartupInfo.hStdError = nul;
  std::wstring line = commandLine(*path, args_);
  std::wstring wdir = wide(dir_);
  std::wstring block = environmentBlock(env_);
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  // Inheritance must be on for the handle list to hand anything over.
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                block.data(), dir_.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
  // The error is taken before closeOurs, whose CloseHandle calls may change it.
  DWORD startErr = started ? 0 : GetLastError();
  closeOurs();
  if (!started) {
    if (outRead) CloseHandle(outRead);
    return sysError("starting " + *path, startErr);
  }
  CloseHandle(pi.hThread);
  std::string text;
  DWORD code = 0;
  {
    // The process handle stays open while the callback lives: it can only
    // ever end this command.
    std::stop_callback onStop(stop_, [&] { TerminateProcess(pi.hProcess, 1); });
    if (keep) {
      char buf[4096];
      DWORD got;
      while (ReadFile(outRead, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
      CloseHandle(outRead);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    // A code that cannot be read counts as success.
    if (!GetExitCodeProcess(pi.hProcess, &code)) code = 0;
  }
  CloseHandle(pi.hProcess);
  if (stop_.stop_requested()) return Error(name_ + " was stopped");
  // The code is a DWORD, so a status such as an exception code prints as an unsigned number.
  if (code != 0) return Error("exit status " + std::to_string(code));
  return text;
}

}  // namespace term
