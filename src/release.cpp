// The check for a newer release of this launcher, from the single-game mode.
#include "app.h"
#include "fatal.h"
#include "github.h"

namespace kestrune {

bool checksRelease(std::string_view v, bool captures, const App& a) {
  return v.starts_with("v") && !captures && !a.picker.games;
}

void App::checkRelease() {
  // The manifest never changes in single-game mode; read it here, once.
  std::string repo = port.m.Repo;
  tasks.run([this, repo](std::stop_token token) {
    offer o = latest(repo, version, token);
    if (o.tag.empty()) return;
    ui([this, o] {
      newTag = o.tag;
      newURL = o.url;
    });
  });
}

}  // namespace kestrune
