#include "draw.h"

#include <algorithm>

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
