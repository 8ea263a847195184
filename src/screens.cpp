#include "app.h"

namespace kestrune {

// The screens draw nothing yet: the frame shows the header and the message line.
void App::drawStart(Canvas&) {}
void App::drawWork(Canvas&) {}
void App::drawDone(Canvas&) {}
void App::drawFail(Canvas&) {}
void App::drawChoose(Canvas&) {}
void App::drawPick(Canvas&) {}

// Placeholders that keep the program linking until the build run, the
// captures, the release check and opening paths arrive; their real
// definitions override these.
__attribute__((weak)) void App::build() {}
__attribute__((weak)) void App::shotScene() {}
__attribute__((weak)) void App::saveShot(Canvas&) {}
__attribute__((weak)) void App::checkRelease() {}
__attribute__((weak)) void open(const std::string&) {}

}  // namespace kestrune
