// Runs the frame loop with no window: for screen captures, which need no
// display and no pacing.
#pragma once

#include <string>

#include "app.h"
#include "error.h"
#include "window_sdl.h"

namespace kestrune {

// Update and Draw on an offscreen canvas of the surface's size, back to back,
// with the captures into dir staging and saving around them, until every
// scene is saved or Update ends the run. The scale is KESTRUNE_SCALE's, else 1.
Status runOffscreen(App& a, const windowSpec& spec, const std::string& dir);

}  // namespace kestrune
