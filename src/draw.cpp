#include "draw.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app.h"
#include "embedded.h"
#include "text.h"

namespace kestrune {

colour lighten(colour c, int d) {
  auto up = [d](uint8_t v) { return static_cast<uint8_t>(std::clamp(int(v) + d, 0, 255)); };
  return colour{up(c.r), up(c.g), up(c.b), 255};
}

Result<std::array<std::shared_ptr<FontSource>, 3>> builtinFonts() {
  std::array<std::shared_ptr<FontSource>, 3> srcs;
  const std::string_view bytes[3] = {fontRegular(), fontBold(), fontMono()};
  for (int i = 0; i < 3; i++) {
    auto src = newFontSource(bytes[i], i);
    if (!src) return src.error();
    srcs[i] = *src;
  }
  return srcs;
}

std::vector<size_t> codePoints(std::string_view s) {
  std::vector<size_t> starts;
  starts.reserve(s.size());
  for (size_t i = 0; i < s.size(); decodeRune(s, i)) starts.push_back(i);
  return starts;
}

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

}  // namespace

Face& App::face(double size, int kind) {
  if (kind < 0 || kind > 2 || !srcs[kind]) throw std::logic_error("no font source for kind " + std::to_string(kind));
  auto key = std::make_pair(static_cast<int>(k * size * 4), kind);
  auto it = faces.find(key);
  if (it == faces.end()) it = faces.emplace(key, newFace(srcs[kind], k * size)).first;
  return *it->second;
}

void App::text(Canvas& dst, std::string_view s, double x, double y, double size, int kind, colour c) {
  dst.Text(face(size, kind), s, static_cast<float>(x * k), static_cast<float>(y * k), c);
}

double App::width(std::string_view s, double size, int kind) {
  Face& f = face(size, kind);
  double widest = 0;
  for (size_t begin = 0;;) {
    size_t end = s.find('\n', begin);
    widest = std::max(widest, advance(f, s.substr(begin, end == std::string_view::npos ? end : end - begin)));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return widest / k;
}

std::vector<std::string> App::wrap(std::string_view s, double size, int kind, double w, size_t most) {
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

std::string App::fit(std::string_view s, double size, int kind, double w) {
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

void App::rect(Canvas& dst, double x, double y, double w, double h, colour c) {
  dst.FillRect(static_cast<float>(x * k), static_cast<float>(y * k), static_cast<float>(w * k),
               static_cast<float>(h * k), c);
}

void App::round(Canvas& dst, double x, double y, double w, double h, double r, colour c) {
  r = std::min({r, h / 2, w / 2});
  rect(dst, x + r, y, w - 2 * r, h, c);
  rect(dst, x, y + r, w, h - 2 * r, c);
  auto corner = [&](double cx, double cy) {
    dst.FillCircle(static_cast<float>(cx * k), static_cast<float>(cy * k), static_cast<float>(r * k), c);
  };
  corner(x + r, y + r);
  corner(x + w - r, y + r);
  corner(x + r, y + h - r);
  corner(x + w - r, y + h - r);
}

void App::dot(Canvas& dst, double x, double y, colour c) {
  dst.FillCircle(static_cast<float>(x * k), static_cast<float>(y * k), static_cast<float>(5 * k), c);
}

void App::card(Canvas& dst, double y, double h, std::string_view label) {
  round(dst, 36, y, 828, h, 10, panel);
  text(dst, label, 56, y + 16, 12, kindBold, dim);
  dst.Widget({"card", std::string(label), 36, y, 828, h, false, true, false, panel, dim});
}

void App::button(Canvas& dst, double x, double y, double w, double h, std::string_view label, bool primary, bool on,
                 std::function<void()> fn) {
  colour back = primary ? port.accent : edge;
  colour fore = primary ? white : ink;
  kestrune::rect r{static_cast<int64_t>(x), static_cast<int64_t>(y), static_cast<int64_t>(x + w),
                   static_cast<int64_t>(y + h)};
  if (r.l > r.r) std::swap(r.l, r.r);
  if (r.t > r.b) std::swap(r.t, r.b);
  if (!clip.empty()) r = {std::max(r.l, clip.l), std::max(r.t, clip.t), std::min(r.r, clip.r), std::min(r.b, clip.b)};
  auto [cx, cy] = in->Cursor();
  // Floor rather than truncate, so a cursor left of or above the surface
  // never lands on column or row 0.
  bool over = k > 0 && r.contains(static_cast<int64_t>(std::floor(cx / k)), static_cast<int64_t>(std::floor(cy / k)));
  if (!on) {
    back = panel;
    fore = dim;
  } else if (over) {
    hover = true;
    back = lighten(back, 24);
  }
  round(dst, x, y, w, h, 8, back);
  double size = h >= 50 ? 18 : 15;
  int kind = primary ? kindBold : kindRegular;
  text(dst, label, x + (w - width(label, size, kind)) / 2, y + (h - 1.25 * size) / 2, size, kind, fore);
  if (on && !r.empty()) nextHits.push_back(hit{r, std::move(fn)});
  dst.Widget({"button", std::string(label), x, y, w, h, primary, on, on && over, back, fore});
}

}  // namespace kestrune
