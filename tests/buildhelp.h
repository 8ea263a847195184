// Driving a build from a test without the window: run what the frame loop
// would run, and wait for the build task to end.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "app.h"
#include "recording.h"
#include "testserver.h"
#include "testutil.h"

namespace kestrune::testing {

// A home, a configuration folder and a loopback server of the test's own, the
// web host pointed at it: builds run for real and touch nothing else.
struct loopbackHome {
  TempDir home;
  EnvVar h{"HOME", home.path()};
  EnvVar cfg{"XDG_CONFIG_HOME", home / "cfg"};
  EnvVar data{"XDG_DATA_HOME", std::nullopt};
  TestServer srv;
  EnvVar web{"KESTRUNE_GITHUB_WEB", srv.url()};
};

// The loopback port: corvalent/port, a game folder known by game.dat, a
// setup.sh run with the game folder, launchers named play*.
inline manifest loopbackPort() {
  manifest m;
  m.Repo = "corvalent/port";
  m.Play = "play*";
  m.Game.Files = {"game.dat"};
  m.Setup = {{"default", {"/bin/sh", "./setup.sh", "{game}"}}};
  return m;
}

// Saves st as the port m's state file, as an earlier session would have left it.
inline void saveState(const manifest& m, const state& st) {
  writeFile(join(stateDir(), m.name() + ".json"), encodeState(st));
}

// Saves st and loads the port for m: the program's own way to a port set up so.
inline void loadSaved(App& a, const manifest& m, const state& st, const std::string& rev = buildinfo::commit) {
  saveState(m, st);
  a.load(m, rev);
}

// Loads the port m as the launcher finds it after a build: its state file
// names root as the build root, and the build folder holds the scripts.
inline void loadBuilt(App& a, const manifest& m, const std::string& root, const std::vector<std::string>& scripts) {
  state st;
  st.Root = root;
  for (const std::string& s : scripts) writeFile(root + "/" + m.name() + "/" + s, "#!/bin/sh\n", 0755);
  loadSaved(a, m, st);
}

// A build run of a test's own. The tasks are declared last, as in App, so
// that they stop (and the build's task with them) before the run goes.
struct handRun {
  explicit handRun(std::function<void(int64_t)> ended = [](int64_t) {}) : run{tasks, std::move(ended)} {}
  BuildRun run;
  Tasks tasks;
};

// Runs the queued functions once, as an update does.
inline void runLater(App& a) { a.background().runPosted(); }

// Waits until the build task has finished and its follow-up has run.
inline bool waitBuild(App& a, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!a.building()) {
      runLater(a);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace kestrune::testing

using kestrune::testing::loadSaved;
using kestrune::testing::loopbackHome;
using kestrune::testing::loopbackPort;
using kestrune::testing::runLater;
using kestrune::testing::waitBuild;
