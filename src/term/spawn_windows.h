// What the pseudo-console runner and the hidden command both need to start a
// child: the program found along PATH, its command line, an attribute list.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "error.h"
#include "platform/utf16_windows.h"

namespace term {

using kestrune::Error;
using kestrune::narrow;
using kestrune::Result;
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

// An attribute list freed on every way out.
class Attributes {
public:
  explicit Attributes(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    buf_.resize(size);
    if (InitializeProcThreadAttributeList(list(), count, 0, &size)) {
      ok_ = true;
    } else {
      err_ = GetLastError();
    }
  }
  ~Attributes() {
    if (ok_) DeleteProcThreadAttributeList(list());
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data()); }
  bool ok() const { return ok_; }
  DWORD err() const { return err_; }

private:
  std::vector<char> buf_;
  bool ok_ = false;
  DWORD err_ = 0;
};

}  // namespace term
