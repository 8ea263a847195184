/*
 * Parses the command line, then, unless the flags already settle the run, builds the app inside
 * guard and prints what start-up found, because no window exists yet to show it.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "app.h"
#include "buildinfo.h"
#include "fatal.h"
#include "flags.h"

using namespace kestrune;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string prog = argc > 0 ? argv[0] : "kestrune-launcher";
  // The third argument is true only when the build's all setting reads exactly "true".
  ParsedFlags p = parseFlags(args, prog, std::string(buildinfo::all) == "true");
  // A non-negative exitCode means parsing decided the run on its own: its text goes to stderr and
  // the process ends with that code.
  if (p.exitCode >= 0) {
    std::fputs(p.output.c_str(), stderr);
    return p.exitCode;
  }
  guard([&] {
    note("start {} {} ({})", prog, buildinfo::version, buildinfo::commit);
    auto app = newApp(p.flags.all);
    // The app is dereferenced only after this check, with fatal given the error on failure.
    if (!app) fatal(app.error());
    App& a = **app;
    a.shots = p.flags.shots;
    // The window is not built yet: report what start-up settled on.
    std::printf("kestrune installer %s: the window is not built yet; start-up found:\n", buildinfo::version);
    std::printf("  game:      %s\n", a.m.Title.c_str());
    std::printf("  state:     %s\n", a.stPath.c_str());
    std::printf("  root:      %s\n", a.st.Root.c_str());
    std::printf("  game dir:  %s (%s)\n", a.st.Game.empty() ? "not found" : a.st.Game.c_str(), a.found.c_str());
    std::printf("  launchers: %zu, first screen %d\n", a.launchers.size(), a.scr);
    std::printf("  log:       %s\n", logPath().c_str());
  });
  return 0;
}
