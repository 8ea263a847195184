#include "app.h"

namespace kestrune {

// The picker arrives with the all-games mode; the other screens are in
// screens_start.cpp and screens_result.cpp.
void App::drawPick(Canvas&) {}

// Captures and the release check arrive with the all-games work.
void App::shotScene() {}
void App::saveShot(Canvas&) {}
void App::checkRelease() {}

}  // namespace kestrune
