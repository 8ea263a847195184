// Steam's binary key-value format written by hand, as Steam writes it, for
// the tests of adding and removing its shortcuts.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune::testing {

inline std::string str(const std::string& k, const std::string& v) {
  return std::string(1, '\x01') + k + '\0' + v + '\0';
}
inline std::string i32(const std::string& k, uint32_t v) {
  std::string s = std::string(1, '\x02') + k + '\0';
  for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (8 * i) & 0xff);
  return s;
}
inline std::string map(const std::string& k, const std::string& body) {
  return std::string(1, '\0') + k + '\0' + body + '\x08';
}

// One game of the player's, with fields and kinds the launcher does not write
// itself (a uint64, a wide string, tags).
inline std::string playersGame() {
  std::string u64 =
      std::string(1, '\x07') + "LastPlayTime64" + '\0' + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  std::string wide = std::string(1, '\x05') + "Note" + '\0' + std::string("h\0i\0\0\0", 6);
  return i32("appid", 0x8badf00d) + str("AppName", "Their Game") + str("Exe", "\"/opt/their/game\"") +
         str("StartDir", "\"/opt/their\"") + u64 + wide + map("tags", str("0", "favourite"));
}

// A list with that one game.
inline std::string playersList() { return map("shortcuts", map("0", playersGame())) + '\x08'; }

}  // namespace kestrune::testing
