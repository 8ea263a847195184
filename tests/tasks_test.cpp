// Background tasks: results reach the frame loop in order, and closing the
// launcher stops each kind of task without waiting on the player or a game.
#include "tasks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "child.h"
#include "testutil.h"

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;

namespace {

// Runs stopAll on a thread of its own and says whether it came back in time.
bool stopsInTime(Tasks& t) {
  auto done = std::async(std::launch::async, [&] { t.stopAll(); });
  return done.wait_for(60s) == std::future_status::ready;
}

// Waits for a process to write its pid into path.
pid_t pidFrom(const std::string& path) {
  if (!eventually([&] { return readFile(path).find('\n') != std::string::npos; }, 60s)) return -1;
  return std::stoi(readFile(path));
}

}  // namespace

TEST(Tasks, PostedRunInOrderOnTheCallersThread) {
  Tasks t;
  std::vector<int> got;
  std::atomic<int> started = 0;
  for (int i = 0; i < 3; i++) {
    t.run([&, i](std::stop_token) {
      started++;
      t.post([&got, i] { got.push_back(i); });
    });
  }
  ASSERT_TRUE(eventually([&] { return t.active() == 0; }, 60s));
  EXPECT_EQ(started, 3);
  EXPECT_EQ(t.pending(), 3u);
  EXPECT_TRUE(got.empty()) << "nothing runs before the frame loop asks";
  EXPECT_EQ(t.runPosted(), 3u);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(t.runPosted(), 0u);
}

TEST(Tasks, StopAllAsksEveryTaskAndWaits) {
  Tasks t;
  std::atomic<int> ended = 0;
  for (int i = 0; i < 4; i++) {
    t.run([&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      // A task that starts another while stopping is waited for too.
      if (ended++ == 0) t.run([&](std::stop_token) { ended++; });
    });
  }
  ASSERT_TRUE(stopsInTime(t));
  EXPECT_EQ(ended, 5);
  EXPECT_EQ(t.active(), 0u);
}

// The window's wake-up hook runs once a batch, on the posting thread: the
// frame loop takes the whole queue when it wakes.
TEST(Tasks, APostIntoAnEmptyQueueWakesTheLoop) {
  Tasks t;
  std::atomic<int> wakes = 0;
  t.post([] {});
  t.wakeWith([&] { wakes++; });
  EXPECT_EQ(wakes, 1) << "what was queued before the hook wakes the loop at once";
  t.post([] {});
  EXPECT_EQ(wakes, 1) << "behind an earlier post the loop is woken already";
  EXPECT_EQ(t.runPosted(), 2u);
  std::thread([&] { t.post([] {}); }).join();
  EXPECT_EQ(wakes, 2) << "the first post after the loop took the queue";
  EXPECT_EQ(t.runPosted(), 1u);
  // A posted function that posts again wakes the loop for the next update.
  t.post([&] { t.post([] {}); });
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(t.runPosted(), 1u);
  EXPECT_EQ(wakes, 4);
  EXPECT_EQ(t.runPosted(), 1u);
  t.wakeWith(nullptr);
  t.post([] {});
  EXPECT_EQ(wakes, 4) << "no hook once the window has gone";
}

// The folder dialog closes with the launcher; it posts nothing.
TEST(Shutdown, ClosesTheFolderDialog) {
  TempDir d;
  writeFile(d / "bin/zenity", "#!/bin/sh\necho $$ > \"$KT_PID\"\nexec /bin/sleep 300\n", 0755);
  EnvVar path("PATH", d / "bin");
  EnvVar pidPath("KT_PID", d / "dialog.pid");
  App a;
  a.chooseRoot();
  pid_t dialog = pidFrom(d / "dialog.pid");
  ASSERT_GT(dialog, 0);
  ASSERT_TRUE(stopsInTime(a.background())) << "the dialog kept the launcher open";
  EXPECT_FALSE(alive(dialog));
  EXPECT_EQ(a.background().runPosted(), 0u);
  EXPECT_EQ(a.message(), "");
}

// A game started from the launcher plays on when the launcher closes.
TEST(Shutdown, LeavesAGameRunning) {
  TempDir d;
  writeFile(d / "play.sh", "echo $$ > game.pid\nexec /bin/sleep 300\n");
  pid_t game;
  {
    App a;
    a.play(d / "play.sh");
    game = pidFrom(d / "game.pid");
    ASSERT_GT(game, 0);
    ASSERT_TRUE(stopsInTime(a.background())) << "the launcher waited for the game";
  }
  EXPECT_TRUE(alive(game));
  ::kill(game, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(game, &status, 0), game);
}
