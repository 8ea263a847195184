// The cleaner on any bytes: its single scan gives what the patterns give and
// a stream never holds back more than 255 bytes. On console-like output, the
// same bytes with every escape sequence complete, the stream cut anywhere
// cleans to exactly what the whole text cleans to.
#include "term/cleaner.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// The length of the complete escape sequence at s[0], or 0.
size_t sequence(std::string_view s) {
  auto at = [&](size_t k) -> int { return k < s.size() ? static_cast<unsigned char>(s[k]) : -1; };
  int second = at(1);
  if (second == '[') {
    size_t k = 2;
    while (at(k) >= 0x30 && at(k) <= 0x3f) ++k;
    while (at(k) >= 0x20 && at(k) <= 0x2f) ++k;
    return at(k) >= 0x40 && at(k) <= 0x7e ? k + 1 : 0;
  }
  if (second == ']') {
    size_t k = 2;
    while (at(k) >= 0 && at(k) != 0x07 && at(k) != 0x1b) ++k;
    if (at(k) == 0x07) return k + 1;
    return at(k) == 0x1b && at(k + 1) == '\\' ? k + 2 : 0;
  }
  if (second == '(' || second == ')' || second == '*' || second == '+') return in(at(2), 0x20, 0x7e) ? 3 : 0;
  if (second < 0) return 0;
  unsigned char c = static_cast<unsigned char>(second);
  return (in(c, '0', '9') || in(c, '<', '>') || in(c, '@', 'Z') || c == '\\' || c == '^' || c == '_' || in(c, 'a', '~'))
             ? 2
             : 0;
}

// s without the escape bytes that begin no complete sequence short enough
// to be held: what a console sends.
std::string consoleLike(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\x1b') {
      out += s[i++];
      continue;
    }
    size_t n = sequence(s.substr(i));
    if (n == 0 || n > 255) {
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// Chunks of 1, 2, ... step bytes in turn, so that the cuts fall everywhere.
std::string stream(std::string_view s, unsigned step) {
  term::Cleaner c;
  std::string out;
  for (size_t at = 0, n = 1; at < s.size(); at += n, n = n % step + 1) {
    out += c.Clean(s.substr(at, n));
    if (c.held() > 255) std::abort();
  }
  out += c.Flush();
  if (c.held() != 0) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk sizes, the rest is the output.
  const unsigned step = data[0] % 16 + 1;
  std::string_view s(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (term::Clean(s) != term::cleanByPatterns(s)) std::abort();
  size_t cut = term::unfinished(s);
  if (cut > s.size() || s.size() - cut > 255) std::abort();
  (void)stream(s, step);

  std::string console = consoleLike(s);
  // Flush drops a CR that ends the stream: the overwrite it starts never comes.
  std::string_view whole = console;
  if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
  if (stream(console, step) != term::Clean(whole)) std::abort();
  return 0;
}
