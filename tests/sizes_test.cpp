#include "sizes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace kestrune;

TEST(SizeText, Units) {
  struct Case {
    uint64_t bytes;
    std::string size, space;
  };
  const Case cases[] = {
      {0, "0 bytes", "0 bytes"},
      {1023, "1023 bytes", "1023 bytes"},
      {1024, "1 KiB", "1.0 KB"},
      {256 << 10, "256 KiB", "256.0 KB"},
      {1 << 20, "1 MiB", "1.0 MB"},
      {(1 << 20) + (1 << 19), "1.5 MiB", "1.5 MB"},
      {1536ull << 20, "1.5 GiB", "1.5 GB"},
      {5ull << 40, "5 TiB", "5.0 TB"},
      // The free-space hints stop at TB; the other form goes on.
      {3ull << 50, "3 PiB", "3072.0 TB"},
      {UINT64_MAX, "16 EiB", "16777216.0 TB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sizeText(c.bytes), c.size) << c.bytes;
    EXPECT_EQ(spaceText(c.bytes), c.space) << c.bytes;
  }
}

TEST(CountText, Thousands) {
  struct Case {
    uint64_t n;
    const char* want;
  };
  for (const Case& c :
       {Case{0, "0"}, Case{7, "7"}, Case{999, "999"}, Case{1000, "1,000"}, Case{1234, "1,234"}, Case{21000, "21,000"},
        Case{123456789, "123,456,789"}, Case{UINT64_MAX, "18,446,744,073,709,551,615"}})
    EXPECT_EQ(countText(c.n), c.want);
}

TEST(ArrivedText, DecimalUnitsAndRate) {
  struct Case {
    uint64_t done;
    int64_t total;  // -1: not announced
    double rate;    // -1: not known yet
    const char* want;
  };
  const Case cases[] = {
      {12'400'000, 48'000'000, 3'100'000, "12.4 of 48.0 MB \u00B7 3.1 MB/s"},
      {12'400'000, -1, 3'100'000, "12.4 MB \u00B7 3.1 MB/s"},
      // Nothing yet: of a known size, of an unknown one.
      {0, 48'000'000, -1, "0.0 of 48.0 MB"},
      {0, -1, -1, "0 kB"},
      {0, 0, -1, "0 of 0 kB"},
      // Under a megabyte both numbers are whole kilobytes.
      {340'000, 512'000, 120'000, "340 of 512 kB \u00B7 120 kB/s"},
      {999, -1, -1, "1 kB"},
      // The unit follows the larger number, so both read alike.
      {340'000, 2'000'000, -1, "0.3 of 2.0 MB"},
      // Exact megabytes keep their decimal.
      {48'000'000, 48'000'000, 1'000'000, "48.0 of 48.0 MB \u00B7 1.0 MB/s"},
      // 999.5 kB would round to 1000 kB: it is 1.0 MB.
      {999'499, -1, -1, "999 kB"},
      {999'500, -1, -1, "1.0 MB"},
      // A rate of 0 is a stall, and says so; a negative one is not known.
      {5'000'000, 48'000'000, 0, "5.0 of 48.0 MB \u00B7 0 kB/s"},
      {5'000'000, -1, 0, "5.0 MB \u00B7 0 kB/s"},
      {5'000'000, -1, 450, "5.0 MB \u00B7 0 kB/s"},
      {5'000'000, -1, 600, "5.0 MB \u00B7 1 kB/s"},
      {1'234'567'890, 2'000'000'000, 12'345'678, "1234.6 of 2000.0 MB \u00B7 12.3 MB/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(arrivedText(c.done, c.total, c.rate), c.want) << c.want;
}

TEST(UnpackedText, Counts) {
  EXPECT_EQ(unpackedText(1234, 21000), "1,234 of 21,000 files");
  EXPECT_EQ(unpackedText(0, 0), "0 of 0 files");
  EXPECT_EQ(unpackedText(0, 1), "0 of 1 file");
  EXPECT_EQ(unpackedText(1, 1), "1 of 1 file");
}
