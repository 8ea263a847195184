#include "system.h"

#include <stdlib.h>

#include "utf16_windows.h"

namespace kestrune {

extern const char* const systemKey = "windows";
extern const bool windows = true;
extern const char sep = '\\';

// The wide call: getenv would give the value in the ANSI code page, which
// cannot spell every name (a profile under C:\Users\Jürgen on a Greek system).
std::string selfPath() {
  std::wstring p(MAX_PATH, L'\0');
  for (;;) {
    DWORD got = GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size()));
    if (got == 0) return {};
    // A full buffer may hold a cut name: ask again with more room.
    if (got < p.size()) {
      p.resize(got);
      return narrow(p);
    }
    p.assign(p.size() * 2, L'\0');
  }
}

std::string env(const std::string& name) {
  std::wstring n = wide(name);
  std::wstring v(64, L'\0');
  for (;;) {
    DWORD got = GetEnvironmentVariableW(n.c_str(), v.data(), static_cast<DWORD>(v.size()));
    if (got == 0) return {};
    if (got < v.size()) {
      v.resize(got);
      return narrow(v);
    }
    // Too small: got is the size needed, the terminating zero included.
    v.assign(got, L'\0');
  }
}

Status setEnv(const std::string& name, const std::string& value) {
  // The C runtime's copy and the process's block both change: children see it.
  if (_wputenv_s(wide(name).c_str(), wide(value).c_str()) != 0) return Error("setting " + name + " failed");
  return std::nullopt;
}

Status unsetEnv(const std::string& name) {
  // An empty value is how the C runtime removes a variable.
  if (_wputenv_s(wide(name).c_str(), L"") != 0) return Error("removing " + name + " failed");
  return std::nullopt;
}

}  // namespace kestrune
