// The Windows program's static libraries hold zlib but not libdeflate.
#include "inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace kestrune {

inflated inflateWhole(const void* in, size_t inLen, void* out, size_t outLen, size_t& got) {
  got = 0;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return inflated::bad;
  auto* src = static_cast<const Bytef*>(in);
  auto* dst = static_cast<Bytef*>(out);
  size_t inLeft = inLen, outLeft = outLen;
  Bytef extra;
  bool over = false;
  int r = Z_OK;
  while (r == Z_OK) {
    // Once the buffer is full, one byte more tells a stream that ends there
    // from one that runs on.
    bool full = outLeft == 0;
    auto a = static_cast<uInt>(std::min<size_t>(inLeft, UINT_MAX));
    auto b = full ? 1u : static_cast<uInt>(std::min<size_t>(outLeft, UINT_MAX));
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = a;
    z.next_out = full ? &extra : dst;
    z.avail_out = b;
    r = inflate(&z, Z_NO_FLUSH);
    src += a - z.avail_in;
    inLeft -= a - z.avail_in;
    if (full) {
      over = z.avail_out == 0;
      break;
    }
    dst += b - z.avail_out;
    outLeft -= b - z.avail_out;
  }
  inflateEnd(&z);
  got = outLen - outLeft;
  if (over) return inflated::runsOn;
  if (r == Z_STREAM_END) return outLeft == 0 ? inflated::ok : inflated::ended;
  return inflated::bad;
}

uint32_t crc32Of(uint32_t crc, const void* p, size_t n) {
  auto* b = static_cast<const Bytef*>(p);
  uLong c = crc;
  while (n > 0) {
    uInt k = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
    c = crc32(c, b, k);
    b += k;
    n -= k;
  }
  return static_cast<uint32_t>(c);
}

}  // namespace kestrune
