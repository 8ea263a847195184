// The App's side of a build: what starts and stops it from the screens, and
// the screen that follows its end.
#include "app.h"
#include "file.h"
#include "paths.h"

namespace kestrune {

void App::build() {
  if (!port.m.isGame(port.st.Game)) return;
  if (run.running()) {
    msg = "The last build is still stopping. Try again in a moment.";
    return;
  }
  // One launcher builds in a build folder at a time: two setups in one folder
  // spoil each other, so a lock that cannot be taken stops the build too.
  auto held = port.lockBuild();
  if (!held) {
    msg = held.error().hint();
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
  msg.clear();
  details = false;
  std::string header = "kestrune installer: " + port.m.Repo + " at " + port.commit + ", " + systemKey + "/" +
                       archKey() + "\ngame: " + port.st.Game + "\nbuilding in: " + j->dir + "\n";
  run.start(j, std::move(*held), join(port.st.Root, "logs"), port.m.name(), header);
}

void App::ended(int64_t code) {
  port.findLaunchers();
  if (code == 0 && !port.launchers.empty()) {
    port.st.Built = port.commit;
    port.save();
    scr = screenDone;
  } else if (code != -2) {
    scr = screenFail;
  }
}

void App::cancel() {
  run.cancel();
  scr = screenStart;
  msg = "Stopped. Build again to carry on: finished steps are kept.";
}

}  // namespace kestrune
