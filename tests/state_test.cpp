// The saved state file, load's settling of the game folder, launcher scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <variant>

#include "app.h"
#include "child.h"
#include "paths.h"
#include "testutil.h"

using namespace kestrune;
using kestrune::testing::environment, kestrune::testing::eventually, kestrune::testing::spawn,
    kestrune::testing::waitFor;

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

TEST(State, EveryKeyReadsBackWhatItWrites) {
  size_t last = 0;
  for (const stateKey& k : stateKeys) {
    SCOPED_TRACE(k.name);
    // This field alone is set; the others keep their empty defaults.
    state st;
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(st.*member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            st.*member = std::string("v-") + k.name;
          } else {
            st.*member = T{std::string("a-") + k.name, "b"};
          }
        },
        k.field);
    std::string file = encodeState(st);
    // Keys stand in the table's order.
    size_t at = file.find("\n  \"" + std::string(k.name) + "\": ");
    ASSERT_NE(at, std::string::npos) << file;
    EXPECT_GT(at, last);
    last = at;
    state back;
    decodeState(file, back);
    EXPECT_EQ(back, st) << file;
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
  EXPECT_EQ(a.port.stPath, statePath());
  EXPECT_EQ(a.port.st.Root, home / "kestrune");
  EXPECT_EQ(a.port.st.Game, "");
  EXPECT_EQ(a.port.found, "");
  EXPECT_EQ(a.scr, screenStart);
  EXPECT_EQ(a.port.accent, (colour{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(a.port.repoDir(), home / "kestrune/sky");
}

TEST_F(LoadTest, SavedFolderWinsOverDetection) {
  writeFile(home / "mine/data/sky.pak", "");
  writeFile(home / ".local/share/Steam/steamapps/common/Sky/data/sky.pak", "");
  writeFile(statePath(), R"({"root":")" + home.path() + R"(/builds","game":")" + home.path() + R"(/mine"})");
  a.load(m);
  EXPECT_EQ(a.port.st.Game, home / "mine");
  EXPECT_EQ(a.port.found, "The folder you chose before");
  EXPECT_EQ(a.port.st.Root, home / "builds");

  // The saved folder no longer holds the game: the build folder's copy is next.
  std::filesystem::remove_all(home / "mine");
  writeFile(home / "builds/sky/game/data/sky.pak", "");
  a.load(m);
  EXPECT_EQ(a.port.st.Game, home / "builds/sky/game");
  EXPECT_EQ(a.port.found, "Already in the build folder");

  // Then detection, which drops the saved folder from memory.
  std::filesystem::remove_all(home / "builds/sky/game");
  a.load(m);
  EXPECT_EQ(a.port.st.Game, home / ".local/share/Steam/steamapps/common/Sky");
  EXPECT_EQ(a.port.found, "Found in your Steam library");
}

TEST_F(LoadTest, RootOnlyAndLaunchersOpenDoneScreen) {
  writeFile(statePath(), R"({"root":")" + home.path() + R"(/b"})");
  writeFile(home / "b/sky/sky.sh", "#!/bin/sh\n");
  writeFile(home / "b/sky/sky.txt", "");
  a.load(m);
  EXPECT_EQ(a.port.st.Game, "");
  EXPECT_EQ(a.port.launchers, std::vector<std::string>{home / "b/sky/sky.sh"});
  EXPECT_EQ(a.scr, screenDone);
}

TEST_F(LoadTest, SaveWritesTheFileLoadReads) {
  a.load(m);
  a.port.st.Picked = {"x"};
  a.port.save();
  EXPECT_EQ(readFile(statePath()), encodeState(a.port.st));
  App b;
  b.load(m);
  EXPECT_EQ(b.port.st.Picked, std::vector<std::string>{"x"});
}

namespace {

// Runs fn on a thread of its own and waits up to a minute for it, so that a
// load that hangs fails the test instead of hanging it.
bool finishes(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([fn = std::move(fn), done] {
    fn();
    done->set_value();
  }).detach();
  return ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

}  // namespace

TEST_F(LoadTest, StateFilesThatAreNoPlainSmallFileCountAsAbsent) {
  const std::string good = R"({"root":"/r","built":"v1","picked":["a"]})";
  const state saved{"/r", "", "v1", {"a"}}, absent{home / "kestrune", "", "", {}};
  auto padded = [&](size_t n) { return good + std::string(n - good.size(), ' '); };
  const std::string longText(100000, 'x');
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    state want;
  };
  const std::vector<Case> cases = {
      {"a plain file", [&](const std::string& p) { writeFile(p, good); }, saved},
      {"a file of the largest size", [&](const std::string& p) { writeFile(p, padded(stateMost)); }, saved},
      {"a file one byte larger", [&](const std::string& p) { writeFile(p, padded(stateMost + 1)); }, absent},
      {"a sparse file of 1 GiB",
       [&](const std::string& p) {
         writeFile(p, good);
         std::filesystem::resize_file(p, std::uintmax_t{1} << 30);
       },
       absent},
      {"a FIFO", [&](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, absent},
      {"a folder", [&](const std::string& p) { writeFile(p + "/inside.json", good); }, absent},
      {"a link to /dev/zero", [&](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }, absent},
      {"a link to a plain file",
       [&](const std::string& p) {
         writeFile(home / "elsewhere.json", good);
         std::filesystem::create_symlink(home / "elsewhere.json", p);
       },
       absent},
      {"texts too long",
       [&](const std::string& p) {
         writeFile(p, R"({"root":")" + longText + R"(","built":")" + longText.substr(0, textMost + 1) +
                          R"(","picked":["a",")" + longText + R"(","b"]})");
       },
       {home / "kestrune", "", "", {"a", "b"}}},
      {"texts of the longest size",
       [&](const std::string& p) {
         writeFile(p, R"({"root":"/)" + longText.substr(0, textMost - 1) + R"(","picked":[")" +
                          longText.substr(0, textMost) + R"("]})");
       },
       {"/" + longText.substr(0, textMost - 1), "", "", {longText.substr(0, textMost)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(home / "cfg");
    std::filesystem::create_directories(home / "cfg/kestrune-launcher");
    c.make(statePath());
    auto app = std::make_shared<App>();
    ASSERT_TRUE(finishes([app, m = m] { app->load(m); }));
    EXPECT_EQ(app->port.st, c.want);
  }
}

TEST_F(LoadTest, LoadRemovesWhatKilledSavesLeft) {
  namespace fs = std::filesystem;
  const std::string dir = home / "cfg/kestrune-launcher";
  writeFile(statePath(), R"({"built":"v1"})");
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  struct Case {
    const char* name;
    const char* kind;  // "file", "folder" or "link"
    bool old, removed;
  };
  const Case cases[] = {
      {".sky.json.AbC123", "file", true, true},
      {".sky.json.x9Y8z7", "file", false, false},  // a save may be writing it now
      {".other.json.AbC123", "file", true, false},
      {".sky.json.AbC12", "file", true, false},
      {".sky.json.AbC1234", "file", true, false},
      {"sky.json.AbC123", "file", true, false},
      {".sky.json.Folder", "folder", true, false},
      {".sky.json.Linked", "link", true, false},
  };
  for (const Case& c : cases) {
    std::string p = dir + "/" + c.name;
    if (std::string(c.kind) == "folder") {
      fs::create_directories(p);
    } else if (std::string(c.kind) == "link") {
      fs::create_symlink(statePath(), p);
    } else {
      writeFile(p, "{\n  \"root\": \"/half");
    }
    if (c.old && std::string(c.kind) != "link") fs::last_write_time(p, longAgo);
  }
  // A launcher that is still saving holds its file's lock, however old.
  const std::string held = dir + "/.sky.json.Locked";
  writeFile(held, "{");
  fs::last_write_time(held, longAgo);
  // The shell keeps the locked descriptor through its exec: one process holds
  // it. touch gets no copy, or the lock would outlive a kill of the shell for
  // as long as touch takes to end.
  pid_t holder = spawn({"sh", "-c", "exec 9<>\"$0\"; flock -x 9; touch \"$0.ready\" 9>&-; exec sleep 600", held},
                       environment({}));
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(held + ".ready"); }, std::chrono::seconds(60)));

  a.load(m);
  for (const Case& c : cases)
    EXPECT_EQ(fs::symlink_status(dir + "/" + c.name).type() == fs::file_type::not_found, c.removed) << c.name;
  EXPECT_TRUE(fs::exists(held));
  EXPECT_EQ(a.port.st.Built, "v1");
  EXPECT_EQ(readFile(statePath()), R"({"built":"v1"})");

  // Killed, it leaves the file for the next load to remove.
  ::kill(holder, SIGKILL);
  ASSERT_TRUE(waitFor(holder, std::chrono::seconds(60)).has_value());
  App b;
  b.load(m);
  EXPECT_FALSE(fs::exists(held));
}

TEST(Launchers, ExtensionsAndOrder) {
  TempDir d;
  App a;
  a.port.m.Repo = "o/port";
  a.port.st.Root = d.path();
  a.port.m.Play = "Start *";
  for (const char* f : {"Start B.sh", "start a.SH", "Start Z.txt", "Start C.command", "Start E.bat"})
    writeFile(d / "port/" + f, "");
  std::filesystem::create_directories(d / "port/Start D.sh");
  a.port.findLaunchers();
  EXPECT_EQ(a.port.launchers, (std::vector<std::string>{d / "port/Start B.sh", d / "port/Start C.command",
                                                    d / "port/start a.SH"}));
  a.port.m.Play = "";
  a.port.findLaunchers();
  EXPECT_TRUE(a.port.launchers.empty());
}
