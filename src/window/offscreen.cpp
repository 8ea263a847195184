/*
 * Runs the App with no window: lays it out at the spec's size, or fits a handheld's 1280 x 800,
 * then stages, updates, draws and saves each capture in turn.
 */
#include "offscreen.h"

#include "canvas_cairo.h"
#include "shots.h"

namespace kestrune {

Status runOffscreen(App& a, const windowSpec& spec, const std::string& dir) {
  a.listen(nullptr);
  // Fullscreen captures show a handheld's display: 1280 x 800.
  auto [w, h] = spec.full ? a.Fill(1280, 800, spec.w, spec.h) : a.Layout(spec.w, spec.h);
  auto canvas = newCairoCanvas(w, h);
  Capture capture(a, dir);
  for (;;) {
    // A false stage ends the run without error.
    if (!capture.stage()) return std::nullopt;
    auto r = a.Update();
    if (!r) return r.error();
    if (*r == loop::end) return std::nullopt;
    a.Draw(*canvas);
    capture.save(*canvas);
  }
}

}  // namespace kestrune
