// The folders the player picks, the game's and the build's: the system's
// dialog, or the launcher's own browser where a dialog would be out of reach.
#include <cstdint>

#include "actions.h"
#include "app.h"
#include "fatal.h"
#include "paths.h"

namespace kestrune {

void App::browseFolder(const std::string& caption, const std::string& start,
                       std::function<void(const std::string&)> then) {
  browse.caption = caption;
  browse.then = std::move(then);
  browse.from = scr;
  browse.begin(start);
  scr = screenBrowse;
}

void App::pickFolder(const std::string& caption, const std::string& start,
                     std::function<void(const std::string&)> then) {
  if (asking) return;
  // A controller in hand, or a screen that fills the display: a desktop
  // dialog would be out of reach or behind the window.
  if (full || kit.last() == device::pad) {
    browseFolder(caption, start, std::move(then));
    return;
  }
  // The dialog blocks its own thread only: the window keeps drawing meanwhile,
  // and waits for it.
  asking = true;
  auto stop = std::make_shared<std::stop_source>();
  dialogStop = stop;
  uint64_t at = visit;
  int from = scr;
  tasks.run([this, caption, start, then = std::move(then), stop, at, from](std::stop_token token) {
    std::stop_callback closing(token, [stop] { stop->request_stop(); });
    auto got = askFolder(caption, stop->get_token());
    // Shutting down: no screen is left to hear of it.
    if (token.stop_requested()) return;
    ui([this, stop, at, from, caption, start, got = std::move(got), then] {
      if (dialogStop == stop) {
        asking = false;
        dialogStop.reset();
      }
      if (!got) {
        // No dialog program on this system: the launcher's own browser instead.
        note("folder dialog: {}", got.error().message());
        if (at == visit && scr == from && !run.running()) browseFolder(caption, start, then);
        return;
      }
      if (got->empty() || stop->stop_requested()) return;
      std::string path = clean(*got);
      // An answer for a screen that has gone, or one that came while a build
      // runs, would change what that build uses.
      if (at != visit || scr != from || run.running()) {
        note("folder dialog answered {} after its screen had gone; dropped", path);
        return;
      }
      then(path);
    });
  });
}

void App::closeDialog() {
  // The window is the player's again at once; whatever the dialog still says is dropped.
  if (dialogStop) dialogStop->request_stop();
  dialogStop.reset();
  asking = false;
}

void App::chooseGame() {
  pickFolder("The folder " + port.m.Game.Name + " is installed in", port.st.Game, [this](const std::string& path) {
    if (port.m.isGame(path)) {
      port.st.Game = path;
      port.found = "Chosen by you";
      msg.clear();
    } else {
      say("That folder has no " + port.m.filesText() + ". Pick the one the game is installed in.", tone::bad);
    }
  });
}

void App::chooseRoot() {
  pickFolder("Where to build it", port.st.Root, [this](const std::string& path) {
    port.st.Root = path;
    port.findLaunchers();
  });
}

}  // namespace kestrune
