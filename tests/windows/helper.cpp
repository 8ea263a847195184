// The child that the Windows tests start: each mode is one behaviour a setup
// program may show (print, exit with a code, start more processes, outlive
// its parent).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "term/cleaner.h"
#include "term/pty.h"
#include "utf16_windows.h"

using kestrune::narrow;
using kestrune::wide;

namespace {

// Longer than any test needs; a sleeper that a failed test left behind still
// ends by itself.
constexpr DWORD sleepLimit = 300000;

// UTF-16 to a console, whatever its code page; UTF-8 to a pipe or file.
void say(HANDLE to, const std::string& line) {
  DWORD mode, done;
  if (GetConsoleMode(to, &mode)) {
    std::wstring w = wide(line + "\n");
    WriteConsoleW(to, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
  } else {
    std::string s = line + "\n";
    WriteFile(to, s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
  }
}

void say(const std::string& line) { say(GetStdHandle(STD_OUTPUT_HANDLE), line); }

std::vector<std::string> arguments() {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(narrow(w[i]));
  LocalFree(w);
  return args;
}

std::string self() {
  wchar_t path[MAX_PATH];
  return narrow(std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH)));
}

std::string env(const std::string& name) {
  std::wstring w = wide(name);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return "(unset)";
  std::wstring v(n, L'\0');
  v.resize(GetEnvironmentVariableW(w.c_str(), v.data(), n));
  return narrow(v);
}

// Starts this program again in mode "sleep"; returns its pid, or 0.
DWORD startSleeper(DWORD flags) {
  std::wstring line = L"\"" + wide(self()) + L"\" sleep";
  STARTUPINFOW si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) {
    say("cannot start a sleeper: error " + std::to_string(GetLastError()));
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

// A grandchild started with flags, announced, then wait to be stopped.
int tree(DWORD flags, bool stay) {
  DWORD pid = startSleeper(flags);
  if (!pid) return 2;
  say("pids " + std::to_string(GetCurrentProcessId()) + " " + std::to_string(pid));
  if (stay) Sleep(sleepLimit);
  return 0;
}

// Starts "tree" through the console runner and writes its "pids" line to the
// inherited handle, then waits: the test ends this process from outside, as
// a launcher that dies.
int launch(HANDLE report) {
  auto p = term::Start("", self(), {"tree"});
  if (!p) {
    say(report, "start failed: " + p.error().message());
    return 2;
  }
  term::Cleaner c;
  std::string out;
  char buf[4096];
  size_t at;
  while ((at = out.find("pids ")) == std::string::npos || out.find('\n', at) == std::string::npos) {
    auto r = (*p)->Read(buf, sizeof buf);
    if (!r || *r == 0) {
      say(report, "no pids in: " + out);
      return 2;
    }
    out += c.Clean(std::string_view(buf, *r));
  }
  say(report, out.substr(at, out.find('\n', at) - at));
  Sleep(sleepLimit);
  return 0;
}

}  // namespace

int main() {
  std::vector<std::string> a = arguments();
  std::string mode = a.size() > 1 ? a[1] : "";
  if (mode == "print") {
    for (size_t i = 2; i < a.size(); ++i) say(a[i]);
    return 0;
  }
  if (mode == "exit" && a.size() > 2) ExitProcess(static_cast<UINT>(std::strtoul(a[2].c_str(), nullptr, 10)));
  if (mode == "env") {
    for (size_t i = 2; i < a.size(); ++i) say(a[i] + "=" + env(a[i]));
    return 0;
  }
  if (mode == "cwd") {
    wchar_t dir[MAX_PATH];
    say(narrow(std::wstring(dir, GetCurrentDirectoryW(MAX_PATH, dir))));
    return 0;
  }
  // What arrives on the standard input, up to its end.
  if (mode == "stdin") {
    char buf[256];
    DWORD got = 0, total = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) total += got;
    say("read " + std::to_string(total));
    return 0;
  }
  // One typed line, answered once it has arrived.
  if (mode == "read") {
    say("ready");
    char buf[256];
    DWORD got = 0;
    std::string line;
    while (line.find('\n') == std::string::npos &&
           ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0)
      line.append(buf, got);
    line = line.substr(0, line.find_first_of("\r\n"));
    say("got " + line);
    return 0;
  }
  if (mode == "sleep") {
    Sleep(sleepLimit);
    return 0;
  }
  if (mode == "tree") return tree(0, true);
  // Out of the job and off the console: neither Kill nor the console's end
  // reaches it.
  if (mode == "breakaway") return tree(CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS, true);
  // Off the console, then end at once: the child's end must not stop it.
  if (mode == "leave") return tree(DETACHED_PROCESS, false);
  if (mode == "launch" && a.size() > 2)
    return launch(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(a[2].c_str(), nullptr, 10))));
  say(GetStdHandle(STD_ERROR_HANDLE),
      "usage: helper print|exit|env|cwd|stdin|read|sleep|tree|breakaway|leave|launch ...");
  return 2;
}
