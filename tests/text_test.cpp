/*
 * Checks the text helpers: lower-casing and first-letter upper-casing across Latin, Greek and
 * Cyrillic letters, a non-letter or invalid first byte left alone, UTF-8 decoding that turns each
 * bad byte into one replacement character, and trimming of surrounding spaces, tabs and line ends.
 */
#include "text.h"

#include <gtest/gtest.h>

using namespace kestrune;

TEST(Text, CaseAndDecoding) {
  EXPECT_EQ(lower("ÉCRAN Ä Łódź ĽUBO ŸΣЖЁ"), "écran ä łódź ľubo ÿσжё");
  EXPECT_EQ(upperFirst("stopped by the player"), "Stopped by the player");
  EXPECT_EQ(upperFirst("équipe"), "Équipe");
  EXPECT_EQ(upperFirst("łódź"), "Łódź");
  EXPECT_EQ(upperFirst("ľubo"), "Ľubo");
  EXPECT_EQ(upperFirst("ÿes"), "Ÿes");
  EXPECT_EQ(upperFirst("1st"), "1st");
  EXPECT_EQ(upperFirst("\xff"
                       "abc"),
            "\xff"
            "abc");
  EXPECT_EQ(upperFirst(""), "");

  // Overlong forms, surrogates and cut characters are one U+FFFD per byte.
  for (std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80"}) {
    // decodeRune advances i itself; n ending equal to the size proves each call consumed exactly
    // one byte.
    size_t i = 0, n = 0;
    while (i < bad.size()) {
      EXPECT_EQ(decodeRune(bad, i), replacementChar);
      n++;
    }
    EXPECT_EQ(n, bad.size());
  }
  std::string euro = "€";
  size_t i = 0;
  EXPECT_EQ(decodeRune(euro, i), U'€');
  // The euro sign is three bytes, so one call moves i from 0 to 3.
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(trimSpace(" \t[1/2] x \r\n"), "[1/2] x");
}
