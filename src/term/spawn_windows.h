// What the pseudo-console runner and the hidden command both need to start a
// child: the program found along PATH, its command line, its start-up record.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "utf16_windows.h"

namespace term {

using kestrune::Error;
using kestrune::narrow;
using kestrune::Result;
using kestrune::Status;
using kestrune::wide;

// The system's sentence for an error code, without its closing full stop.
std::string systemText(DWORD code);
Error sysError(const std::string& what, DWORD code);

// A name with a separator is taken from dir; a bare name only along PATH,
// never from the current folder (a program planted there must not run).
Result<std::string> lookPath(const std::string& dir, const std::string& name);

// The program and its arguments as one line, quoted the way the child's
// CommandLineToArgvW takes it apart.
std::wstring commandLine(const std::string& program, const std::vector<std::string>& args);

// A start-up record that carries one process attribute; the attribute list
// is freed on every way out. value is not copied: it must outlive the start.
class StartupInfo {
public:
  StartupInfo(DWORD attribute, void* value, size_t size);
  ~StartupInfo();
  StartupInfo(const StartupInfo&) = delete;
  StartupInfo& operator=(const StartupInfo&) = delete;

  // Why the list could not be made, if it could not.
  Status error() const;
  STARTUPINFOEXW& info() { return info_; }

private:
  STARTUPINFOEXW info_;
  std::vector<char> buf_;
  bool made_ = false;
  DWORD err_ = 0;
};

}  // namespace term
