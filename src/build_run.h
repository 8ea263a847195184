// The build: its background task, the setup's output as the screens show it,
// and its end. Its shared fields live behind its own lock; the frame loop
// draws from a copy and hears of the end through a posted function.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "lock.h"
#include "manifest.h"
#include "progress.h"
#include "tasks.h"

namespace term {
class Proc;
}

namespace kestrune {

// What the build task is given.
struct job {
  std::stop_source ctx;
  std::string root;
  std::string dir;
  std::vector<source> srcs;
  std::vector<std::string> argv;
  std::string play;  // the manifest's launcher pattern, looked for in dir once the setup ends
};

// What a build log keeps of the setup's output: the first logCap bytes as they
// come, then only the last logTail bytes, written when the build ends.
inline constexpr int64_t logCap = int64_t{64} << 20;
inline constexpr size_t logTail = 256 << 10;
// Build logs kept per port; older ones are removed when a build starts.
inline constexpr size_t logsKept = 20;

class buildLog;

// The build as the work and fail screens draw it, copied under the run's lock.
struct buildView {
  // The setup's console output, one entry per line; the last is still being written.
  std::deque<std::string> lines{""};
  int64_t step = 0;
  int64_t steps = 0;  // 0: no progress line yet
  std::string stepText;
  // How far the sources have come while they are fetched; none once the setup runs.
  fetchView fetch;
  // The whole build's bar, 0 to 1: fetching, then the setup's steps. It only
  // moves forward, whatever the setup's step lines say.
  double bar = 0;
  std::chrono::steady_clock::time_point start{};
  bool running = false;
  bool cancelled = false;
  // Why the last build stopped.
  std::string reason;
  // The build's log; empty when none could be made.
  std::string logPath;
  // Line ends the output has had: the last line's number, counting from 0,
  // however many the cap has dropped. Of the output that is held: its
  // lines, and (once the build has ended) those of them that say something.
  int64_t ends = 0;
  int64_t kept = 1;
  int64_t said = 0;
};

// Why a setup that ended with 0 still counts as failed: it left nothing to
// play; what was looked for (play, the launcher pattern) and where (dir).
std::string noLauncherReason(const std::string& play, const std::string& dir);

class BuildRun {
public:
  // ended(code) is posted to the frame loop once a build's task has finished:
  // 0 for success, -2 when the player stopped it.
  BuildRun(Tasks& tasks, std::function<void(int64_t code)> ended);

  // Whether a build task is running.
  bool running() const;
  // Starts j's build in a background task. held is the port's build lock,
  // kept until the task's end; the log goes to logs/<name>-<stamp>.log and
  // begins with header.
  void start(const std::shared_ptr<job>& j, fileLock held, const std::string& logs, const std::string& name,
             const std::string& header);
  // The player's stop: the build ends as stopped, and its process tree in
  // the background.
  void cancel();
  // Ends the setup's process on this thread: the window is closing.
  void kill();

  // The build's fields, copied; of the output only the lines the screens can
  // show: the last 14, and back to the 12th that says something. A box
  // scrolled back asks for the lines before line number end (-1: the end),
  // less the last skip lines that say something.
  buildView snapshot(int64_t end = -1, int64_t skip = 0) const;
  // Gives the ended build a reason when it has none yet.
  void explain(const std::string& reason);
  // Puts v on show in place of the build's fields: the captures' staged scenes.
  void show(buildView v);

  // The downloads and the setup of j, its output kept and logged; the setup's
  // exit code, -1 when it could not run, -2 when it was cancelled first.
  int64_t runBuild(const job& j, const std::shared_ptr<buildLog>& logf);

  // The build log's limits; tests make them small.
  int64_t logHead = logCap;
  size_t logKeep = logTail;

private:
  friend struct buildRunProbe;

  // A piece of the setup's output: into the build log, then into the lines.
  void out(std::string_view s, const std::shared_ptr<buildLog>& logf);
  // The piece as the log has it, each CR made LF.
  void logOut(std::string_view s, buildLog& logf);
  // The piece into the lines, called with mu_ held: a line feed ends the
  // last line, a CR starts it again, a tab is blanks; a full line drops the
  // rest up to its end, and the lines past linesKept go.
  void splitLines(std::string_view s);
  // Ends the last line and starts the next, the oldest dropped to make room;
  // the new last line.
  std::string* endLine();
  // A progress line "[n/m] text" sets the step and moves the bar.
  void readStep(const std::string& line);
  void setReason(const std::string& s);
  void setFetch(const fetchView& f);
  // Moves the bar to share when that is further; called with mu_ held.
  void advance(double share);
  // Fetches j's source i, its progress reported at most a few times a second;
  // a source that needed no download says so in the output.
  Status fetchSource(const job& j, size_t i, const std::shared_ptr<buildLog>& logf);
  void finish(int64_t code, const std::shared_ptr<buildLog>& logf);

  Tasks& tasks_;
  std::function<void(int64_t)> ended_;
  mutable std::mutex mu_;
  buildView v_;
  std::shared_ptr<term::Proc> proc_;
  // Cancels the current build's context.
  std::function<void()> stop_;
  // This port's build lock, held from start until the task's finish.
  fileLock lock_;
  // The build log's copy of a piece with CR made LF; only out uses it, on
  // the build's task.
  std::string logCopy_;
};

}  // namespace kestrune
