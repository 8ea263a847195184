// Whole-buffer inflating and CRC-32 against zlib's own deflate. Built twice:
// with the program's leaf, and with the zlib leaf the Windows program uses.
#include "inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

using namespace kestrune;

namespace {

std::string deflateRaw(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Inflate, WholeBuffers) {
  std::mt19937 rng(3);
  std::string text;
  while (text.size() < 300000) text += "line " + std::to_string(rng() % 5000) + " of the source\n";
  std::string noise(70000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  struct Case {
    const char* what;
    std::string content;  // what the stream holds
    std::string stream;
    size_t room;  // the buffer given
    inflated want;
    size_t got;  // when it fits
  };
  std::string t = deflateRaw(text), n = deflateRaw(noise);
  std::vector<Case> cases = {
      {"text, exactly", text, t, text.size(), inflated::ok, text.size()},
      {"noise, exactly", noise, n, noise.size(), inflated::ok, noise.size()},
      {"nothing", "", deflateRaw(""), 0, inflated::ok, 0},
      {"room to spare", text, t, text.size() + 10, inflated::ended, text.size()},
      {"one byte too little room", text, t, text.size() - 1, inflated::runsOn, 0},
      {"no room", text, t, 0, inflated::runsOn, 0},
      {"cut short", text, t.substr(0, t.size() / 2), text.size(), inflated::bad, 0},
      {"not deflate at all", text, std::string(100, '\xff'), text.size(), inflated::bad, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out(c.room + 1, '\x55');
    size_t got = 99;
    inflated r = inflateWhole(c.stream.data(), c.stream.size(), out.data(), c.room, got);
    EXPECT_EQ(r, c.want);
    // What was written of a stream that did not fit is of no use, and not looked at.
    if (r == inflated::ok || r == inflated::ended) {
      EXPECT_EQ(got, c.got);
      EXPECT_TRUE(out.substr(0, got) == c.content.substr(0, got));
    }
    EXPECT_EQ(out[c.room], '\x55') << "wrote past the room given";
  }
}

TEST(Inflate, Crc32) {
  EXPECT_EQ(crc32Of(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32Of(0, "", 0), 0u);
  // Carried on piece by piece, the same as at once.
  EXPECT_EQ(crc32Of(crc32Of(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

}  // namespace
