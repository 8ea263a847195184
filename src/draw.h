// The drawing kit's palette and colour helpers; the kit's operations are
// Ui's (ui.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "canvas.h"
#include "error.h"
#include "manifest.h"

namespace kestrune {

// Red from bits 16-23, green 8-15, blue 0-7; higher bits ignored; opaque.
constexpr colour rgb(uint32_t v) {
  return colour{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 255};
}

// Each of red, green and blue plus d, held within 0..255; opaque.
colour lighten(colour c, int d);

inline constexpr colour bg = rgb(0x10131A);
inline constexpr colour panel = rgb(0x1A1F2B);
inline constexpr colour edge = rgb(0x2A3142);
inline constexpr colour ink = rgb(0xE8EAF0);
inline constexpr colour dim = rgb(0x9AA3B5);
inline constexpr colour good = rgb(0x4CC38A);
inline constexpr colour warn = rgb(0xE5B450);
inline constexpr colour bad = rgb(0xFF6B6B);
inline constexpr colour band = rgb(0x0B0E14);
inline constexpr colour white = rgb(0xFFFFFF);
// An unticked box's edge: 3:1 against a card, also under the cursor.
inline constexpr colour boxEdge = rgb(0x7C8699);

// A canvas that draws onto c with every position moved by (dx, dy) device
// pixels and that counts w x h pixels itself: the screens drawn into the
// middle of a larger surface (fullscreen), in their own coordinates.
std::unique_ptr<Canvas> shiftedCanvas(Canvas& c, int dx, int dy, int w, int h);

// The contrast ratio of two colours as WCAG counts it, 1 to 21.
double contrast(colour a, colour b);
// Text on back that reads at 4.5:1 or better: white where it does, else the
// band's near-black, else black.
colour textOn(colour back);

// The three built-in fonts as font sources: regular, bold, monospaced.
Result<std::array<std::shared_ptr<FontSource>, 3>> builtinFonts();

// Byte offsets where each code point of s begins (invalid bytes count alone).
std::vector<size_t> codePoints(std::string_view s);

}  // namespace kestrune
