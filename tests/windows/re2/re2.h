// Debian ships RE2 for Linux only. The cleaner calls RE2 just for its rare
// fallback (sequences tangled into each other), so for the Windows test build
// the few calls it makes are served by std::regex, which accepts the same
// three patterns. Bytes are matched as bytes, as with RE2's Latin-1 option.
#pragma once

#include <regex>
#include <string>
#include <string_view>

namespace re2 {

using StringPiece = std::string_view;

class RE2 {
public:
  struct Options {
    enum Encoding { EncodingUTF8, EncodingLatin1 };
    void set_encoding(Encoding) {}
  };
  enum Anchor { UNANCHORED };

  RE2(const char* pattern, const Options&) : re_(pattern) {}

  // Like RE2::Match: the first match in text[start, end), with the whole
  // match and the groups in m[0..n).
  bool Match(StringPiece text, size_t start, size_t end, Anchor, StringPiece* m, int n) const {
    std::cmatch found;
    const char* from = text.data() + start;
    if (!std::regex_search(from, text.data() + end, found, re_)) return false;
    for (int i = 0; i < n; ++i) {
      const auto& g = found[static_cast<size_t>(i)];
      m[i] = g.matched ? StringPiece(g.first, static_cast<size_t>(g.second - g.first)) : StringPiece(from, 0);
    }
    return true;
  }

  static int GlobalReplace(std::string* s, const RE2& re, const char* with) {
    int count =
        static_cast<int>(std::distance(std::sregex_iterator(s->begin(), s->end(), re.re_), std::sregex_iterator()));
    if (count) *s = std::regex_replace(*s, re.re_, with);
    return count;
  }

private:
  std::regex re_;
};

}  // namespace re2

using re2::RE2;
