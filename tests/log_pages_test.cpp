// The paged build log: lines read by number from a sparse index, the file's
// growth followed by reading only its new end, and lines as a screen draws
// them (CR LF, escape sequences, invalid UTF-8, very long lines).
#include "log_pages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testutil.h"

using namespace kestrune;

namespace {

void append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Line i of the big log: lengths from 0 to a few hundred bytes, every 997th
// line 20,000 bytes long, every 101st ending in CR LF, every 211th with a
// byte that is no UTF-8.
std::string bigLine(uint64_t i) {
  std::string s = "[" + std::to_string(i) + "] ";
  if (i % 997 == 0) return s + std::string(20000, 'x');
  s += std::string(i * 7919 % 300, 'a' + static_cast<char>(i % 26));
  if (i % 211 == 0) s += "\xff";
  if (i % 101 == 0) s += "\r";
  return s;
}

// What lines() gives for bigLine(i).
std::string bigShown(uint64_t i) {
  std::string s = bigLine(i);
  if (s.size() > logLineCut) return s.substr(0, logLineCut) + "\u2026";
  if (s.ends_with('\r')) s.pop_back();
  if (s.ends_with('\xff')) s.replace(s.size() - 1, 1, "\uFFFD");
  return s;
}

}  // namespace

TEST(LogPages, LinesAsAScreenDrawsThem) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> want;
  };
  const std::string longer(logLineCut + 10, 'y');
  // A cut through a three-byte character leaves it out whole.
  const std::string euro = std::string(logLineCut - 1, 'e') + "\u20ac" + "tail";
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one line without its line feed", "a", {"a"}},
      {"one line", "a\n", {"a"}},
      {"an empty last line", "a\n\n", {"a", ""}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"a lone CR", "50%\r100%\n", {"100%"}},
      {"escape sequences", "\x1b[1;31merror\x1b[0m: no\n", {"error: no"}},
      {"control characters but tabs", "a\tb\x01\x7f c\n", {"a\tb c"}},
      {"invalid UTF-8", "ok \xff\xfe \xe2\x82 end\n", {"ok \uFFFD\uFFFD \uFFFD\uFFFD end"}},
      {"valid UTF-8", "Играть €\n", {"Играть €"}},
      {"a long line", longer + "\nnext\n", {std::string(logLineCut, 'y') + "\u2026", "next"}},
      {"exactly the cut, with CR LF", std::string(logLineCut, 'z') + "\r\n", {std::string(logLineCut, 'z')}},
      {"exactly the cut and one more",
       std::string(logLineCut + 1, 'z') + "\n",
       {std::string(logLineCut, 'z') + "\u2026"}},
      {"a character cut through", euro + "\n", {std::string(logLineCut - 1, 'e') + "\u2026"}},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = tmp / "case.log";
    writeFile(path, c.bytes);
    logPages p(path);
    ASSERT_TRUE(p.refresh());
    EXPECT_EQ(p.count(), c.want.size());
    EXPECT_EQ(p.lines(0, 100), c.want);
  }
}

// Growth is followed from where the index ended: bytes before it are not
// read again, a line cut off mid-way is finished by the next refresh, and a
// file that got shorter is indexed anew.
TEST(LogPages, FollowsGrowth) {
  TempDir tmp;
  std::string path = tmp / "build.log";
  writeFile(path, "first\nsecond half");
  // Every line's start kept, so that reading line 1 reads nothing of line 0.
  logPages p(path, 1);
  ASSERT_TRUE(p.refresh());
  EXPECT_EQ(p.count(), 2u);
  EXPECT_EQ(p.lines(1, 5), std::vector<std::string>{"second half"});

  append(path, "-done\nthird\n");
  // What was indexed already is not read again: a line feed put into it
  // goes unseen.
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(2);
    f << '\n';
  }
  ASSERT_TRUE(p.refresh());
  EXPECT_EQ(p.count(), 3u);
  EXPECT_EQ(p.lines(1, 5), (std::vector<std::string>{"second half-done", "third"}));
  EXPECT_EQ(p.size(), std::filesystem::file_size(path));

  for (int i = 0; i < 10; i++) append(path, "more " + std::to_string(i) + "\n");
  ASSERT_TRUE(p.refresh());
  EXPECT_EQ(p.count(), 13u);
  EXPECT_EQ(p.lines(12, 5), std::vector<std::string>{"more 9"});
  EXPECT_EQ(p.lines(13, 5), std::vector<std::string>{});

  writeFile(path, "new\n");
  ASSERT_TRUE(p.refresh());
  EXPECT_EQ(p.count(), 1u);
  EXPECT_EQ(p.lines(0, 5), std::vector<std::string>{"new"});

  std::filesystem::remove(path);
  EXPECT_FALSE(p.refresh());
  EXPECT_EQ(p.count(), 0u);
  std::filesystem::create_symlink(tmp / "elsewhere.log", path);
  writeFile(tmp / "elsewhere.log", "not through a link\n");
  EXPECT_FALSE(p.refresh());
}

// Past its bound the index keeps every other start: it never grows past it,
// and every line can still be read.
TEST(LogPages, TheIndexStaysBounded) {
  TempDir tmp;
  std::string path = tmp / "many.log", all;
  for (int i = 0; i < 5000; i++) all += std::to_string(i) + "\n";
  writeFile(path, all);
  logPages p(path, 4, 16);
  ASSERT_TRUE(p.refresh());
  EXPECT_EQ(p.count(), 5000u);
  EXPECT_LE(p.indexBytes(), 32 * sizeof(uint64_t));
  for (int i : {0, 1, 3, 4, 255, 256, 257, 2500, 4095, 4096, 4999}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.lines(i, 2), i == 4999 ? std::vector<std::string>{"4999"}
                                       : (std::vector<std::string>{std::to_string(i), std::to_string(i + 1)}));
  }
}

// A 64 MiB log: the first, middle and last lines read right from an index
// of a few KiB. (The memory of the whole process: bench/log_pages_bench.cpp.)
TEST(LogPages, BigLog) {
  TempDir tmp;
  std::string path = tmp / "big.log";
  uint64_t n = 0;
  {
    std::ofstream f(path, std::ios::binary);
    std::string chunk;
    uint64_t written = 0;
    while (written < (uint64_t{64} << 20)) {
      chunk.clear();
      while (chunk.size() < (1 << 20)) chunk += bigLine(n++) + "\n";
      f << chunk;
      written += chunk.size();
    }
  }
  logPages p(path);
  ASSERT_TRUE(p.refresh());
  EXPECT_EQ(p.count(), n);
  EXPECT_EQ(p.size(), std::filesystem::file_size(path));
  EXPECT_LT(p.indexBytes(), size_t{64} << 10);
  for (uint64_t first : {uint64_t{0}, n / 2 - 3, n / 2 + 250, n - 40}) {
    SCOPED_TRACE(first);
    std::vector<std::string> want;
    for (uint64_t i = first; i < std::min(first + 40, n); i++) want.push_back(bigShown(i));
    EXPECT_EQ(p.lines(first, 40), want);
  }
}
