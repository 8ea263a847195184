// Whole-buffer inflating and CRC-32, each from the fastest library the
// platform's build has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

enum class inflated {
  ok,
  ended,   // the stream ended before filling the buffer
  runsOn,  // the stream holds more than the buffer takes
  bad,     // not a sound deflate stream
};

// Inflates the raw deflate stream in[0, inLen) into out[0, outLen); got is
// what it wrote. Safe to call from several threads at once.
inflated inflateWhole(const void* in, size_t inLen, void* out, size_t outLen, size_t& got);

// The CRC-32 of p[0, n) carried on from crc (0 to start).
uint32_t crc32Of(uint32_t crc, const void* p, size_t n);

}  // namespace kestrune
