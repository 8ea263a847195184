#include "term/cleaner.h"

#include <re2/re2.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace term {

namespace {

constexpr char esc = '\x1b';
constexpr char bel = '\x07';

// A pseudo console never moves further than its 250 columns; a larger count
// in other input must not blow one sequence up into gigabytes of blanks.
constexpr int64_t maxBlanks = 250;

struct Patterns {
  // Latin-1, so the classes work on bytes and a byte that is not valid
  // UTF-8 still matches the classes that allow it.
  static RE2::Options bytes() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }
  RE2 cursorRight{R"(\x1b\[(\d*)C)", bytes()};
  RE2 toLineStart{R"(\x1b\[\d+;1H)", bytes()};
  RE2 escapes{R"(\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()*+][ -~]|\x1b[0-9<=>@-Z\\^_a-~])",
              bytes()};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// The blanks a cursor-forward count stands for: none for 0, one when the
// count is missing or too large to read.
int64_t blanks(std::string_view digits) {
  if (digits.empty()) return 1;
  int64_t n = 0;
  for (char c : digits) {
    if (n > (INT64_MAX - (c - '0')) / 10) return 1;
    n = n * 10 + (c - '0');
  }
  return n < maxBlanks ? n : maxBlanks;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Output with "\r\n" folded into "\n" as it is written, which is what the
// last pass does: every CR followed by LF goes, also across the pieces of a
// stream when the held CR of the piece before is written first.
class Out {
public:
  // Writes after what s holds, with room for n more bytes.
  Out(std::string& s, size_t n) : s_(s) { s_.reserve(s_.size() + n + 1); }
  void put(char c) {
    if (c == '\n' && !s_.empty() && s_.back() == '\r') {
      s_.back() = '\n';
    } else {
      s_.push_back(c);
    }
  }
  void text(const char* p, size_t n) {
    while (n > 0) {
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', n));
      size_t run = cr ? static_cast<size_t>(cr - p) : n;
      if (run > 0) {
        put(p[0]);
        s_.append(p + 1, run - 1);
      }
      if (!cr) return;
      put('\r');
      n -= run + 1;
      p += run + 1;
    }
  }
  void text(std::string_view t) { text(t.data(), t.size()); }
  void blanks(int64_t n) { s_.append(static_cast<size_t>(n), ' '); }

  // Undoing a partial write: the size before it and the byte that a fold may
  // have changed.
  struct Mark {
    size_t size;
    char last;
  };
  Mark mark() const { return {s_.size(), s_.empty() ? '\0' : s_.back()}; }
  void undo(Mark m) {
    s_.resize(m.size);
    if (m.size > 0) s_.back() = m.last;
  }
  std::string& str() { return s_; }

private:
  std::string& s_;
};

// The first three passes by the patterns themselves.
std::string stripByPatterns(std::string_view text) {
  const Patterns& p = patterns();
  std::string s;
  s.reserve(text.size());
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece m[2];
  size_t at = 0;
  while (at < text.size() && p.cursorRight.Match(in, at, text.size(), RE2::UNANCHORED, m, 2)) {
    size_t start = static_cast<size_t>(m[0].data() - text.data());
    s.append(text.substr(at, start - at));
    s.append(static_cast<size_t>(blanks(std::string_view(m[1].data(), m[1].size()))), ' ');
    at = start + m[0].size();
  }
  s.append(text.substr(at));
  RE2::GlobalReplace(&s, p.toLineStart, "\n");
  RE2::GlobalReplace(&s, p.escapes, "");
  return s;
}

// One pass that gives what the four pattern passes give. Each pass works on
// the output of the one before, so a removed sequence can join its
// neighbours into a new match; that can only happen when a match attempt at
// one escape byte has to look at the next escape byte. Then the text is
// handed to the patterns, which is rare in real output.
class Scan {
public:
  Scan(std::string_view s, Out& out) : s_(s), d_(s.data()), n_(s.size()), out_(out) {}

  // False when the text must go to the patterns instead.
  bool run() {
    size_t i = 0;
    while (i < n_) {
      size_t e = plainText(i);
      if (e == n_) break;
      tangled_ = false;
      size_t end = cursorForward(e);
      if (!end) end = toLineStart(e);
      if (!end) {
        end = otherSequence(e);
        if (tangled_) return false;
      }
      if (!end) {
        // Not a sequence: the escape byte stays.
        out_.put(esc);
        end = e + 1;
      }
      i = end;
    }
    return true;
  }

private:
  int at(size_t k) const { return k < n_ ? static_cast<unsigned char>(d_[k]) : -1; }

  // The same for every attempt after the first: it reads bytes that an
  // earlier pass may have changed once it reaches another escape byte.
  int look(size_t k) {
    int c = at(k);
    if (c == esc) tangled_ = true;
    return c;
  }

  // Writes the text from i up to the next escape byte; returns where that is,
  // or the end.
  size_t plainText(size_t i) {
    const char* next = static_cast<const char*>(std::memchr(d_ + i, esc, n_ - i));
    size_t e = next ? static_cast<size_t>(next - d_) : n_;
    out_.text(d_ + i, e - i);
    return e;
  }

  // Each of the following takes the sequence at the escape byte e and
  // returns where it ends, or 0 when it is not one of its kind.

  // A cursor-forward move becomes blanks.
  size_t cursorForward(size_t e) {
    if (at(e + 1) != '[') return 0;
    size_t k = e + 2;
    while (k < n_ && isDigit(d_[k])) ++k;
    if (at(k) != 'C') return 0;
    out_.blanks(blanks(s_.substr(e + 2, k - e - 2)));
    return k + 1;
  }

  // A move to column 1 becomes a line end.
  size_t toLineStart(size_t e) {
    if (look(e + 1) != '[') return 0;
    size_t k = e + 2;
    while (isDigit(static_cast<unsigned char>(look(k)))) ++k;
    if (k == e + 2 || look(k) != ';' || look(k + 1) != '1' || look(k + 2) != 'H') return 0;
    out_.put('\n');
    return k + 3;
  }

  // Any other sequence goes.
  size_t otherSequence(size_t e) {
    int second = look(e + 1);
    if (second == '[') return controlEnd(e);
    if (second == ']') return commandEnd(e);
    if (second == '(' || second == ')' || second == '*' || second == '+') return charsetEnd(e);
    if (second >= 0) return shortEnd(e, static_cast<unsigned char>(second));
    return 0;
  }

  // ESC [, parameters, intermediates and a final byte.
  size_t controlEnd(size_t e) {
    size_t k = e + 2;
    while (k < n_ && in(d_[k], 0x30, 0x3f)) ++k;
    while (k < n_ && in(d_[k], 0x20, 0x2f)) ++k;
    int c = look(k);
    return c >= 0x40 && c <= 0x7e ? k + 1 : 0;
  }

  // ESC ], up to BEL or ESC backslash. Another escape byte within may begin
  // a sequence that an earlier pass replaced.
  size_t commandEnd(size_t e) {
    size_t k = e + 2;
    while (k < n_ && d_[k] != bel && d_[k] != esc) ++k;
    if (at(k) == bel) return k + 1;
    if (at(k) == esc && k + 1 < n_) {
      if (d_[k + 1] == '\\') return k + 2;
      tangled_ = true;
    }
    return 0;
  }

  // ESC ( and its kin with the character set they name.
  size_t charsetEnd(size_t e) {
    int c = look(e + 2);
    return c >= 0x20 && c <= 0x7e ? e + 3 : 0;
  }

  // ESC and one byte.
  static size_t shortEnd(size_t e, unsigned char c) {
    bool ok = isDigit(c) || in(c, '<', '>') || in(c, '@', 'Z') || c == '\\' || c == '^' || c == '_' || in(c, 'a', '~');
    return ok ? e + 2 : 0;
  }

  std::string_view s_;
  const char* d_;
  size_t n_;
  Out& out_;
  bool tangled_ = false;  // an attempt read another escape byte
};

bool scan(std::string_view s, Out& out) { return Scan(s, out).run(); }

void cleanInto(Out& out, std::string_view s) {
  Out::Mark m = out.mark();
  if (scan(s, out)) return;
  out.undo(m);
  out.text(stripByPatterns(s));
}

}  // namespace

std::string Clean(std::string_view s) {
  if (!std::memchr(s.data(), esc, s.size()) && !std::memchr(s.data(), '\r', s.size())) return std::string(s);
  std::string r;
  Out out(r, s.size());
  cleanInto(out, s);
  return r;
}

std::string cleanByPatterns(std::string_view text) {
  std::string r;
  Out out(r, text.size());
  out.text(stripByPatterns(text));
  return r;
}

bool escapeEnds(std::string_view e) {
  if (e.size() < 2) return false;
  switch (e[1]) {
    case '(':
    case ')':
    case '*':
    case '+': return e.size() >= 3;
    case '[':
      for (size_t i = 2; i < e.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(e[i]);
        if (c < 0x20 || c >= 0x40) return true;
      }
      return false;
    case ']': return e.find(bel) != std::string_view::npos;
    default: return true;
  }
}

namespace {

// How many bytes a UTF-8 lead byte announces, and the range its second byte
// must lie in; 0 for a byte that cannot start a character.
struct Lead {
  int size;
  unsigned char lo, hi;
};

Lead lead(unsigned char c) {
  if (c >= 0xc2 && c <= 0xdf) return {2, 0x80, 0xbf};
  if (c == 0xe0) return {3, 0xa0, 0xbf};
  if (c == 0xed) return {3, 0x80, 0x9f};
  if (c >= 0xe1 && c <= 0xef) return {3, 0x80, 0xbf};
  if (c == 0xf0) return {4, 0x90, 0xbf};
  if (c >= 0xf1 && c <= 0xf3) return {4, 0x80, 0xbf};
  if (c == 0xf4) return {4, 0x80, 0x8f};
  return {0, 0, 0};
}

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace

size_t unfinished(std::string_view s) {
  const size_t n = s.size();
  size_t e = s.rfind(esc);
  if (e != std::string_view::npos && n - e < 256 && !escapeEnds(s.substr(e))) {
    // A lone ESC at the end may be the first half of the ESC backslash that
    // ends a title begun before it; passing the title's start on would leave
    // it in the text.
    if (e + 1 == n && e > 0) {
      size_t o = s.rfind(esc, e - 1);
      if (o != std::string_view::npos && n - o < 256 && s[o + 1] == ']' &&
          s.substr(o, e - o).find(bel) == std::string_view::npos)
        return o;
    }
    return e;
  }
  if (n > 0 && s[n - 1] == '\r') return n - 1;
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    size_t i = n - back;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (continuation(c)) continue;
    Lead l = lead(c);
    if (l.size <= static_cast<int>(back)) return n;
    if (back >= 2) {
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if (c1 < l.lo || c1 > l.hi) return n;
    }
    return i;
  }
  return n;
}

// A CR that ends the cleaned text waits for the next piece: it goes when
// that piece begins with a line end, as it would in the whole stream. At the
// end it is passed on: it came before the tail that Flush drops.
void Cleaner::settle(std::string_view s, bool last, std::string& text) {
  text.clear();
  Out out(text, s.size());
  if (cr_) out.put('\r');
  cleanInto(out, s);
  cr_ = !last && !text.empty() && text.back() == '\r';
  if (cr_) text.pop_back();
}

void Cleaner::Clean(std::string_view chunk, std::string& out) {
  std::string_view s = chunk;
  if (!tail_.empty()) {
    joined_.assign(tail_).append(chunk);
    s = joined_;
  }
  size_t cut = unfinished(s);
  settle(s.substr(0, cut), false, out);
  tail_.assign(s.substr(cut));
}

void Cleaner::Flush(std::string& out) {
  std::string s = std::move(tail_);
  tail_.clear();
  size_t e = s.find(esc);
  if (e != std::string::npos) s.resize(e);
  if (!s.empty() && s.back() == '\r') s.pop_back();
  settle(s, true, out);
}

std::string Cleaner::Clean(std::string_view chunk) {
  std::string out;
  Clean(chunk, out);
  return out;
}

std::string Cleaner::Flush() {
  std::string out;
  Flush(out);
  return out;
}

}  // namespace term
