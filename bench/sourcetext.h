// Source-like text for the benchmarks' archives: compressible, but not trivially.
#pragma once

#include <iterator>
#include <random>
#include <string>

namespace kestrune::bench {

// Emits lines of 3 to 10 words from the list, about a third of them with an _N suffix, joined by
// spaces and closed with ';'. The last line may overshoot, which the 80 spare bytes cover. resize
// then cuts the text to exactly size bytes, possibly mid-word.
inline std::string sourceText(std::mt19937& rng, size_t size) {
  static const char* words[] = {"static", "int",    "return", "const", "void",   "struct", "if",     "else", "for",
                                "while",  "buffer", "count",  "index", "player", "render", "update", "value"};
  std::string s;
  s.reserve(size + 80);
  while (s.size() < size) {
    int n = 3 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; i++) {
      s += words[rng() % std::size(words)];
      if (rng() % 3 == 0) {
        s += '_';
        s += std::to_string(rng() % 1000);
      }
      s += i + 1 < n ? ' ' : ';';
    }
    s += '\n';
  }
  s.resize(size);
  return s;
}

}  // namespace kestrune::bench
