#include "app.h"

namespace kestrune {

// The catalog and its picker come later; until then the picker is an empty screen.
void App::toPicker() {
  m = manifest{};
  scr = screenPick;
  msg.clear();
  accent = defaultAccent;
}

}  // namespace kestrune
