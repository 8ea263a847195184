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

void App::pickFolder(const std::string& caption, std::function<void(const std::string&)> then) {
  // The dialog blocks its own thread only: the window keeps drawing meanwhile.
  tasks.run([this, caption, then = std::move(then)](std::stop_token token) {
    auto got = askFolder(caption, token);
    if (!got) {
      std::string text = got.error().message();
      ui([this, text] { msg = text; });
      return;
    }
    if (got->empty() || token.stop_requested()) return;
    std::string path = clean(*got);
    ui([then, path] { then(path); });
  });
}

void App::chooseGame() {
  pickFolder("The folder " + port.m.Game.Name + " is installed in", [this](const std::string& path) {
    if (port.m.isGame(path)) {
      port.st.Game = path;
      port.found = "Chosen by you";
      msg.clear();
    } else {
      msg = "That folder has no " + port.m.filesText() + ". Pick the one the game is installed in.";
    }
  });
}

void App::chooseRoot() {
  pickFolder("Where to build it", [this](const std::string& path) {
    port.st.Root = path;
    port.findLaunchers();
  });
}

}  // namespace kestrune
