#include "app.h"

namespace kestrune {

// The screens draw nothing yet: the frame shows the header and the message line.
void App::drawStart(Canvas&) {}
void App::drawWork(Canvas&) {}
void App::drawDone(Canvas&) {}
void App::drawFail(Canvas&) {}
void App::drawChoose(Canvas&) {}

}  // namespace kestrune
