// The Canvas on a cairo ARGB32 image surface, with text shaped by HarfBuzz.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "canvas.h"

namespace kestrune {

// An offscreen canvas of w x h device pixels that owns its pixels.
std::unique_ptr<Canvas> newCairoCanvas(int w, int h);

// A canvas over pixels owned by the caller: 32-bit words 0xAARRGGBB in native
// byte order, stride bytes per row (a multiple of 4).
std::unique_ptr<Canvas> newCairoCanvasFor(uint8_t* pixels, int w, int h, int stride);

// Encodes w x h straight RGBA pixels, row after row, as a PNG into out.
Status writePng(const std::vector<uint8_t>& rgba, int w, int h, std::ostream& out);

}  // namespace kestrune
