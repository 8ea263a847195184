#include "draw.h"

#include <algorithm>
#include <cmath>

#include "embedded.h"
#include "text.h"

namespace kestrune {

colour lighten(colour c, int d) {
  auto up = [d](uint8_t v) { return static_cast<uint8_t>(std::clamp(int(v) + d, 0, 255)); };
  return colour{up(c.r), up(c.g), up(c.b), 255};
}

double contrast(colour a, colour b) {
  auto lum = [](colour c) {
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
    auto src = newFontSource(bytes[i], i, true);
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

}  // namespace kestrune
