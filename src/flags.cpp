/*
 * Parses the launcher's command line. parseFlags walks the arguments in order and stops at the
 * first one that is not a flag, or at "--". It accepts both -name and --name, and a value may
 * follow as name=value. -shots also takes its value from the next argument, and the three boolean
 * flags go through parseBool. -h or -help ends the run with code 0 and prints the usage text. Any
 * error ends it with code 2 and prints the message followed by the usage text.
 */
#include "flags.h"

#include <optional>

namespace kestrune {

namespace {

std::optional<bool> parseBool(const std::string& s) {
  // These are the only spellings accepted; anything else, such as "yes", gives nullopt, which the
  // caller turns into a parse error.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

std::string usage(const std::string& prog, bool allDefault) {
  std::string u = "Usage of " + prog + ":\n";
  u += "  -all\n    \tthe all-games launcher: open on the list of games";
  if (allDefault) u += " (default true)";
  u += "\n";
  u += "  -build\n    \tstart building at once (the game found or chosen before)\n";
  u += "  -fullscreen\n    \tfill the display, the screens scaled to fit (F11 or the controller's Back button toggles "
       "it)\n";
  u += "  -shots string\n    \trender each screen into this folder as a PNG, then quit\n";
  return u;
}

}  // namespace

ParsedFlags parseFlags(const std::vector<std::string>& args, const std::string& prog, bool allDefault) {
  ParsedFlags p;
  p.flags.all = allDefault;
  // Every error path sets exit code 2 and returns a copy of p, so flags already set stay in it.
  auto failWith = [&](const std::string& msg) {
    p.exitCode = 2;
    p.output = msg + "\n" + usage(prog, allDefault);
    return p;
  };
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // A lone "-" is too short to be a flag, so it ends the flags here.
    if (a.size() < 2 || a[0] != '-') break;  // the first non-flag ends the flags
    std::string body = a.substr(a[1] == '-' ? 2 : 1);
    // This test comes before the empty-body test below, so "--" ends the flags instead of failing
    // as bad syntax.
    if (a == "--") break;
    // For example, "---x" and "-=x" are refused here.
    if (body.empty() || body[0] == '-' || body[0] == '=') return failWith("bad flag syntax: " + a);
    std::string name = body, value;
    bool hasValue = false;
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      p.exitCode = 0;
      p.output = usage(prog, allDefault);
      return p;
    }
    if (name == "shots") {
      if (!hasValue) {
        if (i + 1 >= args.size()) return failWith("flag needs an argument: -shots");
        // "-shots out" takes "out" as the value and skips past it, while "-shots=" gives an empty
        // folder.
        value = args[++i];
      }
      p.flags.shots = value;
    } else if (name == "build" || name == "all" || name == "fullscreen") {
      // A bare boolean flag means true, and "-all=false" sets it to false.
      bool v = true;
      if (hasValue) {
        auto b = parseBool(value);
        if (!b) return failWith("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
        v = *b;
      }
      (name == "build" ? p.flags.build : name == "all" ? p.flags.all : p.flags.fullscreen) = v;
    } else {
      return failWith("flag provided but not defined: -" + name);
    }
  }
  // exitCode stays -1, which tells the caller to go on running.
  return p;
}

}  // namespace kestrune
