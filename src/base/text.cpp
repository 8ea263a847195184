/*
 * Case mapping, UTF-8 decoding and encoding, and small string formatters for the rest of the
 * launcher. decodeRune and appendRune are the two halves every character-level function goes
 * through: lower and upperFirst decode a character, map it with the private lowerRune or
 * upperRune, and encode it again. upperRune defers to lowerRune for Latin Extended-A, so the two
 * must change together. The remaining helpers work byte by byte on ASCII and need no decoding.
 */
#include "text.h"

namespace kestrune {

namespace {

char32_t lowerRune(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  // Latin-1 upper case sits 32 below its lower case; U+00D7 is left out because it has no case
  // pair.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs upper/lower case on even/odd code points, with
    // the parity flipping between U+0139 and U+0148.
    bool shifted = c >= 0x139 && c <= 0x148;
    // 0x178 is the one capital in this block whose small form lies outside it, at 0xFF.
    if (c == 0x178) return 0xFF;
    if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // Past 0x178 the capitals are odd: 0x179 gives 0x17A.
    if (c > 0x178) return (c % 2 == 1) ? c + 1 : c;
    // Example: 0x100 is even and not shifted, so it gives 0x101; 0x139 is odd but shifted, so it
    // gives 0x13A; 0x13A is even and shifted, so it stays.
    return ((c % 2 == 0) != shifted) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // The first sixteen Cyrillic capitals have their small forms 80 above, at 0x450 to 0x45F.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

char32_t upperRune(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // A small letter here is one whose predecessor lowers to it: 0x101 gives 0x100 because
    // lowerRune(0x100) is 0x101.
    return lowerRune(c - 1) == c ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

}  // namespace

char32_t decodeRune(std::string_view s, size_t& i, bool* valid) {
  // i must be below s.size(); s[i] is read without a check.
  unsigned char c = static_cast<unsigned char>(s[i]);
  auto bad = [&] {
    i++;
    if (valid) *valid = false;
    return replacementChar;
  };
  if (valid) *valid = true;
  if (c < 0x80) {
    i++;
    return c;
  }
  int n;
  char32_t r, min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte (10xxxxxx) or a byte from 0xF8 up starts no character.
    return bad();
  }
  // A sequence cut off by the end of s fails here rather than reading past it.
  if (i + static_cast<size_t>(n) > s.size()) return bad();
  for (int k = 1; k < n; k++) {
    unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((d & 0xC0) != 0x80) return bad();
    r = (r << 6) | (d & 0x3F);
  }
  // min rejects overlong forms: C0 80 builds r = 0, which is below 0x80. C3 A9 builds (3 << 6) |
  // 0x29 = 0xE9, which passes.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return bad();
  i += static_cast<size_t>(n);
  return r;
}

// Writes 1 to 4 bytes according to r's range; 0xE9 becomes C3 A9.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    bool ok;
    char32_t r = decodeRune(s, i, &ok);
    if (!ok) {
      // A bad byte advances i by one, so each bad byte is copied alone and decoding resumes at the
      // next byte.
      out += s[at];  // invalid bytes pass through untouched
      continue;
    }
    appendRune(out, lowerRune(r));
  }
  return out;
}

std::string upperFirst(std::string_view s) {
  if (s.empty()) return {};
  size_t i = 0;
  bool ok;
  char32_t r = decodeRune(s, i, &ok);
  // An undecodable first byte leaves the whole text unchanged.
  if (!ok) return std::string(s);
  std::string out;
  appendRune(out, upperRune(r));
  out.append(s.substr(i));
  return out;
}

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string duration(std::chrono::nanoseconds d) {
  // duration_cast truncates toward zero, and negative values are clamped to 0s. 3725 s gives h =
  // 1, m = 2, s = 5, so "1h2m5s".
  long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 0) s = 0;
  long long h = s / 3600, m = (s / 60) % 60;
  s %= 60;
  if (h > 0) return std::to_string(h) + "h" + std::to_string(m) + "m" + std::to_string(s) + "s";
  if (m > 0) return std::to_string(m) + "m" + std::to_string(s) + "s";
  return std::to_string(s) + "s";
}

// Works byte by byte, so multi-byte characters match only when their bytes are identical.
bool sameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string shortRev(std::string_view rev) {
  // Only 40 lowercase hex digits count as a hash; an uppercase hash is kept whole.
  bool hash = rev.size() == 40 && rev.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  return std::string(hash ? rev.substr(0, 7) : rev);
}

// Expects only '0' to '9'; an empty run gives 0.
int64_t parseCount(std::string_view digits) {
  int64_t v = 0;
  for (char c : digits) {
    // This is checked before multiplying so that v * 10 + digit cannot overflow; once it would,
    // the result saturates.
    if (v > (INT64_MAX - (c - '0')) / 10) return INT64_MAX;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<std::string> base64Decode(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    // Padding may only end the text: "x===" and "xy=z" are not Base64.
    size_t pad = 0;
    // Padding is read only in the last group. A '=' in any earlier group has value -1 and fails
    // the decode.
    if (last && s[i + 3] == '=') pad = s[i + 2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    for (size_t j = 0; j < 4; j++) {
      // Padded positions add zero bits, and fewer bytes are emitted below: "TWE=" has pad 1 and
      // gives two bytes.
      int v = j < 4 - pad ? value(s[i + j]) : 0;
      if (v < 0) return std::nullopt;
      bits = bits << 6 | static_cast<uint32_t>(v);
    }
    out += static_cast<char>(bits >> 16 & 0xFF);
    if (pad < 2) out += static_cast<char>(bits >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

// Any byte that is not an ASCII letter or digit, including each byte of a non-ASCII character,
// acts as a separator.
std::string slug(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // A run of separators becomes a single '-', emitted only before the next kept character, so
      // no '-' appears at either end.
      if (gap && !out.empty()) out += '-';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  return out;
}

}  // namespace kestrune
