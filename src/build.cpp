#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <ctime>
#include <filesystem>
#include <thread>
#include <tuple>

#include "app.h"
#include "clock.h"
#include "fatal.h"
#include "file.h"
#include "github.h"
#include "paths.h"
#include "term/cleaner.h"
#include "term/pty.h"
#include "text.h"

namespace kestrune {

// The per-build log. Every write goes straight to the file, so a crash keeps
// all that came before it; past head bytes the output is held back, all but
// its last keep bytes, which close writes before the closing line.
class buildLog {
public:
  // Makes dir/<name>-<stamp>.log, or the same with -2, -3, … when that name is
  // taken: two builds never share a log. Null when no log can be made.
  static std::shared_ptr<buildLog> create(const std::string& dir, const std::string& name, const std::string& stamp,
                                          int64_t head, size_t keep) {
    for (int n = 1; n <= 1000; n++) {
      std::string p = join(dir, name + "-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".log");
      auto fd = createNew(p, 0666);
      if (!fd) {
        if (fd.error().is(kExists)) continue;
        return nullptr;
      }
      auto l = std::make_shared<buildLog>();
      l->fd_ = *fd;
      l->path_ = p;
      l->head_ = head;
      l->keep_ = keep;
      return l;
    }
    return nullptr;
  }
  const std::string& path() const { return path_; }
  ~buildLog() { close(""); }

  void write(std::string_view s) {
    std::lock_guard lock(mu_);
    if (fd_ < 0 || s.empty()) return;
    if (written_ < head_) {
      size_t n = static_cast<size_t>(std::min<int64_t>(head_ - written_, static_cast<int64_t>(s.size())));
      put(s.substr(0, n));
      written_ += static_cast<int64_t>(n);
      s.remove_prefix(n);
      if (s.empty()) return;
    }
    // The note goes in with the first byte past the head, whether or not that
    // byte came in the same write as the head's last.
    if (past_ == 0) {
      put(fmt::format("\n== this log keeps the first {} of the output and its last {}; what lies between is left out\n",
                      bytesText(head_), bytesText(static_cast<int64_t>(keep_))));
    }
    past_ += static_cast<int64_t>(s.size());
    if (s.size() >= keep_) {
      tail_.assign(s.substr(s.size() - keep_));
    } else {
      tail_.append(s);
      // Trimmed in batches, so each byte is moved a bounded number of times.
      if (tail_.size() > 2 * keep_) tail_.erase(0, tail_.size() - keep_);
    }
  }

  // Writes the held-back end of the output and then last, and closes the file.
  void close(std::string_view last) {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    if (past_ > 0) {
      std::string_view t = tail_;
      if (t.size() > keep_) t.remove_prefix(t.size() - keep_);
      // The kept end starts on a line of its own unless nothing was left out.
      if (past_ > static_cast<int64_t>(t.size()))
        if (size_t nl = t.find('\n'); nl != std::string_view::npos) t.remove_prefix(nl + 1);
      int64_t left = past_ - static_cast<int64_t>(t.size());
      if (left > 0) put(fmt::format("== {} left out\n", bytesText(left)));
      put(t);
    }
    put(last);
    sysClose(fd_);
    fd_ = -1;
    tail_.clear();
  }

private:
  // "64 MiB", "256 KiB", "1500 bytes".
  static std::string bytesText(int64_t n) {
    if (n >= (1 << 20) && n % (1 << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= (1 << 10) && n % (1 << 10) == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " bytes";
  }
  // A full disk loses what does not fit, nothing more.
  void put(std::string_view s) { (void)writeAll(fd_, path_, s.data(), s.size()); }

  std::mutex mu_;
  int fd_ = -1;
  std::string path_;
  int64_t head_ = 0;
  int64_t written_ = 0;  // output bytes that went to the file
  size_t keep_ = 0;
  int64_t past_ = 0;  // output bytes past head
  std::string tail_;
};

namespace {

const RE2& stepRe() {
  static const RE2 re(R"(^\[(\d+)/(\d+)\]\s*(.+)$)");
  return re;
}

int64_t parseCount(const std::string& digits) {
  int64_t v = 0;
  for (char c : digits) {
    if (v > (INT64_MAX - (c - '0')) / 10) return INT64_MAX;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string logStamp() {
  std::tm tm = localNow().tm;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Why a setup that ended with 0 still counts as failed: it left nothing to play.
std::string noLauncherReason(const std::string& play, const std::string& dir) {
  if (play.empty()) return "The setup finished, but this installer names no launcher script to look for.";
  return "The setup finished but left no launcher script (looked for " + play + " in " + dir + ").";
}

// Removes the oldest of this port's build logs in dir so that keep remain.
// Only names of its own form are looked at, and the log in use is never removed.
void pruneLogs(const std::string& dir, const std::string& name, const std::string& current, size_t keep) {
  static const RE2 form(R"(-(\d{8}-\d{6})(?:-(\d+))?\.log)");
  std::vector<std::tuple<std::string, int64_t, std::string>> logs;  // stamp, counter, path
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(fsPath(dir), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string base = fromFsPath(it->path().filename());
    std::string stamp, n;
    if (!base.starts_with(name) || !RE2::FullMatch(std::string_view(base).substr(name.size()), form, &stamp, &n))
      continue;
    std::error_code kind;
    if (it->symlink_status(kind).type() != std::filesystem::file_type::regular) continue;
    logs.emplace_back(stamp, n.empty() ? 1 : parseCount(n), join(dir, base));
  }
  if (logs.size() <= keep) return;
  std::sort(logs.begin(), logs.end(), std::greater<>());
  for (size_t i = keep; i < logs.size(); i++)
    if (std::get<2>(logs[i]) != current) sysRemove(std::get<2>(logs[i]));
}

}  // namespace

void App::build() {
  if (!port.m.isGame(port.st.Game)) return;
  {
    std::lock_guard lock(mu);
    if (running) {
      msg = "The last build is still stopping. Try again in a moment.";
      return;
    }
  }
  // One launcher builds a port at a time: two setups in one folder spoil each other.
  std::string lp = port.lockPath();
  makeDirs(dirOf(lp), 0755);
  auto held = fileLock::tryLock(lp);
  if (!held) {
    if (held.error().is(kBusy)) {
      msg = "A build of this game is already running in another window.";
      return;
    }
    // A configuration folder we cannot write to must not stop the player.
    note("building without the build lock: {}", held.error().message());
  }
  port.save();
  auto j = std::make_shared<job>();
  j->root = port.st.Root;
  j->dir = port.repoDir();
  j->argv = port.setupCommand();
  j->play = port.m.Play;
  j->srcs.push_back(source{port.m.Repo, port.commit, port.m.name()});
  j->srcs.insert(j->srcs.end(), port.m.Sources.begin(), port.m.Sources.end());
  {
    std::lock_guard lock(mu);
    scr = screenWork;
    msg.clear();
    details = false;
    lines = {""};
    step = steps = 0;
    stepText = "Getting the kestrune's source";
    reason.clear();
    start = std::chrono::steady_clock::now();
    running = true;
    cancelled = false;
    stop = [ctx = j->ctx]() mutable { ctx.request_stop(); };
    buildLock = held ? std::move(*held) : fileLock{};
  }
  std::string logs = join(port.st.Root, "logs");
  makeDirs(logs, 0755);
  auto logf = buildLog::create(logs, port.m.name(), logStamp(), logHead, logKeep);
  if (!logf) {
    logPath.clear();
  } else {
    logPath = logf->path();
    pruneLogs(logs, port.m.name(), logPath, logsKept);
    logf->write("kestrune installer: " + port.m.Repo + " at " + port.commit + ", " + systemKey + "/" + archKey() +
                "\ngame: " + port.st.Game + "\nbuilding in: " + j->dir + "\n");
  }
  tasks.run([this, j, logf](std::stop_token token) {
    // Shutting down ends the build as Cancel does, without Cancel's screen.
    std::stop_callback onStop(token, [this, j] {
      j->ctx.request_stop();
      std::shared_ptr<term::Proc> p;
      {
        std::lock_guard lock(mu);
        p = proc;
      }
      if (p) p->Kill();
    });
    int64_t code = runBuild(*j, logf);
    // Exit code 0 is a success only when the setup left a way to play.
    if (code == 0 && launcherFiles(j->dir, j->play).empty()) setReason(noLauncherReason(j->play, j->dir));
    finish(code, logf);
  });
}

int64_t App::runBuild(const job& j, const std::shared_ptr<buildLog>& logf) {
  if (j.argv.empty()) {
    setReason(std::string("This installer has no setup command for ") + systemKey + ".");
    return -1;
  }
  for (const source& s : j.srcs) {
    out("Downloading " + s.Repo + " (" + s.Ref + ")\n", logf);
    if (Status err = fetch(j.ctx.get_token(), s.Repo, s.Ref, join(j.root, s.Dir))) {
      if (j.ctx.stop_requested()) return -2;
      out(err->message() + "\n", logf);
      // A hint says what went wrong when the network is not to blame.
      setReason(!err->hint().empty()
                    ? err->hint()
                    : "Could not download " + s.Repo + ". Check the internet connection and try again.");
      return -1;
    }
  }
  std::string echo = "\n>";
  for (const std::string& a : j.argv) echo += " " + a;
  out(echo + "\n", logf);

  auto p = term::Start(j.dir, j.argv[0], std::vector<std::string>(j.argv.begin() + 1, j.argv.end()));
  if (!p) {
    out(p.error().message() + "\n", logf);
    setReason("Could not start the setup: " + p.error().message());
    return -1;
  }
  std::shared_ptr<term::Proc> proc_ = *p;
  bool stopNow;
  {
    std::lock_guard lock(mu);
    proc = proc_;
    stopNow = cancelled || j.ctx.stop_requested();
  }
  // A cancel that came after the downloads but before the process was stored.
  if (stopNow) proc_->Kill();

  term::Cleaner cleaner;
  char buf[4096];
  while (true) {
    auto n = proc_->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out(cleaner.Clean(std::string_view(buf, *n)), logf);
  }
  out(cleaner.Flush(), logf);
  return proc_->Wait();
}

namespace {

// The screen keeps a line of output up to this many bytes (a line shows a
// few hundred characters at most); the build log keeps all of it. A line
// counts as full once one more character might not fit, so what is kept
// never ends in the middle of a character and never has a gap.
constexpr size_t lineMost = 4096;
constexpr size_t runeMost = 4;  // the longest character, and a tab's blanks

bool full(const std::string& line) { return line.size() + runeMost > lineMost; }

// Bytes appended unchanged: ASCII that is neither tab, line feed nor CR.
bool plain(char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\t' && c != '\n' && c != '\r'; }

}  // namespace

void App::out(std::string_view s, const std::shared_ptr<buildLog>& logf) {
  if (s.empty()) return;
  if (logf) {
    std::string copy(s);
    for (char& c : copy)
      if (c == '\r') c = '\n';
    logf->write(copy);
  }
  std::lock_guard lock(mu);
  if (lines.empty()) lines.emplace_back();
  for (size_t i = 0; i < s.size();) {
    std::string& cur = lines.back();
    char c = s[i];
    if (c == '\n') {
      std::string n1, n2, text;
      if (RE2::FullMatch(trimSpace(cur), stepRe(), &n1, &n2, &text)) {
        step = parseCount(n1);
        steps = parseCount(n2);
        stepText = text;
      }
      lines.emplace_back();
      i++;
    } else if (c == '\r') {
      cur.clear();
      i++;
    } else if (full(cur)) {
      // The rest of the line is dropped up to its end or a CR.
      i = std::min(s.find_first_of("\r\n", i), s.size());
    } else if (c == '\t') {
      cur += "    ";
      i++;
    } else if (plain(c)) {
      size_t j = i, room = lineMost - runeMost + 1 - cur.size();
      while (j < s.size() && j - i < room && plain(s[j])) j++;
      cur.append(s, i, j - i);
      i = j;
    } else {
      appendRune(cur, decodeRune(s, i));
    }
  }
  while (lines.size() > 5000) lines.pop_front();
}

void App::setReason(const std::string& s) {
  std::lock_guard lock(mu);
  reason = s;
}

void App::finish(int64_t code, const std::shared_ptr<buildLog>& logf) {
  std::lock_guard lock(mu);
  proc.reset();
  running = false;
  // Dropped in the same hold that clears running, so this launcher's next
  // build never finds its own lock still taken.
  buildLock.release();
  if (stop) stop();
  if (cancelled) {
    reason = "stopped by the player";
    code = -2;
  }
  tasks.post([this, code] {
    port.findLaunchers();
    if (code == 0 && !port.launchers.empty()) {
      port.st.Built = port.commit;
      port.save();
      scr = screenDone;
    } else if (code != -2) {
      scr = screenFail;
    }
  });
  if (reason.empty()) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      size_t at = it->find("Setup stopped:");
      if (at == std::string::npos) continue;
      reason = std::string(trimSpace(std::string_view(*it).substr(at + 14)));
      break;
    }
  }
  if (reason.empty() && code != 0) reason = "The setup ended with exit code " + std::to_string(code) + ".";
  reason = upperFirst(reason);
  if (logf) {
    logf->close("\n== exit code " + std::to_string(code) + " after " +
                duration(std::chrono::steady_clock::now() - start) + "\n");
    note("setup exit {}: {} (its output: {})", code, reason, logf->path());
  } else {
    note("setup exit {}: {}", code, reason);
  }
}

void App::cancel() {
  std::shared_ptr<term::Proc> p;
  std::function<void()> stopFn;
  {
    std::lock_guard lock(mu);
    p = proc;
    stopFn = stop;
    cancelled = true;
    scr = screenStart;
    msg = "Stopped. Build again to carry on: finished steps are kept.";
  }
  if (stopFn) stopFn();
  // Ending the tree may take a moment; the window goes on meanwhile.
  if (p) tasks.run([p](std::stop_token) { p->Kill(); });
}

}  // namespace kestrune
