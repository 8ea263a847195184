/*
 * Finds the program to run, builds its command line and prepares the extended start-up record for
 * launches on Windows. lookPath follows the POSIX rules but accepts both slash kinds, and
 * findExecutable also tries each PATHEXT extension. commandLine quotes every argument so the
 * child's parser returns it unchanged. StartupInfo keeps a one-attribute list in its own buffer
 * and points info_ at it, so info() stays valid only while the object lives. systemText and
 * sysError turn system codes into messages.
 */
#include "term/spawn_windows.h"

#include <cstring>

namespace term {

std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  // FormatMessageW allocates buf itself; when it returns 0 the text falls back to "error N".
  std::string text = n ? narrow(buf, n) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  // Drops trailing line breaks, blanks and full stops, so "Access is denied.\r\n" becomes "Access
  // is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

Error sysError(const std::string& what, DWORD code) { return Error(what + ": " + systemText(code)); }

namespace {

std::string env(const char* name) {
  std::wstring w = wide(name);
  // A null buffer returns the size including the terminating null; 0 means unset or empty. The
  // second call returns the length without it, so narrow drops the null.
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), v.data(), n);
  return narrow(v.data(), n);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t next = s.find(sep, at);
    // When no separator is left, next - at is huge and substr takes the rest: "a;;b" gives "a",
    // "", "b", and "" gives one empty element.
    out.push_back(s.substr(at, next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

bool isFile(const std::string& p) {
  DWORD a = GetFileAttributesW(wide(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isAbsolute(const std::string& p) {
  // A drive path such as "C:\x"; below, a UNC path such as "\\server". "C:x" and "\x" count as
  // relative.
  if (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
  return p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
}

// The path unchanged, then with each extension of PATHEXT.
Result<std::string> findExecutable(const std::string& p) {
  if (isFile(p)) return p;
  std::string exts = env("PATHEXT");
  if (exts.empty()) exts = ".com;.exe;.bat;.cmd";
  for (std::string ext : split(exts, ';')) {
    if (ext.empty()) continue;
    // An entry such as "exe" is treated as ".exe".
    if (ext[0] != '.') ext.insert(ext.begin(), '.');
    if (isFile(p + ext)) return p + ext;
  }
  return Error(p + ": no such program");
}

}  // namespace

Result<std::string> lookPath(const std::string& dir, const std::string& name) {
  if (name.empty()) return Error("no program to run");
  if (name.find_first_of("\\/") != std::string::npos)
    return findExecutable(isAbsolute(name) || dir.empty() ? name : dir + "\\" + name);
  bool onlyHere = false;
  for (std::string d : split(env("PATH"), ';')) {
    // PATH entries may be wrapped in double quotes.
    if (d.size() >= 2 && d.front() == '"' && d.back() == '"') d = d.substr(1, d.size() - 2);
    if (d.empty()) continue;
    auto found = findExecutable(d + "\\" + name);
    if (!found) continue;
    if (isAbsolute(d)) return found;
    onlyHere = true;
  }
  if (onlyHere) return Error("\"" + name + "\" is only in a folder relative to the current one, which is not searched");
  return Error("\"" + name + "\" not found along PATH");
}

namespace {

// The quoting that CommandLineToArgvW undoes.
std::wstring quoteArg(const std::wstring& s) {
  // An empty argument still gets quoted so it appears as "" rather than vanishing.
  if (!s.empty() && s.find_first_of(L" \t\"") == std::wstring::npos) return s;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : s) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes a,
      // three backslashes, a quote, b.
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    out += c;
    slashes = 0;
  }
  // Trailing backslashes are doubled so the closing quote is not escaped.
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

std::wstring commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring p = wide(program);
  bool quote = false;
  // Any character below 0x20, tab included, or a blank makes the program name quoted whole.
  for (wchar_t c : p) quote = quote || c == L' ' || c < 0x20;
  std::wstring line = quote ? L"\"" + p + L"\"" : p;
  for (const std::string& a : args) line += L" " + quoteArg(wide(a));
  return line;
}

StartupInfo::StartupInfo(DWORD attribute, void* value, size_t size) {
  std::memset(&info_, 0, sizeof info_);
  info_.StartupInfo.cb = sizeof info_;
  SIZE_T need = 0;
  // This sizing call only fills need; its failure is expected.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &need);
  buf_.resize(need);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &need)) {
    err_ = GetLastError();
    return;
  }
  // Set before the update so the destructor deletes the list even if the update fails.
  made_ = true;
  if (!UpdateProcThreadAttribute(list, 0, attribute, value, size, nullptr, nullptr)) {
    err_ = GetLastError();
    return;
  }
  info_.lpAttributeList = list;
}

StartupInfo::~StartupInfo() {
  if (made_) DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data()));
}

Status StartupInfo::error() const {
  // lpAttributeList is set only after both steps succeed; err_ holds the failing step's code.
  if (!info_.lpAttributeList) return sysError("attribute list", err_);
  return std::nullopt;
}

}  // namespace term
