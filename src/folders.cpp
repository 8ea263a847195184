#include <cstdint>

#include "actions.h"
#include "app.h"
#include "fatal.h"
#include "paths.h"

namespace kestrune {

std::optional<std::string> base64Decode(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    // Padding may only end the text: "x===" and "xy=z" are not Base64.
    size_t pad = 0;
    if (last && s[i + 3] == '=') pad = s[i + 2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    for (size_t j = 0; j < 4; j++) {
      int v = j < 4 - pad ? value(s[i + j]) : 0;
      if (v < 0) return std::nullopt;
      bits = bits << 6 | static_cast<uint32_t>(v);
    }
    out += static_cast<char>(bits >> 16 & 0xFF);
    if (pad < 2) out += static_cast<char>(bits >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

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
