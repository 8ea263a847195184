/*
 * Holds the palette's colour arithmetic, the WCAG contrast ratio, the choice of text colour for a
 * background, loading of the built-in fonts, and a canvas that offsets every drawing call. The
 * shifted canvas forwards each call to the canvas beneath with (dx, dy) added, while reporting its
 * own size.
 */
#include "draw.h"

#include <algorithm>
#include <cmath>

#include "embedded.h"
#include "text.h"

namespace kestrune {

namespace {

class shifted : public Canvas {
public:
  shifted(Canvas& c, std::unique_ptr<Canvas> owned, int dx, int dy, int w, int h)
      : c_(c), owned_(std::move(owned)), dx_(dx), dy_(dy), w_(w), h_(h) {}
  int width() const override { return w_; }
  int height() const override { return h_; }
  void FillRect(float x, float y, float w, float h, colour col) override { c_.FillRect(x + fx(), y + fy(), w, h, col); }
  void FillCircle(float x, float y, float r, colour col) override { c_.FillCircle(x + fx(), y + fy(), r, col); }
  void StrokeLine(float x0, float y0, float x1, float y1, float w, colour col) override {
    c_.StrokeLine(x0 + fx(), y0 + fy(), x1 + fx(), y1 + fy(), w, col);
  }
  void Text(Face& f, std::string_view s, float x, float y, colour col) override {
    c_.Text(f, s, x + fx(), y + fy(), col);
  }
  // The area is moved into the underlying canvas's coordinates. Because a sub-canvas keeps its
  // parent's coordinates, the wrapper still adds the offset and keeps the parent's w x h. The
  // wrapper takes ownership of inner, so ref, taken before the move, stays valid as long as the
  // wrapper lives.
  std::unique_ptr<Canvas> Sub(int x, int y, int w, int h) override {
    auto inner = c_.Sub(x + dx_, y + dy_, w, h);
    Canvas& ref = *inner;
    return std::make_unique<shifted>(ref, std::move(inner), dx_, dy_, w_, h_);
  }
  std::vector<uint8_t> Pixels() override { return c_.Pixels(); }
  void Widget(const widget& w) override { c_.Widget(w); }

private:
  float fx() const { return static_cast<float>(dx_); }
  float fy() const { return static_cast<float>(dy_); }
  Canvas& c_;
  std::unique_ptr<Canvas> owned_;  // a part of c_ this one draws into, when it owns it
  int dx_, dy_, w_, h_;
};

}  // namespace

std::unique_ptr<Canvas> shiftedCanvas(Canvas& c, int dx, int dy, int w, int h) {
  return std::make_unique<shifted>(c, nullptr, dx, dy, w, h);
}

colour lighten(colour c, int d) {
  // Each channel is clamped separately, and alpha is always made opaque. For example,
  // lighten({250, 10, 0}, 20) gives {255, 30, 20}.
  auto up = [d](uint8_t v) { return static_cast<uint8_t>(std::clamp(int(v) + d, 0, 255)); };
  return colour{up(c.r), up(c.g), up(c.b), 255};
}

double contrast(colour a, colour b) {
  auto lum = [](colour c) {
    // Each sRGB channel is linearized, then weighted into relative luminance. White against black
    // gives (1 + 0.05) / (0 + 0.05) = 21.
    auto lin = [](uint8_t v) {
      double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

colour textOn(colour back) {
  if (contrast(white, back) >= 4.5) return white;
  // Between the two, a narrow band of greys reads at 4.5:1 only against black.
  return contrast(band, back) >= 4.5 ? band : rgb(0x000000);
}

Result<std::array<std::shared_ptr<FontSource>, 3>> builtinFonts() {
  std::array<std::shared_ptr<FontSource>, 3> srcs;
  const std::string_view bytes[3] = {fontRegular(), fontBold(), fontMono()};
  for (int i = 0; i < 3; i++) {
    // The font's index doubles as its fontKind. The bytes are marked lasting, so the source does
    // not copy them.
    auto src = newFontSource(bytes[i], i, true);
    if (!src) return src.error();
    srcs[i] = *src;
  }
  return srcs;
}

std::vector<size_t> codePoints(std::string_view s) {
  std::vector<size_t> starts;
  starts.reserve(s.size());
  // decodeRune moves i past the code point that starts at i. Capacity of s.size() covers the worst
  // case of one start per byte. For example, "aé" gives {0, 1}.
  for (size_t i = 0; i < s.size(); decodeRune(s, i)) starts.push_back(i);
  return starts;
}

}  // namespace kestrune
