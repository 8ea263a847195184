// The saved state file, load's settling of the game folder, launcher scripts.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app.h"
#include "paths.h"
#include "testutil.h"

using namespace kestrune;

TEST(State, EncodesByteForByte) {
  state st{"/home/p/kestrune", "C:\\Games\\Sky \"Reach\"", "abc123", {"hd", "music"}};
  const std::string want =
      "{\n"
      "  \"root\": \"/home/p/kestrune\",\n"
      "  \"game\": \"C:\\\\Games\\\\Sky \\\"Reach\\\"\",\n"
      "  \"built\": \"abc123\",\n"
      "  \"picked\": [\n"
      "    \"hd\",\n"
      "    \"music\"\n"
      "  ]\n"
      "}";
  EXPECT_EQ(encodeState(st), want);
  state back;
  decodeState(want, back);
  EXPECT_EQ(back, st);

  EXPECT_EQ(encodeState(state{"r", "", "", {}}),
            "{\n  \"root\": \"r\",\n  \"game\": \"\",\n  \"built\": \"\",\n  \"picked\": null\n}");
}

TEST(State, DecodingKeepsDefaults) {
  const state defaults{"/def", "", "", {}};
  struct Case {
    std::string file;
    state want;
  };
  std::vector<Case> cases = {
      {R"({"root":"/r","game":"/g","picked":"x"})", {"/r", "/g", "", {}}},
      {R"({"root":"/r")", defaults},
      {"", defaults},
      {R"({"ROOT":"/r","extra":1,"picked":[]})", {"/r", "", "", {}}},
      {R"({"root":"/r","built":7,"game":"/g"})", {"/r", "/g", "", {}}},
      {R"({"picked":null,"game":null})", defaults},
      {R"({"root":"/r","built":-1e400})", defaults},
  };
  for (const Case& c : cases) {
    state st = defaults;
    decodeState(c.file, st);
    EXPECT_EQ(st, c.want) << c.file;
  }
}

TEST(State, ReplaceIsAtomic) {
  TempDir d;
  std::string path = d / "port.json";
  const std::string a(200000, 'a'), b(300000, 'b');
  ASSERT_FALSE(writeFileAtomic(path, a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 60; i++) (void)writeFileAtomic(path, i % 2 ? a : b);
    done = true;
  });
  int reads = 0, bad = 0;
  while (!done) {
    std::string got = readFile(path);
    reads++;
    if (got != a && got != b) bad++;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad, 0);
  // Only the file itself is left: no temporary siblings.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

TEST(State, WriteIntoMissingFolderFailsCleanly) {
  TempDir d;
  EXPECT_TRUE(writeFileAtomic(d / "no/such/dir/x.json", "{}").has_value());
}

class LoadTest : public ::testing::Test {
protected:
  TempDir home;
  EnvVar h{"HOME", home.path()};
  EnvVar cfg{"XDG_CONFIG_HOME", home / "cfg"};
  EnvVar data{"XDG_DATA_HOME", std::nullopt};
  manifest m;
  App a;

  void SetUp() override {
    m.Repo = "corvalent/sky";
    m.Accent = "#102030";
    m.Play = "sky*";
    m.Game.Files = {"data/sky.pak"};
    m.Game.Steam = "Sky";
  }
  std::string statePath() { return home / "cfg/kestrune-launcher/sky.json"; }
};

TEST_F(LoadTest, FirstRunFindsNothing) {
  a.load(m);
  EXPECT_EQ(a.stPath, statePath());
  EXPECT_EQ(a.st.Root, home / "kestrune");
  EXPECT_EQ(a.st.Game, "");
  EXPECT_EQ(a.found, "");
  EXPECT_EQ(a.scr, screenStart);
  EXPECT_EQ(a.accent, (colour{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(a.repoDir(), home / "kestrune/sky");
}

TEST_F(LoadTest, SavedFolderWinsOverDetection) {
  writeFile(home / "mine/data/sky.pak", "");
  writeFile(home / ".local/share/Steam/steamapps/common/Sky/data/sky.pak", "");
  writeFile(statePath(), R"({"root":")" + home.path() + R"(/builds","game":")" + home.path() + R"(/mine"})");
  a.load(m);
  EXPECT_EQ(a.st.Game, home / "mine");
  EXPECT_EQ(a.found, "The folder you chose before");
  EXPECT_EQ(a.st.Root, home / "builds");

  // The saved folder no longer holds the game: the build folder's copy is next.
  std::filesystem::remove_all(home / "mine");
  writeFile(home / "builds/sky/game/data/sky.pak", "");
  a.load(m);
  EXPECT_EQ(a.st.Game, home / "builds/sky/game");
  EXPECT_EQ(a.found, "Already in the build folder");

  // Then detection, which drops the saved folder from memory.
  std::filesystem::remove_all(home / "builds/sky/game");
  a.load(m);
  EXPECT_EQ(a.st.Game, home / ".local/share/Steam/steamapps/common/Sky");
  EXPECT_EQ(a.found, "Found in your Steam library");
}

TEST_F(LoadTest, RootOnlyAndLaunchersOpenDoneScreen) {
  writeFile(statePath(), R"({"root":")" + home.path() + R"(/b"})");
  writeFile(home / "b/sky/sky.sh", "#!/bin/sh\n");
  writeFile(home / "b/sky/sky.txt", "");
  a.load(m);
  EXPECT_EQ(a.st.Game, "");
  EXPECT_EQ(a.launchers, std::vector<std::string>{home / "b/sky/sky.sh"});
  EXPECT_EQ(a.scr, screenDone);
}

TEST_F(LoadTest, SaveWritesTheFileLoadReads) {
  a.load(m);
  a.st.Picked = {"x"};
  a.save();
  EXPECT_EQ(readFile(statePath()), encodeState(a.st));
  App b;
  b.load(m);
  EXPECT_EQ(b.st.Picked, std::vector<std::string>{"x"});
}

TEST(Launchers, ExtensionsAndOrder) {
  TempDir d;
  App a;
  a.m.Repo = "o/port";
  a.st.Root = d.path();
  a.m.Play = "Start *";
  for (const char* f : {"Start B.sh", "start a.SH", "Start Z.txt", "Start C.command", "Start E.bat"})
    writeFile(d / "port/" + f, "");
  std::filesystem::create_directories(d / "port/Start D.sh");
  a.findLaunchers();
  EXPECT_EQ(a.launchers, (std::vector<std::string>{d / "port/Start B.sh", d / "port/Start C.command",
                                                    d / "port/start a.SH"}));
  a.m.Play = "";
  a.findLaunchers();
  EXPECT_TRUE(a.launchers.empty());
}
