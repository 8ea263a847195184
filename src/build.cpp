// The App's side of a build: what starts and stops it from the screens, and
// the screen that follows its end.
#include "app.h"
#include "fatal.h"
#include "file.h"
#include "notify.h"
#include "paths.h"

namespace kestrune {

void App::build() {
  if (!port.m.isGame(port.st.Game)) return;
  if (run.running()) {
    say("The last build is still stopping. Try again in a moment.");
    return;
  }
  // One launcher builds in a build folder at a time: two setups in one folder
  // spoil each other, so a lock that cannot be taken stops the build too.
  auto held = port.lockBuild();
  if (!held) {
    say(held.error().hint(), tone::bad);
    return;
  }
  port.save();
  auto j = std::make_shared<job>();
  j->root = port.st.Root;
  j->dir = port.repoDir();
  j->argv = port.setupCommand();
  j->play = port.m.Play;
  j->srcs.push_back(source{port.m.Repo, port.commit, port.m.name()});
  j->srcs.insert(j->srcs.end(), port.m.Sources.begin(), port.m.Sources.end());
  scr = screenWork;
  buildAt = now();
  msg.clear();
  details = false;
  std::string header = "kestrune installer: " + port.m.Repo + " at " + port.commit + ", " + systemKey + "/" +
                       archKey() + "\ngame: " + port.st.Game + "\nbuilding in: " + j->dir + "\n";
  run.start(j, std::move(*held), join(port.st.Root, "logs"), port.m.name(), header);
}

void App::ended(int64_t code) {
  port.findLaunchers();
  bool ok = code == 0 && !port.launchers.empty();
  if (ok) {
    port.st.Built = port.commit;
    port.save();
    scr = screenDone;
  } else if (code != -2) {
    // The setup's success with nothing to play says what was looked for, and where.
    if (code == 0)
      run.explain("The setup finished but left no launcher script (looked for " + port.m.Play + " in " +
                  port.repoDir() + ").");
    scr = screenFail;
  }
  if (code != -2) tellEnd(ok);
}

void App::tellEnd(bool ok) {
  // A short build is watched to its end; a long one is often left behind other windows.
  if (now() - buildAt < longBuild || in->Focused()) return;
  in->Flash();
  std::string name = port.m.Title.empty() ? "Your kestrune" : port.m.Title;
  std::string summary = ok ? name + " is ready to play" : "The build of " + name + " stopped";
  std::string body = ok ? "Built in " + port.repoDir() : run.snapshot().reason;
  tasks.run([summary, body](std::stop_token) {
    if (auto err = notifyDesktop(summary, body)) note("no desktop notification: {}", err->message());
  });
}

void App::cancel() {
  run.cancel();
  scr = screenStart;
  say("Stopped. Build again to carry on: finished steps are kept.");
}

}  // namespace kestrune
