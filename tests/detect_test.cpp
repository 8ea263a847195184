// Finding the game: path patterns, the game-folder test and Steam libraries.
#include <gtest/gtest.h>

#include <filesystem>

#include "manifest.h"
#include "text.h"
#include "testutil.h"

using namespace kestrune;

namespace {

std::vector<std::string> rel(const TempDir& d, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.substr(d.path().size() + 1));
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
      {"sub/z.pak", {}},                       // a folder never matches the last part
      {"sub", {}},                             // nor does a folder named plainly
      {"*/data/a.bin", {"a/data/a.bin", "b/data/a.bin", "c.bin/data/a.bin"}},
      {"sub/?.pak", {"sub/Y.Pak", "sub/x.pak"}},
      {"sub/??.pak", {}},
      {"sub/[x-y].pak", {"sub/Y.Pak", "sub/x.pak"}},
      {"sub/[^x].pak", {"sub/Y.Pak"}},
      {"Game [Gold]/run.exe", {}},             // brackets are a set, not the folder's name
      {"Game [G]/run.exe", {}},
      {"Game[ ]G*/run.exe", {}},
      {"Gam[a-f]G/run.exe", {"GameG/run.exe"}},
      {"sub/[x.pak", {}},                      // malformed part matches nothing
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

TEST(IsGame, FilesEntries) {
  TempDir d;
  writeFile(d / "b.dll", "");
  writeFile(d / "data/main.pak", "");
  manifest m;
  struct Case {
    std::vector<std::string> files;
    std::string dir;
    bool want;
  };
  std::vector<Case> cases = {
      {{"a.dll|b.dll"}, d.path(), true},
      {{"a.dll", "b.dll"}, d.path(), false},
      {{"b.dll", "data/*.PAK"}, d.path(), true},
      {{"a.dll||"}, d.path(), false},  // empty alternatives match nothing
      {{"|b.dll"}, d.path(), true},
      {{"data"}, d.path(), false},
      {{}, d / "does-not-exist", true},
      {{}, "", false},
      {{"b.dll"}, "", false},
  };
  for (const Case& c : cases) {
    m.Game.Files = c.files;
    EXPECT_EQ(m.isGame(c.dir), c.want) << ::testing::PrintToString(c.files) << " in " << c.dir;
  }
}

TEST(FindGame, SteamLibrariesAndVdf) {
  TempDir home;
  EnvVar h("HOME", home.path());
  EnvVar x("XDG_DATA_HOME", std::nullopt);
  std::string steam = home / ".local/share/Steam";
  std::string other = home / "games/lib two";
  // The second library is written with doubled backslashes where Windows
  // would have them, and the Steam folder lists itself again.
  writeFile(steam + "/steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam +
                "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + other +
                "\"\n\t\t\"label\"\t\t\"\"\n\t}\n\t\"2\" { \"path\" \"C:\\\\Games\\\\Steam\" }\n}\n");
  std::filesystem::create_directories(home / ".steam");
  std::filesystem::create_directory_symlink(steam, home / ".steam/steam");

  auto libs = steamLibraries();
  std::vector<std::string> want = {steam, steam, other, "C:\\Games\\Steam", home / ".steam/steam", steam, other,
                                   "C:\\Games\\Steam"};
  EXPECT_EQ(libs, want);

  manifest m;
  m.Game.Files = {"data/skyreach.pak"};
  m.Game.Steam = "Skyreach";
  EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{"", ""}));
  writeFile(other + "/steamapps/common/Skyreach/data/skyreach.pak", "");
  EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{other + "/steamapps/common/Skyreach",
                                                               "Found in your Steam library"}));
  m.Game.Steam = "";
  EXPECT_EQ(m.findGame().first, "");  // no Steam name: libraries are not searched
}
