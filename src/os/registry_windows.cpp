/*
 * Reads a registry string value named as one backslash path. For "HKCU\Software\X\Name", the root
 * is HKCU, the key is "Software\X" and the value is "Name"; only HKLM and HKCU are accepted. The
 * value is queried twice, first for its size and then for its data. Other value types, and any
 * failure, give empty.
 */
#include "registry.h"

#include <windows.h>

#include <string>

#include "utf16_windows.h"

namespace kestrune {

std::string regValue(const std::string& path) {
  size_t last = path.rfind('\\');
  if (last == std::string::npos) return {};
  std::string name = path.substr(last + 1);
  std::string rest = path.substr(0, last);
  size_t first = rest.find('\\');
  std::string root = first == std::string::npos ? rest : rest.substr(0, first);
  std::string key = first == std::string::npos ? std::string() : rest.substr(first + 1);

  HKEY rootKey;
  if (root == "HKLM") {
    rootKey = HKEY_LOCAL_MACHINE;
  } else if (root == "HKCU") {
    rootKey = HKEY_CURRENT_USER;
  } else {
    return {};
  }

  HKEY k;
  if (RegOpenKeyExW(rootKey, wide(key).c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return {};
  std::wstring wname = wide(name);
  std::string out;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(k, wname.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // One extra wide character leaves room for a terminator the stored data may lack; trailing
    // NULs are trimmed after the read.
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (RegQueryValueExW(k, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      buf.resize(got / sizeof(wchar_t));
      while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
      out = narrow(buf);
    }
  }
  RegCloseKey(k);
  return out;
}

}  // namespace kestrune
