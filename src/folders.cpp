// The folders the player picks, the game's and the build's: the system's
// dialog, asked in the background while the window keeps drawing.
#include "folders.h"

#include <utility>

#include "actions.h"
#include "paths.h"

namespace kestrune {

void dialogFolder(Tasks& tasks, const std::string& caption, std::shared_ptr<std::stop_source> stop,
                  std::function<void(Result<std::string>)> done) {
  tasks.run([&tasks, caption, stop = std::move(stop), done = std::move(done)](std::stop_token token) {
    std::stop_callback closing(token, [stop] { stop->request_stop(); });
    auto got = askFolder(caption, stop->get_token());
    // Shutting down: no screen is left to hear of it.
    if (token.stop_requested()) return;
    if (got && !got->empty()) got = clean(*got);
    tasks.post([done, got = std::move(got)]() mutable { done(std::move(got)); });
  });
}

}  // namespace kestrune
