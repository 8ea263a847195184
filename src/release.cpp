// The check for a newer release of this launcher, from the single-game mode.
#include "release.h"

#include <stop_token>
#include <utility>

namespace kestrune {

void findNewRelease(Tasks& tasks, const std::string& repo, const std::string& current,
                    std::function<void(const offer&)> found) {
  tasks.run([&tasks, repo, current, found = std::move(found)](std::stop_token token) {
    offer o = latest(repo, current, token);
    if (o.tag.empty()) return;
    tasks.post([found, o] { found(o); });
  });
}

}  // namespace kestrune
