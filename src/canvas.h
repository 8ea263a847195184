// What App draws on and reads from. The window (src/window) and the tests
// provide them; App itself never sees SDL or cairo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "manifest.h"

namespace kestrune {

// Indices into App::srcs.
enum fontKind : int { kindRegular = 0, kindBold = 1, kindMono = 2 };

// A TrueType font read from bytes; faces of any pixel size come from it.
struct FontSource;
// One font at one device pixel size, ready to shape, measure and draw.
struct Face;

// The text facility. Pixel sizes and results are in device pixels.
// Lasting bytes outlive every face (the built-in fonts) and are not copied.
Result<std::shared_ptr<FontSource>> newFontSource(std::string_view ttf, int kind, bool lasting = false);
std::shared_ptr<Face> newFace(const std::shared_ptr<FontSource>& src, double px);
// Advance width of one line of text.
double advance(Face& f, std::string_view line);
double facePixels(const Face& f);
int faceKind(const Face& f);
// Lines the face keeps shaped for the next frames, and the bytes they take;
// both bounded.
size_t shapedLines(const Face& f);
size_t shapedBytes(const Face& f);

// A widget as the drawing kit saw it, for canvases that record what was drawn.
struct widget {
  std::string kind;  // "button" or "card"
  std::string label;
  double x = 0, y = 0, w = 0, h = 0;  // logical units
  bool primary = false;
  bool on = true;
  bool over = false;
  colour back, ink;
};

// A drawing surface in device pixels. Fills and strokes are anti-aliased.
class Canvas {
public:
  virtual ~Canvas() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual void FillRect(float x, float y, float w, float h, colour c) = 0;
  virtual void FillCircle(float cx, float cy, float r, colour c) = 0;
  // A straight stroke with flat ends.
  virtual void StrokeLine(float x0, float y0, float x1, float y1, float w, colour c) = 0;
  // (x, y) is the top-left corner of the first line's box, not the baseline.
  virtual void Text(Face& f, std::string_view s, float x, float y, colour c) = 0;
  // Draws onto this canvas's pixels, in the same coordinates, cut to the area.
  virtual std::unique_ptr<Canvas> Sub(int x, int y, int w, int h) = 0;
  // The frame as straight RGBA bytes, row after row.
  virtual std::vector<uint8_t> Pixels() = 0;
  // Told after the kit has drawn a widget; only recording canvases keep it.
  virtual void Widget(const widget&) {}
};

enum class cursorShape { arrow, hand };

// What a key or a controller button asks of the screen, whoever sent it.
enum class nav : uint8_t {
  // To the nearest target that way.
  up,
  down,
  left,
  right,
  // Tab and Shift+Tab: reading order.
  next,
  prev,
  // Enter, Space, the controller's A.
  act,
  // Escape, B.
  back,
  // Start: the screen's primary action.
  primary,
  pageUp,
  pageDown,
  home,
  end,
  // The picker's tabs: Ctrl+Page Up/Down, the shoulder buttons.
  tabPrev,
  tabNext,
  // The controller's Y: the screen's own second action ("Show the log").
  aux,
  // F11, the controller's Back (View) button: fullscreen on or off. The
  // window answers it; the screens never see it.
  full,
};

// What the player touched last: the focus ring shows only after keys or a
// controller, and the controller's button hints only after the controller.
enum class device : uint8_t { mouse, keys, pad };

// What App reads of the window, sampled once per update.
class Input {
public:
  virtual ~Input() = default;
  // In surface pixels.
  virtual std::pair<int, int> Cursor() const = 0;
  // The left button went down since the previous update.
  virtual bool Pressed() const = 0;
  // Vertical wheel movement since the previous update; positive is upward.
  virtual double Wheel() const = 0;
  // The player asked to close the window.
  virtual bool Closing() const = 0;
  // Device pixels per logical unit of the monitor showing the window.
  virtual double Scale() const = 0;
  virtual void SetCursor(cursorShape s) = 0;
  // The navigation asked since the previous update, in order.
  virtual std::vector<nav> Navs() const { return {}; }
  // Text typed since the previous update, UTF-8.
  virtual std::string Typed() const { return {}; }
  virtual device Last() const { return device::mouse; }
  // The room the display leaves a window (its usable area: without panels
  // and docks), in device pixels; 0 x 0 where it is not known.
  virtual std::pair<int, int> Room() const { return {0, 0}; }
  // The window has the keyboard focus: the player is looking at it.
  virtual bool Focused() const { return true; }
  // Asks for the player's attention from outside the window (the taskbar
  // button flashes, the window is marked urgent) until it is focused.
  virtual void Flash() {}
};

}  // namespace kestrune
