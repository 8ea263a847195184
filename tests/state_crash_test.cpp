// The state file when the launcher dies while saving: a child saves in a
// loop and is killed at a random moment, round after round.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "file.h"
#include "port.h"
#include "testutil.h"

using namespace kestrune;

namespace {

// Waits for n bytes from fd; false when the child is gone or stuck.
bool readBytes(int fd, int n) {
  char c;
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1 || ::read(fd, &c, 1) != 1) return false;
    n--;
  }
  return true;
}

// Saves the states in turn for ever, one byte to done after each save.
[[noreturn]] void saveForEver(const std::string& path, const std::vector<state>& states, size_t first, int done) {
  Port a;
  a.stPath = path;
  for (size_t i = first;; i++) {
    a.st = states[i % states.size()];
    a.save();
    if (::write(done, "s", 1) != 1) ::_exit(1);
  }
}

}  // namespace

TEST(StateCrash, KilledWhileSavingLeavesAWholeFile) {
  TempDir d;
  const std::string path = d / "cfg/kestrune-launcher/port.json";

  // Sizes from a few bytes to many pages, so that a kill can fall inside a
  // write as well as between the writes and the rename.
  std::vector<state> states = {
      {"/home/p/kestrune", "", "", {}},
      {"/srv/builds", "/games/Sky Reach", "abc123", {"hd", "music"}},
      {"r", "g", "b", {}},
  };
  state big{"/home/p/kestrune", "/games/big", "v1.2.0", {}};
  for (int i = 0; i < 4000; i++) big.Picked.push_back("target-" + std::to_string(i));
  states.push_back(big);
  std::vector<std::string> files;
  for (const state& s : states) files.push_back(encodeState(s));

  Port first;
  first.stPath = path;
  first.st = states[0];
  first.save();
  ASSERT_EQ(readFile(path), files[0]);

  // How long one save takes here sets the range of the kill moments.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; i++) first.save();
  auto perSave = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) / 10;

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> saves(1, 3);
  std::uniform_int_distribution<long> extra(0, std::max<long>(2 * perSave.count(), 50));

  const int rounds = 150;
  std::vector<int> seen(states.size());
  for (int round = 0; round < rounds; round++) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe[0]);
      saveForEver(path, states, static_cast<size_t>(round), pipe[1]);
    }
    ::close(pipe[1]);
    // A few whole saves, then a kill somewhere inside a later one.
    bool alive = readBytes(pipe[0], saves(rng));
    std::this_thread::sleep_for(std::chrono::microseconds(extra(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipe[0]);
    ASSERT_TRUE(alive) << "the saving child stopped by itself in round " << round;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;

    std::string bytes = readFile(path);
    ASSERT_FALSE(bytes.empty()) << "round " << round;
    auto it = std::find(files.begin(), files.end(), bytes);
    ASSERT_NE(it, files.end()) << "round " << round << ": a file no save wrote, " << bytes.size() << " bytes";
    state back{"x", "x", "x", {}};
    decodeState(bytes, back);
    ASSERT_EQ(back, states[static_cast<size_t>(it - files.begin())]) << "round " << round;
    seen[static_cast<size_t>(it - files.begin())]++;
  }
  // The kills left every kind of state in place at some point, the big one included.
  for (size_t i = 0; i < states.size(); i++) EXPECT_GT(seen[i], 0) << "state " << i;

  // What the killed saves left beside the file carries their mark, and the
  // sweep of a later load takes it all once it is old enough; a file of the
  // player's beside it with a save's old form of name stays.
  namespace fs = std::filesystem;
  const std::string dir = d / "cfg/kestrune-launcher";
  writeFile(dir + "/.port.json.backup", "{\n  \"root\": \"mine\"\n}");
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  int left = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name == "port.json" || name == ".port.json.backup") continue;
    EXPECT_TRUE(isAtomicTemp(name, "port.json")) << name;
    fs::last_write_time(e.path(), longAgo);
    left++;
  }
  std::cout << "killed saves left " << left << " temporary files\n";
  removeStaleSaves(path);
  std::vector<std::string> after;
  for (const auto& e : fs::directory_iterator(dir)) after.push_back(e.path().filename().string());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::string>{".port.json.backup", "port.json"}));
}
