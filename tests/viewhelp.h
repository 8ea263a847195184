// Screen tests without an App: a screen's draw function called from a
// hand-made view on an offscreen canvas, its widgets found by their labels
// and pressed through a scripted input.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "draw.h"
#include "platform/canvas_cairo.h"
#include "recording.h"
#include "ui.h"

namespace kestrune::testing {

// A kit with the built-in fonts at scale 1 and a 900 x 580 canvas whose
// frames are recorded.
class viewFrame {
public:
  Ui kit;
  ScriptInput in;
  std::unique_ptr<Canvas> canvas = newCairoCanvas(900, 580);
  std::unique_ptr<Recorder> rec = std::make_unique<Recorder>(*canvas, 1);

  viewFrame() {
    auto fonts = builtinFonts();
    if (!fonts) throw std::runtime_error(fonts.error().message());
    kit.srcs = *fonts;
    kit.k = 1;
  }

  // One update and its frame: the input sampled (a press counts), then
  // draw(kit, canvas) between the frame's begin and end; the press, the
  // wheel, the keys and the letters are spent. Gives what draw gave.
  template <class Draw>
  auto frame(Draw draw) {
    kit.sample(in, true);
    in.pressed = false;
    in.wheel = 0;
    in.navs.clear();
    in.typed.clear();
    rec->clear();
    kit.begin();
    auto got = draw(kit, *rec);
    kit.end();
    return got;
  }

  // A click in the middle of what the last frame drew with this label (a
  // button or a text), answered by the next frame.
  template <class Draw>
  auto click(std::string_view kind, std::string_view label, Draw draw) {
    const drawn* d = rec->find(kind, label);
    if (!d) ADD_FAILURE() << "no " << kind << " \"" << label << "\" drawn";
    in.x = d ? static_cast<int>(d->x + d->w / 2) : -1;
    in.y = d ? static_cast<int>(d->y + (d->h > 0 ? d->h / 2 : 8)) : -1;
    in.pressed = true;
    in.last = device::mouse;
    return frame(draw);
  }

  // Keys (or a controller's buttons) and letters, answered by the next frame.
  template <class Draw>
  auto keys(std::vector<nav> navs, std::string typed, Draw draw, device by = device::keys) {
    in.navs = std::move(navs);
    in.typed = std::move(typed);
    in.last = by;
    return frame(draw);
  }
};

}  // namespace kestrune::testing

using kestrune::testing::viewFrame;
