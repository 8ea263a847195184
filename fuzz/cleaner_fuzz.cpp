// The cleaner's single scan must give what the patterns give on any bytes,
// and a stream must never hold back more than 255 bytes.
//   clang++ -std=c++20 -O1 -fsanitize=fuzzer,address -Isrc fuzz/cleaner_fuzz.cpp src/term/cleaner.cpp -lre2
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "term/term.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  if (term::Clean(s) != term::cleanByPatterns(s)) std::abort();
  size_t cut = term::unfinished(s);
  if (cut > s.size() || s.size() - cut > 255) std::abort();
  term::Cleaner c;
  for (size_t at = 0; at < s.size(); at += 7) c.Clean(s.substr(at, 7));
  c.Flush();
  return 0;
}
