// Path patterns: the wildcard rules and globbing below a folder.
#include "glob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "system.h"
#include "testutil.h"
#include "text.h"

using namespace kestrune;

namespace {

std::vector<std::string> rel(const TempDir& d, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  // Written with '/' whatever the system joins with.
  for (const auto& p : paths) {
    std::string r = p.substr(d.path().size() + 1);
    std::replace(r.begin(), r.end(), sep, '/');
    out.push_back(r);
  }
  return out;
}

}  // namespace

TEST(Glob, WildcardRules) {
  TempDir d;
  writeFile(d / "sub/x.pak", "");
  writeFile(d / "sub/Y.Pak", "");
  std::filesystem::create_directories(d / "sub/z.pak");
  writeFile(d / "sub/notes.txt", "");
  writeFile(d / "b/data/a.bin", "");
  writeFile(d / "a/data/a.bin", "");
  writeFile(d / "c.bin/data/a.bin", "");
  writeFile(d / "Game [Gold]/run.exe", "");
  writeFile(d / "GameG/run.exe", "");
  writeFile(d / "top.txt", "");

  struct Case {
    std::string pattern;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"sub/*.PAK", {"sub/Y.Pak", "sub/x.pak"}},
      {"sub\\*.PAK", {"sub/Y.Pak", "sub/x.pak"}},
      {"sub/z.pak", {}},  // a folder never matches the last part
      {"sub", {}},        // nor does a folder named plainly
      {"*/data/a.bin", {"a/data/a.bin", "b/data/a.bin", "c.bin/data/a.bin"}},
      {"sub/?.pak", {"sub/Y.Pak", "sub/x.pak"}},
      {"sub/??.pak", {}},
      {"sub/[x-y].pak", {"sub/Y.Pak", "sub/x.pak"}},
      {"sub/[^x].pak", {"sub/Y.Pak"}},
      {"Game [Gold]/run.exe", {}},  // brackets are a set, not the folder's name
      {"Game [G]/run.exe", {}},
      {"Game[ ]G*/run.exe", {}},
      {"Gam[a-f]G/run.exe", {"GameG/run.exe"}},
      {"sub/[x.pak", {}},  // malformed part matches nothing
      {"sub/[].pak", {}},
      {"", {}},
      {"top.txt", {"top.txt"}},
      {"./sub/../top.txt", {"top.txt"}},
      {"*.TXT", {"top.txt"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rel(d, glob(d.path(), c.pattern)), c.want) << c.pattern;
  EXPECT_TRUE(glob(d / "missing", "*").empty());
}

TEST(Glob, WildMatchParts) {
  EXPECT_TRUE(wildMatch("*", ""));
  EXPECT_TRUE(wildMatch("a*b*c", "axxbyyc"));
  EXPECT_FALSE(wildMatch("a*b*c", "axxbyy"));
  EXPECT_TRUE(wildMatch("?", "é"));  // one character, not one byte
  EXPECT_FALSE(wildMatch("[a-]", "a"));
  EXPECT_EQ(lower("ÉCRAN Ä"), "écran ä");
}
