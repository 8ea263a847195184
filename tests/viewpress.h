// Screen tests without App: a screen's draw function drawn from a view on an
// offscreen canvas, frame by frame as the frame loop drives the kit, with a
// press on a widget found by its label or a turn of the wheel.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "draw.h"
#include "platform/canvas_cairo.h"
#include "recording.h"
#include "ui.h"

namespace kestrune::testing {

// A kit at scale 1 with the built-in fonts, its canvas and its input.
template <class Action>
class viewFrames {
public:
  // Draws one screen from its view: what the frame loop's screen call does.
  using drawFn = std::function<Action(Ui&, Canvas&)>;

  explicit viewFrames(drawFn draw) : draw_(std::move(draw)) {
    auto fonts = builtinFonts();
    if (!fonts) throw std::runtime_error(fonts.error().message());
    kit.srcs = *fonts;
    kit.k = 1;
    // The first frame: where the widgets stand.
    frame();
  }

  // One update with the input as it stands and its frame; the press and the
  // wheel are spent with it. Gives the frame's answer.
  Action frame() {
    kit.sample(in, true);
    rec.clear();
    kit.begin();
    Action got = draw_(kit, rec);
    kit.end();
    in.pressed = false;
    in.wheel = 0;
    return got;
  }

  // A click in the middle of the button labelled label, or (a card, which is
  // no button) just inside the first text drawn with it; nothing when the
  // last frame drew neither. Gives the frame that answers it.
  std::optional<Action> press(std::string_view label) {
    const drawn* at = rec.find("button", label);
    if (at) {
      in.x = static_cast<int>(at->x + at->w / 2);
      in.y = static_cast<int>(at->y + at->h / 2);
    } else if ((at = rec.find("text", label))) {
      in.x = static_cast<int>(at->x) + 2;
      in.y = static_cast<int>(at->y) + 2;
    } else {
      return std::nullopt;
    }
    in.pressed = true;
    return frame();
  }

  // A turn of the wheel by notches (up is positive) with the cursor at (x, y).
  Action wheel(int x, int y, double notches) {
    in.x = x;
    in.y = y;
    in.wheel = notches;
    return frame();
  }

  Ui kit;
  ScriptInput in;
  std::unique_ptr<Canvas> canvas = newCairoCanvas(900, 580);
  Recorder rec{*canvas, 1};

private:
  drawFn draw_;
};

}  // namespace kestrune::testing

using kestrune::testing::viewFrames;
