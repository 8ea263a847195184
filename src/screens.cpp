#include "app.h"

namespace kestrune {

// The start and choose screens draw nothing yet.
void App::drawStart(Canvas&) {}
void App::drawChoose(Canvas&) {}
void App::toggle(const std::string&) {}

// The picker arrives with the all-games mode; the screens that follow a
// build are in screens_result.cpp.
void App::drawPick(Canvas&) {}

// Captures and the release check arrive with the all-games work.
void App::shotScene() {}
void App::saveShot(Canvas&) {}
void App::checkRelease() {}

}  // namespace kestrune
