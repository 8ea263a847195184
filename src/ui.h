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

// Typed letters that find a name in a list: a letter typed within a second
// of the one before adds to the search, after a pause a new one begins.
class seeker {
public:
  // Takes typed at t: gives the search so far in lower case, or empty when
  // typed starts none (nothing, or a lone space that goes on no search).
  std::string type(std::string_view typed, std::chrono::steady_clock::time_point t);
  // A search is under way at t: a space typed now goes on with it.
  bool going(std::chrono::steady_clock::time_point t) const;
  void clear() { text_.clear(); }
  // The first of count names (name(i)) that starts with want; -1 for none.
  template <class Name>
  static int64_t find(std::string_view want, int64_t count, Name name) {
    for (int64_t i = 0; i < count; i++)
      if (lowered(name(i)).starts_with(want)) return i;
    return -1;
  }

private:
  static std::string lowered(std::string_view s);
  std::string text_;
  std::chrono::steady_clock::time_point at_{};
};

// The input of an App that no window drives: no cursor, no clicks.
Input* noInput();

// How long a screen's buttons stay inert after it appears: the second press
// of a double-click must not act on the screen the first one brought up.
inline constexpr std::chrono::milliseconds settle{400};

// What a focus stop is to the keys besides its place in the order.
enum class role : uint8_t {
  plain,
  lead,  // takes the focus when the screen appears, before its primary button
  back,  // Escape presses it
  aux,   // the controller's Y presses it
};

// One focus stop of a frame: its rectangle (clipped) and its identity, which
// is its unclipped rectangle unless its screen names it.
struct target {
  kestrune::rect r;
  uint64_t id = 0;
  role is = role::plain;
  bool primary = false;
  // The stop takes the arrow and page keys itself: a scrolled box, a grid
  // row; what it does not use it hands back with move.
  bool keeps = false;
  // A button's label, for the controller's hints; empty for other stops.
  std::string label;
  // A press does something (a scrolled box's does not).
  bool presses = true;
};

// What a widget's rectangle is to this frame's input.
struct spot {
  bool over = false;   // the cursor is on it
  bool press = false;  // and this update's press is its own
  bool byKey = false;  // the press is a key's or a button's on the focused stop, wherever the cursor rests
};

class Ui {
public:
  // Device pixels per logical unit; 0 until the first layout.
  double k = 0;
  // Where the screens' corner lies on the surface, in device pixels: 0, 0
  // in a window; in fullscreen the screens stand in the display's middle.
  int ox = 0, oy = 0;
  // Regular, bold, monospaced.
  std::array<std::shared_ptr<FontSource>, 3> srcs;
  std::map<std::pair<int, int>, std::shared_ptr<Face>> faces;
  // The text library's two calls: a face of a source at a pixel size, and a
  // line's advance in pixels.
  std::function<std::shared_ptr<Face>(const std::shared_ptr<FontSource>&, double)> makeFace = newFace;
  std::function<double(Face&, std::string_view)> measure = advance;
  // Primary buttons' colour: the port's accent.
  colour accent = defaultAccent;

  // Takes the cursor, the press, the wheel and the keys from in, once per
  // update; the keys move the focus over the last frame's stops.
  void sample(Input& in, bool counts);
  // This update's input as the frame reads it: the cursor in logical units,
  // the device used last, keys the focused stop keeps (arrows, pages) and
  // the picker's tab keys not yet used, the id of the stop a key pressed
  // (0: none), and whether this update's press is still for someone.
  std::pair<int64_t, int64_t> cursor() const { return {cx_, cy_}; }
  device last() const { return last_; }
  const std::vector<nav>& keys() const { return keys_; }
  uint64_t armed() const { return armed_; }
  // The press goes to no widget: it was for a screen no longer on show.
  void dropPress() { pressed_ = false; }

  // Set by the frame: the cursor is over an enabled widget.
  bool hover = false;
  // When not empty, widgets' rectangles are clipped to it (a scrolled list).
  kestrune::rect clip;
  // The enabled widgets of the frame in drawing order.
  std::vector<target> targets;
  // The id of the focused stop (0: none; a frame that does not draw it gives
  // the focus to its lead, else its first primary, else its first stop), and
  // a screen's own move of it (to a tab, to a grid's cell).
  uint64_t focus() const { return focus_; }
  void focusOn(uint64_t id) { focus_ = id; }
  // A screen appeared: the focus goes back to its lead.
  void refocus() { focus_ = 0; }
  // Moves the focus to the last frame's nearest stop that way (up, down,
  // left, right) or along the reading order (next, prev).
  void move(nav n);
  // The stop that a frame without focus gives it to.
  static uint64_t lead(const std::vector<target>& ts);
  // Whether id has the focus and the ring shows: a key or a controller was used last.
  bool ringed(uint64_t id) const { return id != 0 && id == focus_ && last_ != device::mouse; }
  // An id for a widget that moves (a scrolled row): a name and a number.
  static uint64_t name(std::string_view tag, uint64_t n);

  // Starts a frame: no hover, no targets yet.
  void begin();
  // Ends a frame: the press is spent, then the queued answers run in order.
  void end();
  // Queues fn to run when the frame has been drawn.
  void after(std::function<void()> fn);
  // Answers queued in this frame so far.
  size_t queued() const { return after_.size(); }
  // A widget of this frame took the press or its key: the player started something.
  bool acted() const { return acted_; }

  // The hit test of every widget: r clipped, against this update's cursor
  // and press or its key; r joins the frame's targets and sets hover when
  // over. id 0 names it by its rectangle.
  spot hot(kestrune::rect r, role is = role::plain, uint64_t id = 0, bool primary = false);
  // A box of lines that scrolls: a focus stop never pressed. Gives the lines
  // it is asked to move this frame, up negative: the wheel over it, and while
  // focused the up and down keys, page keys of `page` lines, home and end
  // (as far as anything can go).
  int64_t pane(Canvas& dst, double x, double y, double w, double h, int64_t page);
  // A list or grid of count cells in rows of cols, focused at cell from
  // (-1: none), moved by this frame's keys: the arrows by a cell or a row,
  // page keys by page cells, home and end to the ends. A key the grid cannot
  // use moves the focus as usual: left and right in a list, and up from the
  // first row when upLeaves. Gives the cell the keys lead to, -1 once the
  // focus left the grid or when it has no cells.
  int64_t grid(int64_t from, int64_t count, int64_t cols, int64_t page, bool upLeaves);
  // This frame's typed letters given to a list's search s at t: the search
  // so far, or empty when the typing starts none. A lone space outside a
  // search stays a press of the focused stop; a space in one presses nothing.
  std::string search(seeker& s, std::chrono::steady_clock::time_point t);
  // The wheel over r, or the controller's stick while the stop id has the
  // focus, taken from the frame: the distance it scrolls, per notch
  // perNotch, down positive.
  double scrollArea(kestrune::rect r, uint64_t id, double perNotch);
  // The wheel wherever the cursor is (or a stick's, with no cursor at all).
  double scrollAnywhere(double perNotch);
  // The wheel this frame goes to r, the stop id: the mouse's over it, a
  // controller's stick while it has the focus.
  bool wheelFor(kestrune::rect r, uint64_t id) const;
  // The widget drawn last keeps the arrow and page keys (when it took a stop).
  void keep() {
    if (lastStop_) targets.back().keeps = true;
  }
  // The 2-unit ring around a focused widget, drawn under it.
  void ring(Canvas& dst, double x, double y, double w, double h, double r);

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
  bool button(Canvas& dst, double x, double y, double w, double h, std::string_view label, bool primary, bool on,
              role is = role::plain, uint64_t id = 0);

private:
  // This update's input, in logical units; the press is armed only when it
  // counts (the frame loop's rules), and the first widget under it takes it.
  int64_t cx_ = -1, cy_ = -1;
  bool pressed_ = false;
  double wheel_ = 0;
  device last_ = device::mouse;
  std::vector<nav> keys_;
  std::string typed_;
  uint64_t armed_ = 0;
  uint64_t focus_ = 0;
  // A press that waits for the frame that moves the focus, and what followed it.
  std::vector<nav> later_;
  std::vector<std::function<void()>> after_;
  // The last completed frame's stops: what the keys move over.
  std::vector<target> shown_;
  // The wheel's part of a line not yet scrolled by a box.
  double wheelRest_ = 0;
  // The widget drawn last joined the targets.
  bool lastStop_ = false;
  bool acted_ = false;
};

// How far home and end ask a box to go.
inline constexpr int64_t paneFar = int64_t{1} << 40;

}  // namespace kestrune
