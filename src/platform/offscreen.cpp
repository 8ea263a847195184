/*
 * Runs App with no window and no input. It lays out once, at a fixed size or filled to 1280 x 800,
 * then draws each update onto a Cairo canvas until Update ends the run or fails.
 */
#include "platform/offscreen.h"

#include "platform/canvas_cairo.h"

namespace kestrune {

Status runOffscreen(App& a, const windowSpec& spec) {
  a.in = noInput();
  // Fullscreen captures show a handheld's display: 1280 x 800.
  auto [w, h] = spec.full ? a.Fill(1280, 800, spec.w, spec.h) : a.Layout(spec.w, spec.h);
  auto canvas = newCairoCanvas(w, h);
  for (;;) {
    auto r = a.Update();
    if (!r) return r.error();
    if (*r == loop::end) return std::nullopt;
    a.Draw(*canvas);
  }
}

}  // namespace kestrune
