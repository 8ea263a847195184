#include "draw.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app.h"
#include "embedded.h"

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
  for (size_t i = 0; i < s.size(); i++)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 || starts.empty()) starts.push_back(i);
  return starts;
}

namespace {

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

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, begin = std::string_view::npos;
  while (i < s.size()) {
    size_t n = spaceAt(s, i);
    if (n == 0) {
      if (begin == std::string_view::npos) begin = i;
      i++;
      continue;
    }
    if (begin != std::string_view::npos) out.push_back(s.substr(begin, i - begin));
    begin = std::string_view::npos;
    i += n;
  }
  if (begin != std::string_view::npos) out.push_back(s.substr(begin));
  return out;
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

std::vector<std::string> App::wrap(std::string_view s, double size, int kind, double w) {
  std::vector<std::string> lines;
  for (size_t begin = 0;;) {
    size_t end = s.find('\n', begin);
    std::string_view para = s.substr(begin, end == std::string_view::npos ? end : end - begin);
    std::string line;
    for (std::string_view word : words(para)) {
      if (!line.empty() && width(line + " " + std::string(word), size, kind) > w) {
        lines.push_back(std::move(line));
        line = std::string(word);
      } else {
        if (!line.empty()) line += ' ';
        line += word;
      }
    }
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return lines;
}

std::string App::fit(std::string_view s, double size, int kind, double w) {
  std::vector<size_t> cps = codePoints(s);
  size_t n = cps.size();
  if (n <= 4 || width(s, size, kind) <= w) return std::string(s);
  // The first (m + 1) / 2 and the last m / 2 code points around " … ".
  auto candidate = [&](size_t m) {
    size_t head = (m + 1) / 2, tail = m / 2;
    std::string out(s.substr(0, cps[head]));
    out += " \u2026 ";
    out += s.substr(cps[n - tail]);
    return out;
  };
  size_t lo = 4, hi = n - 1;
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    if (width(candidate(mid), size, kind) <= w) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return candidate(lo);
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
  colour back = primary ? accent : edge;
  colour fore = primary ? white : ink;
  kestrune::rect r{static_cast<int64_t>(x), static_cast<int64_t>(y), static_cast<int64_t>(x + w), static_cast<int64_t>(y + h)};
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
