#include "app.h"

#include <cstdlib>

#include "embedded.h"
#include "json.h"

namespace kestrune {

Result<std::unique_ptr<App>> newApp(bool allGames) {
  auto a = std::make_unique<App>();
#ifdef _WIN32
  _putenv_s("KESTRUNE_LAUNCHER", "1");
#else
  setenv("KESTRUNE_LAUNCHER", "1", 1);
#endif
  if (allGames) {
    // The catalog arrives with the all-games mode.
    a->games.emplace();
    a->isBuilt.assign(a->games->size(), false);
    a->scr = screenPick;
    return a;
  }
  auto bytes = readGameFS("game/launcher.json");
  if (!bytes) return bytes.error();
  auto m = loadManifest(*bytes);
  if (!m) return Error::wrap("launcher.json: ", m.error());
  a->load(*m);
  return a;
}

}  // namespace kestrune
