#include "ui.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "draw.h"
#include "text.h"

namespace kestrune {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the code point that ends at e begins, as decodeRune going forward
// would have cut s: a continuation byte belongs to the lead byte before it
// only when that lead decodes to exactly this end; otherwise it stands alone.
size_t runeBefore(std::string_view s, size_t e) {
  if (!continuation(s[e - 1])) return e - 1;
  for (size_t q = e - 1; q > 0 && e - q < 4;) {
    if (continuation(s[--q])) continue;
    size_t i = q;
    bool valid;
    decodeRune(s, i, &valid);
    return valid && i == e ? q : e - 1;
  }
  return e - 1;
}

// A line shows a few hundred glyphs at most. fit measures a text of up to
// 4 * fitEnds code points whole, as it is; of a longer one it looks only at
// that many code points from each end, doubled while they all still fit.
constexpr size_t fitEnds = 64;
constexpr size_t fitEndsMost = 8192;
// A word longer than this is wider than any window: wrap keeps its start.
constexpr size_t wrapWordMost = 1024;

// The white space that separates words: ASCII's and Unicode's space characters.
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto is = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  if (is("\u0085") || is("\u00A0")) return 2;
  if (c == 0xE1 && is("\u1680")) return 3;
  if (c == 0xE2) {
    for (std::string_view seq : {"\u2028", "\u2029", "\u202F", "\u205F"})
      if (is(seq)) return 3;
    // U+2000 to U+200A: E2 80 80 to E2 80 8A.
    if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) <= 0x8A)
      return 3;
  }
  if (c == 0xE3 && is("\u3000")) return 3;
  return 0;
}

// The next word of s at or after i, cut to wrapWordMost code points; i moves
// past it. False when only white space is left.
bool nextWord(std::string_view s, size_t& i, std::string_view& word) {
  while (i < s.size()) {
    size_t n = spaceAt(s, i);
    if (n == 0) break;
    i += n;
  }
  if (i == s.size()) return false;
  size_t begin = i, cut = std::string_view::npos, count = 0;
  while (i < s.size() && spaceAt(s, i) == 0) {
    // A byte that is no continuation always begins a code point.
    if (!continuation(s[i]) && count++ == wrapWordMost) cut = i;
    i++;
  }
  word = s.substr(begin, (cut == std::string_view::npos ? i : cut) - begin);
  return true;
}

// A widget's identity when its screen gives none: where it is.
uint64_t idOf(const kestrune::rect& r) {
  uint64_t h = 0;
  for (int64_t v : {r.l, r.t, r.r, r.b}) h = Ui::name("rect", h * 31 + static_cast<uint64_t>(v));
  return h;
}

}  // namespace

Face& Ui::face(double size, int kind) {
  if (kind < 0 || kind > 2 || !srcs[kind]) throw std::logic_error("no font source for kind " + std::to_string(kind));
  auto key = std::make_pair(static_cast<int>(k * size * 4), kind);
  auto it = faces.find(key);
  if (it == faces.end()) it = faces.emplace(key, makeFace(srcs[kind], k * size)).first;
  return *it->second;
}

void Ui::text(Canvas& dst, std::string_view s, double x, double y, double size, int kind, colour c) {
  dst.Text(face(size, kind), s, static_cast<float>(x * k), static_cast<float>(y * k), c);
}

double Ui::width(std::string_view s, double size, int kind) {
  Face& f = face(size, kind);
  double widest = 0;
  for (size_t begin = 0;;) {
    size_t end = s.find('\n', begin);
    widest = std::max(widest, measure(f, s.substr(begin, end == std::string_view::npos ? end : end - begin)));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return widest / k;
}

std::vector<std::string> Ui::wrap(std::string_view s, double size, int kind, double w, size_t most) {
  std::vector<std::string> out;
  auto add = [&](std::string&& line) {
    out.push_back(std::move(line));
    return out.size() < most;
  };
  if (most == 0) return out;
  for (size_t begin = 0;;) {
    size_t end = s.find('\n', begin);
    std::string_view para = s.substr(begin, end == std::string_view::npos ? end : end - begin);
    std::string line;
    std::string_view word;
    for (size_t i = 0; nextWord(para, i, word);) {
      if (!line.empty() && width(line + " " + std::string(word), size, kind) > w) {
        if (!add(std::move(line))) return out;
        line = std::string(word);
      } else {
        if (!line.empty()) line += ' ';
        line += word;
      }
    }
    if (!add(std::move(line)) || end == std::string_view::npos) break;
    begin = end + 1;
  }
  return out;
}

namespace {

// The first (m + 1) / 2 code points of s, " … ", and the last m / 2, where
// head[i] is where code point i begins and tail[i] where the i-th from the
// end does.
std::string shortened(std::string_view s, const std::vector<size_t>& head, const std::vector<size_t>& tail, size_t m) {
  std::string out(s.substr(0, head[(m + 1) / 2]));
  out += " \u2026 ";
  out += s.substr(tail[m / 2]);
  return out;
}

}  // namespace

std::string Ui::fit(std::string_view s, double size, int kind, double w) {
  auto fits = [&](const std::string& c) { return width(c, size, kind) <= w; };
  // The largest m in [4, hi] whose candidate fits, by binary search.
  auto largest = [&](const std::vector<size_t>& head, const std::vector<size_t>& tail, size_t hi) {
    size_t lo = 4;
    while (lo < hi) {
      size_t mid = (lo + hi + 1) / 2;
      if (fits(shortened(s, head, tail, mid))) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return shortened(s, head, tail, lo);
  };
  for (size_t ends = fitEnds;; ends *= 2) {
    std::vector<size_t> head;
    size_t i = 0;
    for (; i < s.size() && head.size() <= 4 * ends; decodeRune(s, i)) head.push_back(i);
    if (i == s.size()) {
      size_t n = head.size();
      if (n <= 4 || width(s, size, kind) <= w) return std::string(s);
      std::vector<size_t> tail(n);
      for (size_t t = 0; t < n; t++) tail[t] = t == 0 ? s.size() : head[n - t];
      return largest(head, tail, n - 1);
    }
    // More than 4 * ends code points: the ends alone decide while even
    // 2 * ends of them are too wide.
    std::vector<size_t> tail{s.size()};
    while (tail.size() <= ends) tail.push_back(runeBefore(s, tail.back()));
    std::string widest = shortened(s, head, tail, 2 * ends);
    if (!fits(widest)) return largest(head, tail, 2 * ends - 1);
    if (ends >= fitEndsMost) return widest;
  }
}

void Ui::rect(Canvas& dst, double x, double y, double w, double h, colour c) {
  dst.FillRect(static_cast<float>(x * k), static_cast<float>(y * k), static_cast<float>(w * k),
               static_cast<float>(h * k), c);
}

void Ui::round(Canvas& dst, double x, double y, double w, double h, double r, colour c) {
  r = std::min({r, h / 2, w / 2});
  rect(dst, x + r, y, w - 2 * r, h, c);
  rect(dst, x, y + r, w, h - 2 * r, c);
  auto corner = [&](double at, double down) {
    dst.FillCircle(static_cast<float>(at * k), static_cast<float>(down * k), static_cast<float>(r * k), c);
  };
  corner(x + r, y + r);
  corner(x + w - r, y + r);
  corner(x + r, y + h - r);
  corner(x + w - r, y + h - r);
}

void Ui::dot(Canvas& dst, double x, double y, colour c) {
  dst.FillCircle(static_cast<float>(x * k), static_cast<float>(y * k), static_cast<float>(5 * k), c);
}

void Ui::card(Canvas& dst, double y, double h, std::string_view label) {
  round(dst, 36, y, 828, h, 10, panel);
  text(dst, label, 56, y + 16, 12, kindBold, dim);
  dst.Widget({"card", std::string(label), 36, y, 828, h, false, true, false, panel, dim});
}

bool Ui::button(Canvas& dst, double x, double y, double w, double h, std::string_view label, bool primary, bool on,
                role is, uint64_t id) {
  colour back = primary ? accent : edge;
  colour fore = primary ? white : ink;
  kestrune::rect r{static_cast<int64_t>(x), static_cast<int64_t>(y), static_cast<int64_t>(x + w),
                   static_cast<int64_t>(y + h)};
  if (r.l > r.r) std::swap(r.l, r.r);
  if (r.t > r.b) std::swap(r.t, r.b);
  if (id == 0) id = idOf(r);
  lastStop_ = false;
  spot s = on ? hot(r, is, id, primary) : spot{};
  if (lastStop_) targets.back().label = label;
  if (on && ringed(id)) ring(dst, x, y, w, h, 8);
  if (!on) {
    back = panel;
    fore = dim;
  } else if (primary) {
    // A light accent takes dark text, as white on it would not read; under
    // the cursor the fill moves away from the text's colour, so that the
    // label keeps its colour and its contrast.
    fore = textOn(back);
    if (s.over) back = lighten(back, fore == white && contrast(white, lighten(back, 24)) < 4.5 ? -24 : 24);
  } else if (s.over) {
    back = lighten(back, 24);
  }
  round(dst, x, y, w, h, 8, back);
  double size = h >= 50 ? 18 : 15;
  int kind = primary ? kindBold : kindRegular;
  text(dst, label, x + (w - width(label, size, kind)) / 2, y + (h - 1.25 * size) / 2, size, kind, fore);
  dst.Widget({"button", std::string(label), x, y, w, h, primary, on, s.over, back, fore});
  return s.press;
}

uint64_t Ui::name(std::string_view tag, uint64_t n) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  for (char c : tag) mix(static_cast<uint8_t>(c));
  for (int i = 0; i < 8; i++) mix(static_cast<uint8_t>(n >> (8 * i)));
  return h ? h : 1;
}

void Ui::sample(Input& in, bool counts) {
  auto [px, py] = in.Cursor();
  // Floor rather than truncate, so a cursor left of or above the surface
  // never lands on column or row 0.
  cx_ = k > 0 ? static_cast<int64_t>(std::floor((px - ox) / k)) : -1;
  cy_ = k > 0 ? static_cast<int64_t>(std::floor((py - oy) / k)) : -1;
  pressed_ = counts && k > 0 && in.Pressed();
  wheel_ = in.Wheel();
  last_ = in.Last();
  typed_ = in.Typed();
  keys_.clear();
  armed_ = 0;
  // Keys act like the press: only when it would count, and only once drawn.
  bool acts = counts && k > 0;
  std::vector<nav> navs = std::move(later_);
  later_.clear();
  for (nav n : in.Navs()) navs.push_back(n);
  for (size_t i = 0; i < navs.size(); i++) {
    nav n = navs[i];
    // Keys the screen moves by itself (the picker's grid) take effect in the
    // frame; a press after them waits for the next update, so that it presses
    // where they went rather than where the focus was.
    if ((n == nav::act || n == nav::back || n == nav::primary) && !keys_.empty()) {
      later_.assign(navs.begin() + static_cast<std::ptrdiff_t>(i), navs.end());
      break;
    }
    auto at = std::find_if(shown_.begin(), shown_.end(), [&](const target& t) { return t.id == focus_; });
    bool keeps = at != shown_.end() && at->keeps;
    switch (n) {
      case nav::up:
      case nav::down:
      case nav::left:
      case nav::right:
        if (keeps) {
          keys_.push_back(n);
        } else {
          move(n);
        }
        break;
      case nav::next:
      case nav::prev: move(n); break;
      case nav::pageUp:
      case nav::pageDown:
      case nav::home:
      case nav::end:
      case nav::tabPrev:
      case nav::tabNext: keys_.push_back(n); break;
      case nav::act:
        if (acts && at != shown_.end()) armed_ = focus_;
        break;
      case nav::back:
      case nav::aux: {
        if (!acts) break;
        role wanted = n == nav::back ? role::back : role::aux;
        for (const target& t : shown_)
          if (t.is == wanted) {
            armed_ = t.id;
            break;
          }
        break;
      }
      case nav::full: break;
      case nav::primary:
        if (!acts) break;
        focus_ = lead(shown_);
        armed_ = focus_;
        break;
    }
  }
}

uint64_t Ui::lead(const std::vector<target>& ts) {
  for (const target& t : ts)
    if (t.is == role::lead) return t.id;
  for (const target& t : ts)
    if (t.primary) return t.id;
  return ts.empty() ? 0 : ts.front().id;
}

int64_t Ui::grid(int64_t from, int64_t count, int64_t cols, int64_t page, bool upLeaves) {
  int64_t to = count > 0 ? std::clamp<int64_t>(from, -1, count - 1) : -1;
  std::vector<nav> rest;
  // Once the focus left (or with nothing to move over), the arrows move it as
  // they would anywhere else.
  bool left = count <= 0;
  for (nav key : keys_) {
    if (left) {
      if (key == nav::up || key == nav::down || key == nav::left || key == nav::right) {
        move(key);
      } else {
        rest.push_back(key);
      }
      continue;
    }
    int64_t at = std::max<int64_t>(to, 0);
    switch (key) {
      case nav::left:
      case nav::right:
        if (cols > 1) {
          to = key == nav::left ? std::max<int64_t>(at - 1, 0) : std::min(at + 1, count - 1);
        } else {
          move(key);
          left = true;
          to = -1;
        }
        break;
      case nav::up:
        if (at >= cols) {
          to = at - cols;
        } else if (upLeaves) {
          move(nav::up);
          left = true;
          to = -1;
        } else {
          to = at;
        }
        break;
      // Into a shorter last row: to its last cell.
      case nav::down: to = at / cols < (count - 1) / cols ? std::min(at + cols, count - 1) : at; break;
      case nav::pageUp: to = at >= page ? at - page : at % cols; break;
      case nav::pageDown: to = std::min(at + page, count - 1); break;
      case nav::home: to = 0; break;
      case nav::end: to = count - 1; break;
      default: rest.push_back(key);
    }
  }
  keys_ = std::move(rest);
  return to;
}

std::string Ui::search(seeker& s, std::chrono::steady_clock::time_point t) {
  if (typed_.empty()) return {};
  std::string want = s.type(typed_, t);
  if (!want.empty() && typed_.find(' ') != std::string::npos) armed_ = 0;
  return want;
}

double Ui::scrollArea(kestrune::rect r, uint64_t id, double perNotch) {
  return wheelFor(r, id) ? scrollAnywhere(perNotch) : 0;
}

bool Ui::wheelFor(kestrune::rect r, uint64_t id) const {
  // A controller has no cursor: its stick turns the wheel of the stop with the focus.
  return last_ == device::pad ? id != 0 && id == focus_ : r.contains(cx_, cy_);
}

double Ui::scrollAnywhere(double perNotch) {
  if (wheel_ == 0) return 0;
  double by = -perNotch * wheel_;
  wheel_ = 0;
  return by;
}

std::string seeker::type(std::string_view typed, std::chrono::steady_clock::time_point t) {
  if (typed.empty()) return {};
  bool on = going(t);
  // The Space key also types a space: alone it presses, unless it goes on a search.
  if (typed == " " && !on) return {};
  text_ = on ? text_ + lowered(typed) : lowered(typed);
  at_ = t;
  return text_;
}

bool seeker::going(std::chrono::steady_clock::time_point t) const {
  return !text_.empty() && t - at_ < std::chrono::seconds(1);
}

std::string seeker::lowered(std::string_view s) { return lower(s); }

void Ui::move(nav n) {
  const std::vector<target>& ts = shown_;
  auto at = std::find_if(ts.begin(), ts.end(), [&](const target& t) { return t.id == focus_; });
  if (at == ts.end()) {
    focus_ = lead(ts);
    return;
  }
  size_t i = static_cast<size_t>(at - ts.begin()), count = ts.size();
  if (n == nav::next) {
    focus_ = ts[(i + 1) % count].id;
    return;
  }
  if (n == nav::prev) {
    focus_ = ts[(i + count - 1) % count].id;
    return;
  }
  // The nearest stop whose centre lies that way: the gap along the way,
  // and twice the distance across it, so a stop in line wins.
  const kestrune::rect& f = at->r;
  double fx = static_cast<double>(f.l + f.r) / 2, fy = static_cast<double>(f.t + f.b) / 2;
  double best = 0;
  uint64_t to = 0;
  for (const target& t : ts) {
    if (t.id == focus_) continue;
    const kestrune::rect& c = t.r;
    double tx = static_cast<double>(c.l + c.r) / 2, ty = static_cast<double>(c.t + c.b) / 2;
    double along = 0, across = 0;
    switch (n) {
      case nav::up:
        if (ty >= fy) continue;
        along = static_cast<double>(f.t - c.b), across = std::abs(tx - fx);
        break;
      case nav::down:
        if (ty <= fy) continue;
        along = static_cast<double>(c.t - f.b), across = std::abs(tx - fx);
        break;
      case nav::left:
        if (tx >= fx) continue;
        along = static_cast<double>(f.l - c.r), across = std::abs(ty - fy);
        break;
      case nav::right:
        if (tx <= fx) continue;
        along = static_cast<double>(c.l - f.r), across = std::abs(ty - fy);
        break;
      default: return;
    }
    double score = std::max(0.0, along) + 2 * across;
    if (to == 0 || score < best) {
      best = score;
      to = t.id;
    }
  }
  if (to != 0) focus_ = to;
}

void Ui::ring(Canvas& dst, double x, double y, double w, double h, double r) {
  round(dst, x - 2, y - 2, w + 4, h + 4, r + 2, ink);
}

int64_t Ui::pane(Canvas& dst, double x, double y, double w, double h, int64_t page) {
  kestrune::rect r{static_cast<int64_t>(x), static_cast<int64_t>(y), static_cast<int64_t>(x + w),
                   static_cast<int64_t>(y + h)};
  lastStop_ = false;
  if (r.empty()) return 0;
  uint64_t id = idOf(r);
  if (ringed(id)) ring(dst, x, y, w, h, 8);
  targets.push_back({r, id, role::plain, false, true, {}, false});
  lastStop_ = true;
  int64_t by = 0;
  if (wheel_ != 0 && wheelFor(r, id)) {
    // Three lines a notch, and a stick's slow drift adds up.
    wheelRest_ -= 3 * wheel_;
    wheel_ = 0;
    double whole = std::trunc(wheelRest_);
    wheelRest_ -= whole;
    by += static_cast<int64_t>(whole);
  }
  if (focus_ != id) return by;
  std::vector<nav> rest;
  for (nav n : keys_) {
    switch (n) {
      case nav::up: by -= 1; break;
      case nav::down: by += 1; break;
      case nav::pageUp: by -= page; break;
      case nav::pageDown: by += page; break;
      case nav::home: by = -paneFar; break;
      case nav::end: by = paneFar; break;
      case nav::left:
      case nav::right: move(n); break;
      default: rest.push_back(n);
    }
  }
  keys_ = std::move(rest);
  return by;
}

void Ui::begin() {
  hover = false;
  acted_ = false;
  targets.clear();
  lastStop_ = false;
}

void Ui::end() {
  // The update's press and keys are spent with the first frame drawn after it.
  pressed_ = false;
  armed_ = 0;
  keys_.clear();
  typed_.clear();
  shown_ = targets;
  if (!targets.empty() && std::none_of(targets.begin(), targets.end(), [&](const target& t) { return t.id == focus_; }))
    focus_ = lead(targets);
  // Run from a copy: an answer may draw nothing, but it may queue again.
  auto run = std::move(after_);
  after_.clear();
  for (auto& fn : run) fn();
}

void Ui::after(std::function<void()> fn) { after_.push_back(std::move(fn)); }

spot Ui::hot(kestrune::rect r, role is, uint64_t id, bool primary) {
  if (id == 0) id = idOf(r);
  if (!clip.empty()) r = {std::max(r.l, clip.l), std::max(r.t, clip.t), std::min(r.r, clip.r), std::min(r.b, clip.b)};
  spot s;
  lastStop_ = false;
  if (r.empty()) return s;
  targets.push_back({r, id, is, primary, false, {}, true});
  lastStop_ = true;
  // A key's press is the focused widget's, exactly like a click on it.
  if (armed_ != 0 && armed_ == id) {
    s.press = true;
    s.byKey = true;
    acted_ = true;
    armed_ = 0;
  }
  s.over = r.contains(cx_, cy_);
  if (!s.over) return s;
  hover = true;
  // The first widget drawn under the press takes it: the header's before the screen's.
  if (pressed_) {
    s.press = true;
    acted_ = true;
    focus_ = id;
  }
  pressed_ = false;
  return s;
}

}  // namespace kestrune
