// Screen tests without an App: a screen's draw function called from a
// hand-made view on an offscreen canvas, its widgets found by their labels
// and pressed through a scripted input.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas_cairo.h"
#include "draw.h"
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

// One screen's draw function bound to a viewFrame: frames, presses found by
// a widget's label and turns of the wheel, each giving the frame's action.
template <class Action>
class viewFrames {
public:
  // Draws one screen from its view: what the frame loop's screen call does.
  using drawFn = std::function<Action(Ui&, Canvas&)>;

  explicit viewFrames(drawFn draw) : draw_(std::move(draw)) {
    // The first frame: where the widgets stand.
    frame();
  }

  // One update with the input as it stands and its frame.
  Action frame() { return f_.frame(draw_); }

  // A click in the middle of the button labelled label, or (a card, which is
  // no button) just inside the first text drawn with it; nothing when the
  // last frame drew neither. Gives the frame that answers it.
  std::optional<Action> press(std::string_view label) {
    const drawn* at = f_.rec->find("button", label);
    if (at) {
      f_.in.x = static_cast<int>(at->x + at->w / 2);
      f_.in.y = static_cast<int>(at->y + at->h / 2);
    } else if ((at = f_.rec->find("text", label))) {
      f_.in.x = static_cast<int>(at->x) + 2;
      f_.in.y = static_cast<int>(at->y) + 2;
    } else {
      return std::nullopt;
    }
    f_.in.pressed = true;
    return frame();
  }

  // A table case's input: a press of the widget labelled label or, with no
  // label, a turn of the wheel by notches over the middle of the screen.
  Action pressOrWheel(std::string_view label, double notches) {
    if (label.empty()) return wheel(400, 400, notches);
    std::optional<Action> got = press(label);
    if (!got) {
      ADD_FAILURE() << label << " is not drawn";
      return Action{};
    }
    return *got;
  }

  // A turn of the wheel by notches (up is positive) with the cursor at (x, y).
  Action wheel(int x, int y, double notches) {
    f_.in.x = x;
    f_.in.y = y;
    f_.in.wheel = notches;
    return frame();
  }

private:
  viewFrame f_;
  drawFn draw_;
};

}  // namespace kestrune::testing

using kestrune::testing::viewFrame;
using kestrune::testing::viewFrames;
