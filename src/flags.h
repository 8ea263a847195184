// The command line: -shots DIR, -build, -all[=false], -fullscreen[=false].
#pragma once

#include <string>
#include <vector>

namespace kestrune {

struct Flags {
  std::string shots;
  bool build = false;
  bool all = false;
  // Fill the display (a handheld's game mode starts so without the flag).
  bool fullscreen = false;
};

struct ParsedFlags {
  Flags flags;
  int exitCode = -1;   // >= 0: end the program now with this code
  std::string output;  // what to print on stderr before ending
};

// args: the process arguments after the program's name. allDefault: the
// all flag's default (the build value "all" equals "true").
ParsedFlags parseFlags(const std::vector<std::string>& args, const std::string& prog, bool allDefault);

}  // namespace kestrune
