#include "app.h"

namespace kestrune {

// The screens draw nothing yet: the frame shows the header and the message line.
void App::drawStart(Canvas&) {}
void App::drawWork(Canvas&) {}
void App::drawDone(Canvas&) {}
void App::drawFail(Canvas&) {}
void App::drawChoose(Canvas&) {}
void App::drawPick(Canvas&) {}

// Captures and the release check arrive with the all-games work.
void App::shotScene() {}
void App::saveShot(Canvas&) {}
void App::checkRelease() {}

}  // namespace kestrune
