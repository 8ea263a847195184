#include <thread>

#include "app.h"
#include "fatal.h"
#include "github.h"

namespace kestrune {

bool checksRelease(std::string_view v, const App& a) { return v.starts_with("v") && a.shots.empty() && !a.games; }

void App::checkRelease() {
  // The manifest never changes in single-game mode; read it here, once.
  std::string repo = m.Repo;
  std::thread([this, repo] {
    guard([&] {
      offer o = latest(repo, version);
      std::lock_guard lock(mu);
      newTag = o.tag;
      newURL = o.url;
    });
  }).detach();
}

}  // namespace kestrune
