// Finding the game: the game-folder test and Steam libraries.
#include "detect.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "manifest.h"
#include "testutil.h"

using namespace kestrune;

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
    // One manifest serves every case, so only Files changes between them.
    m.Game.Files = c.files;
    EXPECT_EQ(m.isGame(c.dir), c.want) << ::testing::PrintToString(c.files) << " in " << c.dir;
  }
}

TEST(FindGame, SteamLibrariesAndVdf) {
  TempDir home;
  EnvVar h("HOME", home.path());
  // With XDG_DATA_HOME unset, the Steam folder is looked for under HOME's .local/share.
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
  // The link makes ~/.steam/steam a second Steam root that leads to the same folder.
  std::filesystem::create_directory_symlink(steam, home / ".steam/steam");

  auto libs = steamLibraries();
  // Each root comes first, followed by every library its libraryfolders.vdf names: the real
  // folder, then the link to it. Repeats are kept, and the doubled backslashes come back single.
  std::vector<std::string> want = {
      steam, steam, other, "C:\\Games\\Steam", home / ".steam/steam", steam, other, "C:\\Games\\Steam"};
  EXPECT_EQ(libs, want);

  manifest m;
  m.Game.Files = {"data/skyreach.pak"};
  m.Game.Steam = "Skyreach";
  // While the game's file is missing from every library, the result is a pair of empty strings.
  EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{"", ""}));
  writeFile(other + "/steamapps/common/Skyreach/data/skyreach.pak", "");
  EXPECT_EQ(m.findGame(),
            (std::pair<std::string, std::string>{other + "/steamapps/common/Skyreach", "Found in your Steam library"}));
  m.Game.Steam = "";
  EXPECT_EQ(m.findGame().first, "");  // no Steam name: libraries are not searched
}
