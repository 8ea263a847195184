// The saved state file, load's settling of the game folder, launcher scripts.
#include <fmt/format.h>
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
#include "file.h"
#include "paths.h"
#include "testutil.h"

using namespace kestrune;
using kestrune::testing::environment, kestrune::testing::eventually, kestrune::testing::spawn,
    kestrune::testing::waitFor;

// The encoding is fixed to the byte: two-space indent, keys in the order root, game, built,
// picked, one list item per line, and no newline after the closing brace.
TEST(State, EncodesByteForByte) {
  // The game path holds backslashes and quotes, so escaping is exercised: each backslash must be
  // written as two and each quote must get a backslash before it.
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
  // Decoding the exact expected text must give back the same state, so encoding and decoding
  // round-trip.
  decodeState(want, back);
  EXPECT_EQ(back, st);

  // An empty picked list is written as null rather than [], while empty strings stay "".
  EXPECT_EQ(encodeState(state{"r", "", "", {}}),
            "{\n  \"root\": \"r\",\n  \"game\": \"\",\n  \"built\": \"\",\n  \"picked\": null\n}");
}

// decodeState fills an existing state, so any field the file does not validly set keeps its value
// from before.
TEST(State, DecodingKeepsDefaults) {
  const state defaults{"/def", "", "", {}};
  struct Case {
    std::string file;
    state want;
  };
  // From these cases: a string where the list belongs is skipped while root and game are still
  // taken, truncated or empty text changes nothing, "ROOT" is read as root and unknown keys are
  // ignored, the number 7 for built is skipped, and nulls keep the defaults. The -1e400 case
  // overflows a double, and the whole file is dropped, so root stays "/def" although the file
  // gives "/r".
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
    // Starting from defaults in each case is what makes an untouched field show up as "/def".
    state st = defaults;
    decodeState(c.file, st);
    EXPECT_EQ(st, c.want) << c.file;
  }
}

TEST(State, EveryKeyReadsBackWhatItWrites) {
  size_t last = 0;
  // Each stateKeys entry pairs a key name with a pointer-to-member held in a variant; the visit
  // below sets whichever member that pointer names.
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
            // A list member gets two items, for example {"a-picked", "b"}, so both item order and
            // count are checked.
            st.*member = T{std::string("a-") + k.name, "b"};
          }
        },
        k.field);
    std::string file = encodeState(st);
    // Keys stand in the table's order.
    size_t at = file.find("\n  \"" + std::string(k.name) + "\": ");
    ASSERT_NE(at, std::string::npos) << file;
    // Each key's offset must exceed the one before, so the encoder writes keys in the table's
    // order; the first key follows "{", so its offset is above 0.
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
  // The two contents differ in size, so a read of a half-written or truncated file cannot equal
  // either one.
  const std::string a(200000, 'a'), b(300000, 'b');
  ASSERT_FALSE(writeFileAtomic(path, a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The loop alternates 60 writes, an odd i writing a and an even i writing b; results are
    // ignored, and any failure would surface as a bad read.
    for (int i = 0; i < 60; i++) (void)writeFileAtomic(path, i % 2 ? a : b);
    done = true;
  });
  int reads = 0, bad = 0;
  while (!done) {
    std::string got = readFile(path);
    reads++;
    // Every read during the rewrites must be exactly a or b, never empty or mixed.
    if (got != a && got != b) bad++;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad, 0);
  // Only the file itself is left: no temporary siblings.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);
  // Only the permission bits are compared: the replaced file ends up 0644.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0644));
}

TEST(State, WriteIntoMissingFolderFailsCleanly) {
  TempDir d;
  // Missing parent folders are not created; the write reports an error instead.
  EXPECT_TRUE(writeFileAtomic(d / "no/such/dir/x.json", "{}").has_value());
}

// HOME and XDG_CONFIG_HOME point into a temporary folder, and XDG_DATA_HOME is unset, so the state
// file and Steam's default library both fall under home. Members are destroyed in reverse order,
// so the variables are restored before the folder goes.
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
    // The launcher pattern: files beside the build whose names match it become launchers.
    m.Play = "sky*";
    // A folder counts as the game when it holds this file.
    m.Game.Files = {"data/sky.pak"};
    m.Game.Steam = "Sky";
  }
  // The state file lives under the config home, in the kestrune-launcher folder, named after the
  // repo's last part.
  std::string statePath() { return home / "cfg/kestrune-launcher/sky.json"; }
};

// With no state file, Root defaults to home/kestrune, the repo folder is Root/sky, and the accent
// "#102030" parses to 0x10, 0x20, 0x30 with full alpha.
TEST_F(LoadTest, FirstRunFindsNothing) {
  a.load(m);
  EXPECT_EQ(a.loaded().stPath, statePath());
  EXPECT_EQ(a.loaded().st.Root, home / "kestrune");
  EXPECT_EQ(a.loaded().st.Game, "");
  EXPECT_EQ(a.loaded().found, "");
  EXPECT_EQ(a.screen(), screenStart);
  EXPECT_EQ(a.loaded().accent, (colour{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(a.loaded().repoDir(), home / "kestrune/sky");
}

TEST_F(LoadTest, SavedFolderWinsOverDetection) {
  writeFile(home / "mine/data/sky.pak", "");
  // Steam's library under .local/share is found because XDG_DATA_HOME is unset.
  writeFile(home / ".local/share/Steam/steamapps/common/Sky/data/sky.pak", "");
  // The saved game folder holds the game file and is tried first, even though Steam has a copy
  // too.
  writeFile(statePath(), R"({"root":")" + home.path() + R"(/builds","game":")" + home.path() + R"(/mine"})");
  a.load(m);
  EXPECT_EQ(a.loaded().st.Game, home / "mine");
  EXPECT_EQ(a.loaded().found, "The folder you chose before");
  EXPECT_EQ(a.loaded().st.Root, home / "builds");

  // The saved folder no longer holds the game: the build folder's copy is next.
  std::filesystem::remove_all(home / "mine");
  writeFile(home / "builds/sky/game/data/sky.pak", "");
  a.load(m);
  EXPECT_EQ(a.loaded().st.Game, home / "builds/sky/game");
  EXPECT_EQ(a.loaded().found, "Already in the build folder");

  // Then detection, which drops the saved folder from memory.
  std::filesystem::remove_all(home / "builds/sky/game");
  a.load(m);
  EXPECT_EQ(a.loaded().st.Game, home / ".local/share/Steam/steamapps/common/Sky");
  EXPECT_EQ(a.loaded().found, "Found in your Steam library");
}

TEST_F(LoadTest, RootOnlyAndLaunchersOpenDoneScreen) {
  // The state names only a build root and no game folder.
  writeFile(statePath(), R"({"root":")" + home.path() + R"(/b"})");
  writeFile(home / "b/sky/sky.sh", "#!/bin/sh\n");
  // sky.txt matches the pattern but lacks a launcher extension, so only sky.sh is listed.
  writeFile(home / "b/sky/sky.txt", "");
  a.load(m);
  EXPECT_EQ(a.loaded().st.Game, "");
  EXPECT_EQ(a.loaded().launchers, std::vector<std::string>{home / "b/sky/sky.sh"});
  // Found launchers open the done screen even though no game folder is known.
  EXPECT_EQ(a.screen(), screenDone);
}

TEST_F(LoadTest, SaveWritesTheFileLoadReads) {
  Port p;
  p.load(m);
  p.st.Picked = {"x"};
  p.save();
  // save writes exactly what encodeState makes of the state, which a fresh App then loads.
  EXPECT_EQ(readFile(statePath()), encodeState(p.st));
  App b;
  b.load(m);
  EXPECT_EQ(b.loaded().st.Picked, std::vector<std::string>{"x"});
}

namespace {

// Runs fn on a thread of its own and waits up to a minute for it, so that a
// load that hangs fails the test instead of hanging it.
bool finishes(std::function<void()> fn) {
  // The promise is shared so that the detached thread still owns it if the wait below gives up
  // first.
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
  // The rejected cases expect the state a first run gets: the default Root and nothing else.
  const state saved{"/r", "", "v1", {"a"}}, absent{home / "kestrune", "", "", {}};
  // This pads with spaces to n bytes in total, so n must be at least good.size().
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
         // The file grows to 1 GiB without any data written, so only a size check can reject it in
         // time.
         std::filesystem::resize_file(p, std::uintmax_t{1} << 30);
       },
       absent},
      {"a FIFO", [&](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, absent},
      {"a folder", [&](const std::string& p) { writeFile(p + "/inside.json", good); }, absent},
      {"a link to /dev/zero", [&](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }, absent},
      {"a link to a plain file",
       [&](const std::string& p) {
         writeFile(home / "elsewhere.json", good);
         // Even a link to a valid state file counts as absent.
         std::filesystem::create_symlink(home / "elsewhere.json", p);
       },
       absent},
      {"texts too long",
       [&](const std::string& p) {
         // Root at 100000 characters and built at textMost+1 are both dropped, so those fields
         // keep their defaults; the over-long list item is dropped while "a" and "b" stay.
         writeFile(p, R"({"root":")" + longText + R"(","built":")" + longText.substr(0, textMost + 1) +
                          R"(","picked":["a",")" + longText + R"(","b"]})");
       },
       {home / "kestrune", "", "", {"a", "b"}}},
      {"texts of the longest size",
       [&](const std::string& p) {
         // Root is "/" plus textMost-1 characters, textMost in all, which is exactly the accepted
         // limit.
         writeFile(p, R"({"root":"/)" + longText.substr(0, textMost - 1) + R"(","picked":[")" +
                          longText.substr(0, textMost) + R"("]})");
       },
       {"/" + longText.substr(0, textMost - 1), "", "", {longText.substr(0, textMost)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is rebuilt for each case, since the folder case leaves a directory at the state
    // path.
    std::filesystem::remove_all(home / "cfg");
    std::filesystem::create_directories(home / "cfg/kestrune-launcher");
    c.make(statePath());
    // The App is shared and the manifest copied into the lambda, so an abandoned load still
    // touches live objects.
    auto app = std::make_shared<App>();
    ASSERT_TRUE(finishes([app, m = m] { app->load(m); }));
    EXPECT_EQ(app->loaded().st, c.want);
  }
}

// A save's temporary file as writeFileAtomic names it beside base.
std::string saveName(const std::string& base, uint64_t r) { return "." + base + ".kestrune-" + markedDigits(r); }

// A temporary name must be "." plus this base plus ".kestrune-" plus digits as markedDigits writes
// them, with nothing after. The loop's names prove that plain or unmarked digits do not qualify.
TEST(State, TemporaryNamesAreMarked) {
  EXPECT_TRUE(isAtomicTemp(saveName("sky.json", 1), "sky.json"));
  EXPECT_TRUE(isAtomicTemp(saveName("sky.json", 999999999999), "sky.json"));
  EXPECT_FALSE(isAtomicTemp(saveName("sky.json", 1), "other.json"));
  EXPECT_FALSE(isAtomicTemp(saveName("sky.json", 1).substr(1), "sky.json"));
  EXPECT_FALSE(isAtomicTemp(saveName("sky.json", 1) + "0", "sky.json"));
  for (const char* name : {".sky.json.backup", ".sky.json.AbC123", ".sky.json.kestrune-", ".sky.json.kestrune-1",
                           ".sky.json.kestrune-00000000000000000000"})
    EXPECT_FALSE(isAtomicTemp(name, "sky.json")) << name;
}

// Only what a killed save can be shown to have left goes: the marked name of
// writeFileAtomic beside this port's state file, begun as a state file is,
// over a minute old and held by no one. The player's look-alikes stay.
TEST_F(LoadTest, LoadRemovesWhatKilledSavesLeft) {
  namespace fs = std::filesystem;
  const std::string dir = home / "cfg/kestrune-launcher";
  writeFile(statePath(), R"({"built":"v1"})");
  // Five minutes back, well past the one-minute age a temporary file needs before it may be
  // removed.
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  const std::string half = "{\n  \"root\": \"/half";
  struct Case {
    std::string name;
    const char* kind;  // "file", "folder" or "link"
    std::string content;
    bool old, removed;
  };
  // Removed are only old, marked files whose content is empty or begins as encodeState output
  // begins ("{\n "); "{\"root\"" with no newline stays.
  const Case cases[] = {
      {saveName("sky.json", 1), "file", half, true, true},
      {saveName("sky.json", 2), "file", "", true, true},  // killed before its first byte
      {saveName("sky.json", 3), "file", "{\n ", true, true},
      {saveName("sky.json", 4), "file", encodeState(state{"/r", "/g", "v2", {"a"}}), true, true},
      {saveName("sky.json", 5), "file", half, false, false},  // a save may be writing it now
      {saveName("sky.json", 6), "file", "my own backup", true, false},
      {saveName("sky.json", 7), "file", "{\"root\": \"/x\"}", true, false},
      {saveName("other.json", 1), "file", half, true, false},
      {".sky.json.backup", "file", half, true, false},
      {".sky.json.AbC123", "file", half, true, false},
      {".sky.json." + markedDigits(8), "file", half, true, false},
      {".sky.json.kestrune-" + std::string(20, '1'), "file", half, true, false},
      {"sky.json.kestrune-" + markedDigits(9), "file", half, true, false},
      {saveName("sky.json", 10) + "0", "file", half, true, false},
      {saveName("sky.json", 11), "folder", "", true, false},
      {saveName("sky.json", 12), "link", "", true, false},
  };
  for (const Case& c : cases) {
    std::string p = dir + "/" + c.name;
    if (std::string(c.kind) == "folder") {
      fs::create_directories(p);
    } else if (std::string(c.kind) == "link") {
      fs::create_symlink(statePath(), p);
    } else {
      writeFile(p, c.content);
    }
    // Links keep their times, since last_write_time follows the link and would change the state
    // file itself.
    if (c.old && std::string(c.kind) != "link") fs::last_write_time(p, longAgo);
  }
  // A launcher that is still saving holds its file's lock, however old.
  const std::string held = dir + "/" + saveName("sky.json", 13);
  writeFile(held, "{");
  // The held file is old and marked, so only its lock can keep it.
  fs::last_write_time(held, longAgo);
  // The shell keeps the locked descriptor through its exec: one process holds
  // it. touch gets no copy, or the lock would outlive a kill of the shell for
  // as long as touch takes to end.
  pid_t holder =
      spawn({"sh", "-c", "exec 9<>\"$0\"; flock -x 9; touch \"$0.ready\" 9>&-; exec sleep 600", held}, environment({}));
  ASSERT_GT(holder, 0);
  // Waiting for .ready ensures the lock is taken before load runs.
  ASSERT_TRUE(eventually([&] { return fs::exists(held + ".ready"); }, std::chrono::seconds(60)));

  a.load(m);
  for (const Case& c : cases) {
    // symlink_status looks at the link itself, so a removed link reads as not_found even though
    // its target remains.
    EXPECT_EQ(fs::symlink_status(dir + "/" + c.name).type() == fs::file_type::not_found, c.removed) << c.name;
    if (!c.removed && std::string(c.kind) == "file") {
      EXPECT_EQ(readFile(dir + "/" + c.name), c.content) << c.name;
    }
  }
  EXPECT_TRUE(fs::exists(held));
  EXPECT_EQ(a.loaded().st.Built, "v1");
  // The state file itself is read but never rewritten by the cleanup.
  EXPECT_EQ(readFile(statePath()), R"({"built":"v1"})");

  // Killed, it leaves the file for the next load to remove.
  ::kill(holder, SIGKILL);
  // Reaping the holder before loading again ensures its lock is gone.
  ASSERT_TRUE(waitFor(holder, std::chrono::seconds(60)).has_value());
  App b;
  b.load(m);
  EXPECT_FALSE(fs::exists(held));
}

// A build log's first line, as a build of corvalent/<name> writes it.
std::string logHead(const std::string& repo) {
  // Only a file whose first line carries the repo name exactly as written here counts as a build's
  // log.
  return "kestrune installer: " + repo + " at abc123, linux/amd64\ngame: /g\nbuilding in: /b\n";
}

// Pruning keeps the newest logs of the port and removes older ones, but only
// those a build made: a file of the player's with a log's name stays.
TEST(BuildLogs, PruningTakesOnlyWhatABuildWrote) {
  namespace fs = std::filesystem;
  TempDir d;
  const std::string logs = d.path();
  const std::string current = logs + "/sky-20300101-000000.log";
  // The current log is still empty, yet it is never pruned.
  writeFile(current, "");  // the header follows the pruning
  std::vector<std::string> older, kept;
  for (int day = 1; day <= 5; day++) older.push_back(fmt::format("sky-200001{:02d}-120000.log", day));
  // A "-2" suffix is still a build log name and sorts with its day.
  older.push_back("sky-20000106-120000-2.log");
  for (int day = 10; day <= 12; day++) kept.push_back(fmt::format("sky-200001{:02d}-120000.log", day));
  kept.push_back("sky-20000112-120000-10.log");
  for (const auto& f : older) writeFile(logs + "/" + f, logHead("corvalent/sky") + "output\n");
  for (const auto& f : kept) writeFile(logs + "/" + f, logHead("corvalent/sky"));
  struct Players {
    std::string name, content;
  };
  // Older than every log, so that a sweep by name alone would take each one.
  const std::vector<Players> players = {
      {"sky-19990101-000000.log", "my own notes"},
      {"sky-19990102-000000.log", ""},
      {"sky-19990103-000000.log", "kestrune installer"},
      {"sky-19990104-000000.log", "Kestrune installer: corvalent/sky at x"},
      {"sky-19990105-000000.log", logHead("corvalent/other")},
      {"sky-19990106-000000.log", logHead("corvalent/bigsky")},
      {"sky-19990107-000000.log", "kestrune installer: corvalent/sky"},
      {"sky-19990108-000000.log", "\n" + logHead("corvalent/sky")},
      {"other-19990101-000000.log", logHead("corvalent/other")},
      {"sky-extra-19990101-000000.log", logHead("corvalent/sky")},
      {"sky-19990101-000000.log.bak", logHead("corvalent/sky")},
  };
  for (const auto& p : players) writeFile(logs + "/" + p.name, p.content);
  // A folder with a log's name must survive pruning.
  fs::create_directory(logs + "/sky-19980101-000000.log");
  writeFile(d / "elsewhere", logHead("corvalent/sky"));
  // A link with a log's name must stay, even though its target looks like a build log.
  fs::create_symlink(d / "elsewhere", logs + "/sky-19980102-000000.log");

  // Keeping 5 means the current log plus the four named in kept; every older build log goes.
  pruneBuildLogs(logs, "sky", current, kept.size() + 1);
  for (const auto& f : older) EXPECT_FALSE(present(logs + "/" + f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(present(logs + "/" + f)) << f;
  for (const auto& p : players) EXPECT_EQ(readFile(logs + "/" + p.name), p.content) << p.name;
  EXPECT_TRUE(fs::is_directory(logs + "/sky-19980101-000000.log"));
  EXPECT_TRUE(fs::is_symlink(logs + "/sky-19980102-000000.log"));
  EXPECT_TRUE(present(current));

  // Keeping one keeps only the log in use.
  pruneBuildLogs(logs, "sky", current, 1);
  for (const auto& f : kept) EXPECT_FALSE(present(logs + "/" + f)) << f;
  for (const auto& p : players) EXPECT_TRUE(present(logs + "/" + p.name)) << p.name;
  EXPECT_TRUE(present(current));
}

TEST(Launchers, ExtensionsAndOrder) {
  TempDir d;
  Port p;
  p.m.Repo = "o/port";
  p.st.Root = d.path();
  p.m.Play = "Start *";
  // ".txt" and ".bat" files match the name but not the extensions, so they are not listed.
  for (const char* f : {"Start B.sh", "start a.SH", "Start Z.txt", "Start C.command", "Start E.bat"})
    writeFile(d / "port/" + f, "");
  // A folder with a launcher's name is not listed.
  std::filesystem::create_directories(d / "port/Start D.sh");
  p.findLaunchers();
  // The prefix and extension match regardless of case, and the order is byte-wise, so "start a.SH"
  // follows the capitalised names.
  EXPECT_EQ(p.launchers,
            (std::vector<std::string>{d / "port/Start B.sh", d / "port/Start C.command", d / "port/start a.SH"}));
  // An empty pattern lists no launchers at all.
  p.m.Play = "";
  p.findLaunchers();
  EXPECT_TRUE(p.launchers.empty());
}
