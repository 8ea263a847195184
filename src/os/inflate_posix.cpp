/*
 * Implements inflateWhole and crc32Of with libdeflate, which decompresses a whole buffer in one
 * call.
 */
#include "inflate.h"

#include <libdeflate.h>

#include <memory>

namespace kestrune {

inflated inflateWhole(const void* in, size_t inLen, void* out, size_t outLen, size_t& got) {
  // A decompressor holds tables of about 32 KiB: one per thread, made once.
  thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  got = 0;
  if (!d) return inflated::bad;
  size_t n = 0;
  switch (libdeflate_deflate_decompress(d.get(), in, inLen, out, outLen, &n)) {
    // Success short of outLen means the stream ended early: 900 bytes into a 1000-byte buffer
    // gives got 900 and ended.
    case LIBDEFLATE_SUCCESS: got = n; return n == outLen ? inflated::ok : inflated::ended;
    // The buffer was filled completely, so got is outLen.
    case LIBDEFLATE_INSUFFICIENT_SPACE: got = outLen; return inflated::runsOn;
    default: return inflated::bad;
  }
}

uint32_t crc32Of(uint32_t crc, const void* p, size_t n) { return libdeflate_crc32(crc, p, n); }

}  // namespace kestrune
