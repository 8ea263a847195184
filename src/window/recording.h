// Running App with no display: a scripted Input, an offscreen canvas, and a
// canvas wrapper that records what was drawn so tests can assert it in words.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "canvas.h"

namespace kestrune {

// Input as a test sets it. Pressed and Wheel last for one update.
class ScriptInput : public Input {
public:
  std::pair<int, int> Cursor() const override { return {x, y}; }
  bool Pressed() const override { return pressed; }
  double Wheel() const override { return wheel; }
  bool Closing() const override { return closing; }
  double Scale() const override { return scale; }
  void SetCursor(cursorShape s) override { shape = s; }
  std::vector<nav> Navs() const override { return navs; }
  std::string Typed() const override { return typed; }
  device Last() const override { return last; }
  bool Focused() const override { return focused; }
  std::pair<int, int> Room() const override { return room; }
  void Flash() override { flashes++; }

  int x = -1, y = -1;  // surface pixels
  bool pressed = false;
  double wheel = 0;
  std::vector<nav> navs;  // like the press, for one update
  std::string typed;
  device last = device::mouse;
  bool closing = false;
  double scale = 1;
  cursorShape shape = cursorShape::arrow;
  bool focused = true;
  int flashes = 0;
  std::pair<int, int> room{0, 0};
};

// One drawing operation; positions in logical units (device pixels / k).
struct drawn {
  std::string kind;                   // rect, circle, line, text, button, card
  std::string label;                  // text and widgets
  double x = 0, y = 0, w = 0, h = 0;  // line: from (x, y) to (w, h); circle: centre and radius in w
  double size = 0;                    // text: logical size; line: width
  int font = 0;                       // text: fontKind
  colour c;                           // fill, text, or a widget's background
  colour ink;                         // a widget's label colour
  bool primary = false, on = true, over = false;
};

// "button \"Build\" at (664, 510, 200 x 54), primary, disabled" and the like.
std::string describe(const drawn& d);

// Draws through to another canvas and keeps every operation.
class Recorder : public Canvas {
public:
  Recorder(Canvas& inner, double k);
  int width() const override { return inner_.width(); }
  int height() const override { return inner_.height(); }
  void FillRect(float x, float y, float w, float h, colour c) override;
  void FillCircle(float cx, float cy, float r, colour c) override;
  void StrokeLine(float x0, float y0, float x1, float y1, float w, colour c) override;
  void Text(Face& f, std::string_view s, float x, float y, colour c) override;
  std::unique_ptr<Canvas> Sub(int x, int y, int w, int h) override;
  std::vector<uint8_t> Pixels() override { return inner_.Pixels(); }
  void Widget(const widget& w) override;

  const std::vector<drawn>& ops() const { return *log_; }
  std::vector<std::string> lines() const;
  // Widgets only ("button" and "card" lines), in drawing order.
  std::vector<std::string> widgets() const;
  // The first widget or text with this label, or null.
  const drawn* find(std::string_view kind, std::string_view label) const;
  void clear() { log_->clear(); }

private:
  Recorder(std::unique_ptr<Canvas> owned, std::shared_ptr<std::vector<drawn>> log, double k);
  void add(drawn d) { log_->push_back(std::move(d)); }

  std::unique_ptr<Canvas> owned_;  // a sub-area's canvas
  Canvas& inner_;
  std::shared_ptr<std::vector<drawn>> log_;
  double k_;
};

// An App with the built-in fonts and nothing else: no manifest, no saved
// state, no search for the game. Throws when a font is rejected.
std::unique_ptr<App> bareApp();

// An App driven with no window: Layout at the script's scale, then updates
// and draws on an offscreen cairo canvas of the surface's size.
class Headless {
public:
  explicit Headless(App& a, double scale = 1);
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // Lays the screens out for a fullscreen surface of w x h pixels.
  void fill(int w, int h);
  // One Update; the press and the wheel are spent afterwards.
  loop update();
  // One Draw, recorded (the record starts afresh with each draw).
  void draw();
  // An update, then a draw unless the run ended.
  loop tick();
  // The cursor to surface pixel (x, y), a fresh press, one update and the
  // frame in which the widgets answer it.
  loop click(int x, int y);
  // Keys (or a controller's buttons) and typed text, one update and its frame.
  loop keys(std::vector<nav> navs, std::string typed = "", device by = device::keys);

  App& a;
  ScriptInput in;
  std::unique_ptr<Canvas> canvas;
  std::unique_ptr<Recorder> rec;
};

}  // namespace kestrune
