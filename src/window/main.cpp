// The program's start: its flags, the App, and the window, or the captures
// rendered without one.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "buildinfo.h"
#include "fatal.h"
#include "flags.h"
#include "github.h"
#include "offscreen.h"
#include "window_sdl.h"

using namespace kestrune;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string prog = argc > 0 ? argv[0] : "kestrune-launcher";
  ParsedFlags p = parseFlags(args, prog, std::string(buildinfo::all) == "true");
  if (p.exitCode >= 0) {
    std::fputs(p.output.c_str(), stderr);
    return p.exitCode;
  }
  guard([&] {
    note("start {} {} ({})", prog, buildinfo::version, buildinfo::commit);
    sweepLeftovers();
    auto app = newApp(p.flags.all);
    if (!app) fatal(app.error());
    App& a = **app;
    bool captures = !p.flags.shots.empty();
    // Captures stage their scenes in memory only: no build, no saved state.
    if (p.flags.build && !captures) a.build();
    if (checksRelease(buildinfo::version, captures, a)) a.checkRelease();
    // Captures need no window, so they render with no display at all.
    windowSpec spec{900, 580, 30, p.flags.fullscreen || inGameMode()};
    if (auto err = captures ? runOffscreen(a, spec, p.flags.shots) : runWindow(a, spec)) fatal(*err);
    // The record goes only once its tasks have ended: a build stops its
    // setup's tree, a dialog closes, a wait for a game gives up.
    a.background().stopAll();
  });
  return 0;
}
