// The game's manifest (launcher.json): its record, decoding and accent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "paths.h"

namespace kestrune {

struct source {
  std::string Repo;  // owner/name
  std::string Ref;
  std::string Dir;  // relative to the build root
};

struct choice {
  std::string ID;
  std::string Label;
  std::string Note;
};

struct gameInfo {
  std::string Name;
  std::vector<std::string> Files;
  std::string Steam;
  std::vector<std::string> Registry;
  std::string Get;
};

struct colour {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const colour&) const = default;
};

inline constexpr colour defaultAccent{208, 52, 44, 255};

struct manifest {
  std::string Title;
  std::string Repo;
  std::string Accent;
  std::map<std::string, std::string> Note;
  gameInfo Game;
  std::vector<source> Sources;
  std::map<std::string, std::vector<std::string>> Setup;
  std::string Play;
  std::vector<choice> Choices;

  // The port's short name: the last element of Repo ("." when empty).
  std::string name() const;
  // The ticked identifiers that name a choice, in manifest order.
  std::vector<std::string> picked(const std::vector<std::string>& ticked) const;
  // "a or b and c": what a game folder must hold, for the player.
  std::string filesText() const;
  // Whether dir is the game's folder: it holds each of Game.Files.
  bool isGame(const std::string& dir) const;
  // The game's folder and how it was found; both empty when not found (detect.cpp).
  std::pair<std::string, std::string> findGame() const;
};

// A port's build folder and state file are named after the last part of its
// repository, so that part must be a plain file name: not empty, "." or
// "..", without separators, drive colons or NUL.
bool plainName(std::string_view s);
// A folder inside the build root: plain names joined by "/".
bool plainPath(std::string_view s);

// Decodes launcher.json; on error the manifest is not to be used. A source
// whose dir is not a plainPath is refused: it would be unpacked elsewhere.
Result<manifest> loadManifest(std::string_view bytes);

// The value for the running system, else "default", else empty.
template <class T>
T perOS(const std::map<std::string, T>& m) {
  if (auto it = m.find(systemKey); it != m.end()) return it->second;
  if (auto it = m.find("default"); it != m.end()) return it->second;
  return T{};
}

// The accent rule: "#RRGGBB" (a fourth, highest byte ignored); nullopt when
// the text is not a hexadecimal number of at most 32 bits.
std::optional<colour> parseAccent(const std::string& accent);

}  // namespace kestrune
