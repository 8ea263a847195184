/*
 * Passes every drawing operation through to a real canvas and logs it, so tests can compare the
 * log as text. Recorder divides device coordinates by k so the log is in logical units. Recorders
 * for sub-areas share their parent's log through a shared pointer, so one frame's operations land
 * in a single list in drawing order. Headless drives an App with a ScriptInput and an offscreen
 * cairo canvas. It rebuilds canvas and recorder whenever fill changes the surface size, and it
 * spends the one-update inputs after each Update.
 */
#include "recording.h"

#include <fmt/format.h>

#include <stdexcept>

#include "canvas_cairo.h"
#include "draw.h"

namespace kestrune {

namespace {

// Alpha is appended only when not opaque: r=255, g=0, b=16 gives "#FF0010" at a=255 and
// "#FF001080" at a=128.
std::string hex(colour c) {
  std::string s = fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
  if (c.a != 255) s += fmt::format("{:02X}", c.a);
  return s;
}

const char* fontName(int kind) {
  switch (kind) {
    case kindRegular: return "regular";
    case kindBold: return "bold";
    case kindMono: return "mono";
    default: return "?";
  }
}

}  // namespace

// Any kind other than the five named falls through to the rect form; a button with on false reads
// ", disabled".
std::string describe(const drawn& d) {
  if (d.kind == "button")
    return fmt::format("button \"{}\" at ({:g}, {:g}, {:g} x {:g}){}{}{}", d.label, d.x, d.y, d.w, d.h,
                       d.primary ? ", primary" : "", d.on ? "" : ", disabled", d.over ? ", hovered" : "");
  if (d.kind == "card") return fmt::format("card \"{}\" at ({:g}, {:g}, {:g} x {:g})", d.label, d.x, d.y, d.w, d.h);
  if (d.kind == "text")
    return fmt::format("text \"{}\" at ({:g}, {:g}), {} {:g}, {}", d.label, d.x, d.y, fontName(d.font), d.size,
                       hex(d.c));
  if (d.kind == "circle") return fmt::format("circle ({:g}, {:g}) r {:g}, {}", d.x, d.y, d.w, hex(d.c));
  if (d.kind == "line")
    return fmt::format("line ({:g}, {:g})-({:g}, {:g}) w {:g}, {}", d.x, d.y, d.w, d.h, d.size, hex(d.c));
  return fmt::format("rect ({:g}, {:g}, {:g} x {:g}), {}", d.x, d.y, d.w, d.h, hex(d.c));
}

// A k of zero or below becomes 1, so the divisions below never divide by zero or flip signs.
Recorder::Recorder(Canvas& inner, double k)
    : inner_(inner), log_(std::make_shared<std::vector<drawn>>()), k_(k > 0 ? k : 1) {}

// owned_ is declared before inner_, so the sub-canvas exists when inner_ binds to it; k comes from
// a parent whose k_ was already checked.
Recorder::Recorder(std::unique_ptr<Canvas> owned, std::shared_ptr<std::vector<drawn>> log, double k)
    : owned_(std::move(owned)), inner_(*owned_), log_(std::move(log)), k_(k) {}

namespace {

drawn op(std::string kind, double x, double y, double w, double h, colour c) {
  drawn d;
  d.kind = std::move(kind);
  d.x = x;
  d.y = y;
  d.w = w;
  d.h = h;
  d.c = c;
  return d;
}

}  // namespace

void Recorder::FillRect(float x, float y, float w, float h, colour c) {
  inner_.FillRect(x, y, w, h, c);
  add(op("rect", x / k_, y / k_, w / k_, h / k_, c));
}

void Recorder::FillCircle(float cx, float cy, float r, colour c) {
  inner_.FillCircle(cx, cy, r, c);
  add(op("circle", cx / k_, cy / k_, r / k_, 0, c));
}

void Recorder::StrokeLine(float x0, float y0, float x1, float y1, float w, colour c) {
  inner_.StrokeLine(x0, y0, x1, y1, w, c);
  drawn d = op("line", x0 / k_, y0 / k_, x1 / k_, y1 / k_, c);
  d.size = w / k_;
  add(std::move(d));
}

void Recorder::Text(Face& f, std::string_view s, float x, float y, colour c) {
  inner_.Text(f, s, x, y, c);
  drawn d = op("text", x / k_, y / k_, 0, 0, c);
  d.label = std::string(s);
  d.size = facePixels(f) / k_;
  d.font = faceKind(f);
  add(std::move(d));
}

std::unique_ptr<Canvas> Recorder::Sub(int x, int y, int w, int h) {
  // The child writes into the same log, with coordinates as passed to the sub-canvas rather than
  // shifted by x and y.
  return std::unique_ptr<Canvas>(new Recorder(inner_.Sub(x, y, w, h), log_, k_));
}

void Recorder::Widget(const widget& w) {
  inner_.Widget(w);
  // Widget geometry is logged as the widget gives it, with no division by k_.
  drawn d = op(w.kind, w.x, w.y, w.w, w.h, w.back);
  d.label = w.label;
  d.ink = w.ink;
  d.primary = w.primary;
  d.on = w.on;
  d.over = w.over;
  add(std::move(d));
}

std::vector<std::string> Recorder::lines() const {
  std::vector<std::string> out;
  for (const drawn& d : *log_) out.push_back(describe(d));
  return out;
}

std::vector<std::string> Recorder::widgets() const {
  std::vector<std::string> out;
  for (const drawn& d : *log_)
    if (d.kind == "button" || d.kind == "card") out.push_back(describe(d));
  return out;
}

// The first match in drawing order; the pointer lasts only until the log is cleared or grows.
const drawn* Recorder::find(std::string_view kind, std::string_view label) const {
  for (const drawn& d : *log_)
    if (d.kind == kind && d.label == label) return &d;
  return nullptr;
}

std::unique_ptr<App> bareApp() {
  auto a = std::make_unique<App>();
  auto fonts = builtinFonts();
  if (!fonts) throw std::runtime_error(fonts.error().message());
  a->useFonts(*fonts);
  return a;
}

Headless::Headless(App& app, double scale) : a(app) {
  in.scale = scale;
  a.listen(&in);
  // Lays out for a 900 x 580 window; the canvas takes whatever surface size Layout returns.
  auto [w, h] = a.Layout(900, 580);
  canvas = newCairoCanvas(w, h);
  rec = std::make_unique<Recorder>(*canvas, a.scale());
}

// The App must not keep a pointer to in, which dies with this object.
Headless::~Headless() { a.listen(nullptr); }

void Headless::fill(int w, int h) {
  a.Fill(w, h);
  // The recorder holds a reference to the old canvas, so it goes first.
  rec.reset();
  canvas = newCairoCanvas(w, h);
  rec = std::make_unique<Recorder>(*canvas, a.scale());
}

loop Headless::update() {
  auto r = a.Update();
  // Cleared before the error check, so a failed update still spends the press, wheel, navs and
  // text.
  in.pressed = false;
  in.wheel = 0;
  in.navs.clear();
  in.typed.clear();
  if (!r) throw std::runtime_error(r.error().message());
  return *r;
}

void Headless::draw() {
  // Cleared first, so the log holds only this frame.
  rec->clear();
  a.Draw(*rec);
}

loop Headless::tick() {
  loop r = update();
  if (r == loop::run) draw();
  return r;
}

loop Headless::click(int x, int y) {
  in.x = x;
  in.y = y;
  in.pressed = true;
  loop r = update();
  if (r == loop::run) draw();
  return r;
}

loop Headless::keys(std::vector<nav> navs, std::string typed, device by) {
  in.navs = std::move(navs);
  in.typed = std::move(typed);
  in.last = by;
  loop r = update();
  if (r == loop::run) draw();
  return r;
}

}  // namespace kestrune
