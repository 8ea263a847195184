// Lexical path cleaning by either system's rules.
#include "paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kestrune;

struct CleanCase {
  std::string in;
  bool windowsRules;
  std::string want;
};

TEST(Paths, CleanAs) {
  const std::vector<CleanCase> cases = {
      {"", false, "."},
      {"a//b/./c/", false, "a/b/c"},
      {"/../a/../../b", false, "/b"},
      {"../a/..", false, ".."},
      // Two leading slashes are no share outside Windows.
      {"//server/share/x", false, "/server/share/x"},
      {"a\\b", false, "a\\b"},
      {"C:/x/../y/", true, "C:\\y"},
      {"C:\\", true, "C:\\"},
      {"C:..\\x", true, "C:..\\x"},
      {"\\a/b", true, "\\a\\b"},
      // A share keeps both leading separators, and ".." stops at its root.
      {"\\\\server\\share\\x", true, "\\\\server\\share\\x"},
      {"//server/share/x/", true, "\\\\server\\share\\x"},
      {"\\\\server\\share\\..\\..\\x", true, "\\\\server\\share\\x"},
      {"\\\\server\\share\\", true, "\\\\server\\share"},
      {"\\\\server\\\\share\\\\a\\.\\b", true, "\\\\server\\share\\a\\b"},
      {"\\\\?\\C:\\Spiele\\Größe", true, "\\\\?\\C:\\Spiele\\Größe"},
      // Three separators name no server: a plain rooted path.
      {"\\\\\\x\\y", true, "\\x\\y"},
      {"\\\\", true, "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanAs(c.in, c.windowsRules), c.want) << c.in << " windows=" << c.windowsRules;
}
