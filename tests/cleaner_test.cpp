#include "term/cleaner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// GCC 12 warns wrongly about "literal" + std::string (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

namespace {

const std::string E = "\x1b";

// Feeds the chunks through one Cleaner and returns everything it handed out.
// A second Cleaner, writing into one buffer kept for the whole stream as the
// build's reader does, must hand out the same pieces.
std::string stream(const std::vector<std::string>& chunks, std::vector<std::string>* parts = nullptr) {
  term::Cleaner c, reused;
  std::string all, buf = "left over";
  for (const std::string& chunk : chunks) {
    std::string got = c.Clean(chunk);
    reused.Clean(chunk, buf);
    EXPECT_EQ(buf, got);
    if (parts) parts->push_back(got);
    all += got;
  }
  std::string rest = c.Flush();
  reused.Flush(buf);
  EXPECT_EQ(buf, rest);
  if (parts) parts->push_back(rest);
  return all + rest;
}

std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == 0x1b) {
      out += "ESC";
    } else if (c == '\r') {
      out += "CR";
    } else if (c == '\n') {
      out += "LF";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

TEST(Cleaner, WholeText) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"ab" + E + "[3Ccd", "ab   cd"},
      {E + "[C", " "},
      {E + "[0C", ""},
      {"x" + E + "[12;1Hy", "x\ny"},
      {"x" + E + "[12;5Hy", "xy"},
      {E + "[2J" + E + "[m" + E + "[?25l", ""},
      {E + "]0;title\aok", "ok"},
      {E + "]0;title" + E + "\\ok", "ok"},
      {E + "(Bok", "ok"},
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\rb"},
      {"\r\r\n", "\r\n"},
      {"a\r" + E + "[0m\nb", "a\nb"},
      {"a\r" + E + "[7;1H", "a\n"},
      {E + "[38;2;255;0;0m[3/11]" + E + "[0m Compiling", "[3/11] Compiling"},
      {E + "=" + E + "7" + E + "M" + E + "\\", ""},
      // A count too large to read gives one blank; large readable ones stop at the width.
      {"[" + E + "[99999999999999999999C]", "[ ]"},
      {"[" + E + "[999999999C]", "[" + std::string(250, ' ') + "]"},
      {"[" + E + "[251C]", "[" + std::string(250, ' ') + "]"},
      {"[" + E + "[0007C]", "[       ]"},
      // Bytes that are not UTF-8 inside a title and in the text.
      {E + "]2;\xff\xfe\x80\aok\xff", "ok\xff"},
      {"caf\xc3\xa9 \xe2\x86\x92", "caf\xc3\xa9 \xe2\x86\x92"},
      // Not sequences: kept as they are.
      {E + "[12", E + "[12"},
      {E + "]0;never ends", E + "]0;never ends"},
      {"a" + E, "a" + E},
      {E + "`x", E + "`x"},
      // A sequence that only forms once an earlier pass removed what interrupted it.
      {E + "[12" + E + "[0C;1Hz", "\nz"},
      {E + "]t" + E + "[5Cx\ay", "y"},
      {E + "[3" + E + "[0Cmz", "z"},
      {E + E + "[31mz", E + "z"},
      {E + "[" + E + "[m", E + "["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.in));
    EXPECT_EQ(printable(term::Clean(c.in)), printable(c.want));
    EXPECT_EQ(printable(term::cleanByPatterns(c.in)), printable(c.want));
  }
}

TEST(Cleaner, EscapeEnds) {
  struct Case {
    std::string e;
    bool want;
  };
  const std::vector<Case> cases = {
      {E, false},         {E + "(", false},     {E + "(B", true},        {E + ")0", true},
      {E + "[", false},   {E + "[12;3", false}, {E + "[12;3m", true},    {E + "[1 ", false},
      {E + "[1\r", true}, {E + "[\xc3", true},  {E + "]0;title", false}, {E + "]0;t\a", true},
      {E + "\\", true},   {E + "7", true},      {E + "M", true},
  };
  for (const Case& c : cases) EXPECT_EQ(term::escapeEnds(c.e), c.want) << printable(c.e);
}

TEST(Cleaner, Unfinished) {
  struct Case {
    std::string s;
    size_t want;
  };
  const std::string euro = "\xe2\x82\xac";
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"abc" + E + "[3", 3},
      {"abc" + E + "[3m", 7},
      {"a" + E + "[3m" + E + "]0;t", 5},
      {"abc\r", 3},
      {"abc\r" + E + "[3", 4},
      {"x" + euro.substr(0, 2), 1},
      {"x" + euro.substr(0, 1), 1},
      {"x" + euro, 4},
      {"x\xf0\x9f\x98", 1},
      {"x\xf0\x9f\x98\x80", 5},
      {"x\xe0\x80", 3},  // E0 may not be followed by 80: complete, invalid
      {"x\xc0", 2},      // C0 never starts a character
      {"x\x80\x80\x80\x80", 5},
      {E + "[" + std::string(253, '1'), 0},
      {E + "[" + std::string(254, '1'), 256},
      {"a" + E + "]0;t" + E, 1},  // the ESC may be the first half of the title's ESC backslash
      {"a" + E + "]0;t\a" + E, 7},
      {"a" + E + "[1m" + E, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(term::unfinished(c.s), c.want) << printable(c.s);
}

TEST(Cleaner, StreamingHoldsBackUnfinishedEnds) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> want;  // what each call returns, Flush last
  };
  const std::string euro = "\xe2\x82\xac";
  const std::vector<Case> cases = {
      {{"abc" + E + "[3", "2mdef"}, {"abc", "def", ""}},
      {{"abc\r", "\ndef"}, {"abc", "\ndef", ""}},
      {{"a" + euro.substr(0, 2), euro.substr(2) + "b"}, {"a", euro + "b", ""}},
      {{"abc" + E + "[3"}, {"abc", ""}},
      {{"abc\r"}, {"abc", ""}},
      {{""}, {"", ""}},
      {{"a" + euro.substr(0, 2)}, {"a", euro.substr(0, 2)}},
      {{"p\r" + E + "[?25h", "50%\r", "60%\r\n"}, {"p", "\r50%", "\r60%\n", ""}},
      {{"a\r" + E + "[m", "\nb"}, {"a", "\nb", ""}},
      {{"a" + E + "]0;t" + E, "\\b"}, {"a", "b", ""}},
      // A CR held for a line end that never comes is still text; only the
      // stream's own unfinished end goes.
      {{"a\r" + E + "[m"}, {"a", "\r"}},
      {{"\r", "\r"}, {"", "", "\r"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts;
    stream(c.chunks, &parts);
    std::vector<std::string> got, want;
    for (auto& p : parts) got.push_back(printable(p));
    for (auto& p : c.want) want.push_back(printable(p));
    EXPECT_EQ(got, want) << printable(c.chunks[0]);
  }
}

TEST(Cleaner, HoldsBackAtMost255Bytes) {
  // 300 bytes after an escape byte that never completes are passed on at once.
  std::string s = "ab" + E + "[" + std::string(299, '1');
  term::Cleaner c;
  EXPECT_EQ(c.Clean(s), s);
  EXPECT_EQ(c.Flush(), "");

  // Below the limit, the same sequence is held until it ends or the stream does.
  term::Cleaner d;
  EXPECT_EQ(d.Clean("ab" + E + "[" + std::string(250, '1')), "ab");
  EXPECT_EQ(d.Clean(std::string(3, '1')), "");
  EXPECT_EQ(d.Clean("1mok"), "ok");
  EXPECT_EQ(d.Clean(E + "]0;" + std::string(100, 't')), "");
  EXPECT_EQ(d.Flush(), "");
}

TEST(Cleaner, FlushDropsTheUnfinishedEnd) {
  struct Case {
    std::string tail, want;
  };
  const std::vector<Case> cases = {
      {E + "[3", ""},
      {"\r", ""},
      {"", ""},
      {E + "]0;t", ""},
  };
  for (const Case& c : cases) {
    term::Cleaner cl;
    EXPECT_EQ(cl.Clean(c.tail), "") << printable(c.tail);
    EXPECT_EQ(printable(cl.Flush()), printable(c.want)) << printable(c.tail);
    EXPECT_EQ(cl.Flush(), "");
  }
}

namespace {

// A console-like stream made only of complete, short pieces.
std::string wellFormed(std::mt19937& rng, int pieces) {
  static const std::vector<std::string> parts = {
      "abc",
      " ",
      "[3/11] Compiling",
      "\r",
      "\n",
      "\r\n",
      "caf\xc3\xa9",
      "\xe2\x86\x92",
      "\xf0\x9f\x98\x80",
      E + "[31m",
      E + "[0m",
      E + "[m",
      E + "[38;2;1;2;3m",
      E + "[5C",
      E + "[C",
      E + "[0C",
      E + "[12;1H",
      E + "[3;7H",
      E + "[?25l",
      E + "[2J",
      E + "]0;title\a",
      E + "]2;t" + E + "\\",
      E + "(B",
      E + "=",
      E + "7",
      "12%",
      "\x07",
      "\xff",
  };
  std::uniform_int_distribution<size_t> pick(0, parts.size() - 1);
  std::string s;
  for (int i = 0; i < pieces; ++i) s += parts[pick(rng)];
  return s;
}

}  // namespace

TEST(Cleaner, ChunkingDoesNotChangeTheText) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string s = wellFormed(rng, 30);
    std::string whole = stream({s});
    SCOPED_TRACE(printable(s));
    for (size_t cut = 0; cut <= s.size(); ++cut)
      ASSERT_EQ(printable(stream({s.substr(0, cut), s.substr(cut)})), printable(whole)) << "cut at " << cut;
    for (int k = 0; k < 20; ++k) {
      std::vector<std::string> chunks;
      for (size_t at = 0; at < s.size();) {
        size_t len = std::uniform_int_distribution<size_t>(1, 9)(rng);
        chunks.push_back(s.substr(at, len));
        at += len;
      }
      ASSERT_EQ(printable(stream(chunks)), printable(whole));
    }
  }
}

TEST(Cleaner, ScanMatchesThePatternsOnAnyBytes) {
  std::mt19937 rng(11);
  const std::string alphabet = std::string("\x1b\x1b\x1b[[]]\\0123;;1CCHHm?( \x07\r\r\n\n\xff\xc3\xa9x") + '\0';
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> len(0, 40);
  for (int round = 0; round < 50000; ++round) {
    std::string s;
    for (int n = len(rng); n > 0; --n) s += alphabet[pick(rng)];
    ASSERT_EQ(printable(term::Clean(s)), printable(term::cleanByPatterns(s))) << printable(s);
  }
  for (int round = 0; round < 500; ++round) {
    std::string s = wellFormed(rng, 40);
    ASSERT_EQ(printable(term::Clean(s)), printable(term::cleanByPatterns(s))) << printable(s);
  }
}
