// The drawing kit and its widgets: logical units in, device pixels (times k)
// out. Widgets answer in the frame that draws them, from the input sampled
// at the update before; what an answer does to the screen is queued with
// after and runs once the frame is drawn.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas.h"
#include "manifest.h"

namespace kestrune {

// Logical units; left and top belong to it, right and bottom do not.
struct rect {
  int64_t l = 0, t = 0, r = 0, b = 0;
  bool empty() const { return l >= r || t >= b; }
  bool contains(int64_t x, int64_t y) const { return x >= l && x < r && y >= t && y < b; }
};

// The input of an App that no window drives: no cursor, no clicks.
Input* noInput();

// How long a screen's buttons stay inert after it appears: the second press
// of a double-click must not act on the screen the first one brought up.
inline constexpr std::chrono::milliseconds settle{400};

// What a widget's rectangle is to this frame's input.
struct spot {
  bool over = false;   // the cursor is on it
  bool press = false;  // and this update's press is its own
};

class Ui {
public:
  // Device pixels per logical unit; 0 until the first layout.
  double k = 0;
  // Regular, bold, monospaced.
  std::array<std::shared_ptr<FontSource>, 3> srcs;
  std::map<std::pair<int, int>, std::shared_ptr<Face>> faces;
  // The text library's two calls: a face of a source at a pixel size, and a
  // line's advance in pixels.
  std::function<std::shared_ptr<Face>(const std::shared_ptr<FontSource>&, double)> makeFace = newFace;
  std::function<double(Face&, std::string_view)> measure = advance;
  // Primary buttons' colour: the port's accent.
  colour accent = defaultAccent;

  // This update's input, in logical units; the press is armed only when it
  // counts (the frame loop's rules), and the first widget under it takes it.
  int64_t cx = -1, cy = -1;
  bool pressed = false;
  double wheel = 0;
  device last = device::mouse;
  // Takes the cursor, the press and the wheel from in, once per update.
  void sample(Input& in, bool counts);

  // Set by the frame: the cursor is over an enabled widget.
  bool hover = false;
  // When not empty, widgets' rectangles are clipped to it (a scrolled list).
  kestrune::rect clip;
  // The enabled widgets of the frame in drawing order; focus indexes them
  // (none yet: -1), ready for a keyboard or a controller to move it.
  std::vector<kestrune::rect> targets;
  int64_t focus = -1;

  // Starts a frame: no hover, no targets yet.
  void begin();
  // Ends a frame: the press is spent, then the queued answers run in order.
  void end();
  // Queues fn to run when the frame has been drawn.
  void after(std::function<void()> fn);
  // Answers queued in this frame so far.
  size_t queued() const { return after_.size(); }

  // The hit test of every widget: r clipped, against this update's cursor
  // and press; r joins the frame's targets and sets hover when over.
  spot hot(kestrune::rect r);

  Face& face(double size, int kind);
  void text(Canvas& dst, std::string_view s, double x, double y, double size, int kind, colour c);
  double width(std::string_view s, double size, int kind);
  // wrap stops after the first `most` lines: callers ask for what they can show.
  std::vector<std::string> wrap(std::string_view s, double size, int kind, double w, size_t most = SIZE_MAX);
  std::string fit(std::string_view s, double size, int kind, double w);
  void rect(Canvas& dst, double x, double y, double w, double h, colour c);
  void round(Canvas& dst, double x, double y, double w, double h, double r, colour c);
  void dot(Canvas& dst, double x, double y, colour c);
  void card(Canvas& dst, double y, double h, std::string_view label);
  // True in the frame whose press is on it; a disabled button never is.
  bool button(Canvas& dst, double x, double y, double w, double h, std::string_view label, bool primary, bool on);

private:
  std::vector<std::function<void()>> after_;
};

}  // namespace kestrune
