// Reading a console child's output through the cleaner; the console runner's
// tests on both systems use it.
#pragma once

#include <string>
#include <string_view>

#include "term/cleaner.h"
#include "term/pty.h"

namespace kestrune::testing {

// Reads the console until the cleaned text holds needle (or, with an empty
// needle, to the end of the stream).
inline std::string readUntil(term::Proc& p, term::Cleaner& c, const std::string& needle = "") {
  std::string out;
  char buf[4096];
  while (needle.empty() || out.find(needle) == std::string::npos) {
    auto r = p.Read(buf, sizeof buf);
    if (!r.ok() || *r == 0) return out + c.Flush();
    out += c.Clean(std::string_view(buf, *r));
  }
  return out;
}

inline std::string readAll(term::Proc& p) {
  term::Cleaner c;
  return readUntil(p, c);
}

}  // namespace kestrune::testing

using kestrune::testing::readAll;
using kestrune::testing::readUntil;
