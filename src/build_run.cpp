#include "build_run.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <tuple>

#include "clock.h"
#include "fatal.h"
#include "file.h"
#include "github.h"
#include "paths.h"
#include "port.h"
#include "sizes.h"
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

std::string logStamp() {
  std::tm tm = localNow().tm;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

std::string noLauncherReason(const std::string& play, const std::string& dir) {
  if (play.empty()) return "The setup finished, but this installer names no launcher script to look for.";
  return "The setup finished but left no launcher script (looked for " + play + " in " + dir + ").";
}

BuildRun::BuildRun(Tasks& tasks, std::function<void(int64_t code)> ended) : tasks_(tasks), ended_(std::move(ended)) {}

bool BuildRun::running() const {
  std::lock_guard lock(mu_);
  return v_.running;
}

void BuildRun::start(const std::shared_ptr<job>& j, fileLock held, const std::string& logs, const std::string& name,
                     const std::string& header) {
  {
    std::lock_guard lock(mu_);
    v_.lines = {""};
    v_.ends = 0;
    v_.step = v_.steps = 0;
    v_.stepText = "Getting the kestrune's source";
    v_.fetch = {};
    v_.bar = 0;
    v_.reason.clear();
    v_.start = std::chrono::steady_clock::now();
    v_.running = true;
    v_.cancelled = false;
    stop_ = [ctx = j->ctx]() mutable { ctx.request_stop(); };
    lock_ = std::move(held);
  }
  makeDirs(logs, 0755);
  auto logf = buildLog::create(logs, name, logStamp(), logHead, logKeep);
  {
    std::lock_guard lock(mu_);
    v_.logPath = logf ? logf->path() : std::string();
  }
  if (logf) {
    pruneBuildLogs(logs, name, logf->path(), logsKept);
    logf->write(header);
  }
  tasks_.run([this, j, logf](std::stop_token token) {
    // Shutting down ends the build as Cancel does, without Cancel's screen.
    std::stop_callback onStop(token, [this, j] {
      j->ctx.request_stop();
      kill();
    });
    int64_t code = runBuild(*j, logf);
    // Exit code 0 is a success only when the setup left a way to play.
    if (code == 0 && launcherFiles(j->dir, j->play).empty()) setReason(noLauncherReason(j->play, j->dir));
    finish(code, logf);
  });
}

void BuildRun::cancel() {
  std::shared_ptr<term::Proc> p;
  std::function<void()> stopFn;
  {
    std::lock_guard lock(mu_);
    p = proc_;
    stopFn = stop_;
    v_.cancelled = true;
  }
  if (stopFn) stopFn();
  // Ending the tree may take a moment; the window goes on meanwhile.
  if (p) tasks_.run([p](std::stop_token) { p->Kill(); });
}

void BuildRun::kill() {
  std::shared_ptr<term::Proc> p;
  {
    std::lock_guard lock(mu_);
    p = proc_;
  }
  if (p) p->Kill();
}

buildView BuildRun::snapshot(int64_t end, int64_t skip) const {
  std::lock_guard lock(mu_);
  buildView c;
  c.step = v_.step;
  c.steps = v_.steps;
  c.stepText = v_.stepText;
  c.fetch = v_.fetch;
  c.bar = v_.bar;
  c.start = v_.start;
  c.running = v_.running;
  c.cancelled = v_.cancelled;
  c.reason = v_.reason;
  c.logPath = v_.logPath;
  c.ends = v_.ends;
  c.kept = static_cast<int64_t>(v_.lines.size());
  // Only the fail screen's box needs it: counted once the output has ended,
  // never in the frames that race the reader for this lock.
  if (!v_.running)
    for (const std::string& l : v_.lines) c.said += !trimSpace(l).empty();
  // Up to 5000 lines of up to 4 KiB: a frame copies only what it can show.
  auto stop = v_.lines.end();
  // An end before the kept lines (dropped since) shows the first 14 kept.
  if (int64_t first = v_.ends - c.kept + 1; end >= 0 && end - first < c.kept)
    stop = v_.lines.begin() + std::max(std::min<int64_t>(14, c.kept), end - first);
  for (int64_t n = 0; n < skip && stop != v_.lines.begin();)
    if (!trimSpace(*--stop).empty()) n++;
  auto from = stop;
  size_t taken = 0, said = 0;
  while (from != v_.lines.begin() && (taken < 14 || said < 12)) {
    --from;
    taken++;
    if (!trimSpace(*from).empty()) said++;
  }
  c.lines.assign(from, stop);
  return c;
}

void BuildRun::show(buildView v) {
  std::lock_guard lock(mu_);
  v_ = std::move(v);
}

int64_t BuildRun::runBuild(const job& j, const std::shared_ptr<buildLog>& logf) {
  if (j.argv.empty()) {
    setReason(std::string("This installer has no setup command for ") + systemKey + ".");
    return -1;
  }
  for (size_t i = 0; i < j.srcs.size(); i++) {
    const source& s = j.srcs[i];
    out("Downloading " + s.Repo + " (" + s.Ref + ")\n", logf);
    if (Status err = fetchSource(j, i, logf)) {
      setFetch({});
      if (j.ctx.stop_requested()) return -2;
      out(err->message() + "\n", logf);
      // A hint says what went wrong when the network is not to blame.
      setReason(!err->hint().empty()
                    ? err->hint()
                    : "Could not download " + s.Repo + ". Check the internet connection and try again.");
      return -1;
    }
  }
  // The setup's own steps take the bar from here.
  setFetch({});
  {
    std::lock_guard lock(mu_);
    advance(fetchPart);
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
  std::shared_ptr<term::Proc> proc = *p;
  if (std::string guard = proc->Guard(); !guard.empty()) note("setup {} runs under {}", proc->Pid(), guard);
  bool stopNow;
  {
    std::lock_guard lock(mu_);
    proc_ = proc;
    stopNow = v_.cancelled || j.ctx.stop_requested();
  }
  // A cancel that came after the downloads but before the process was stored.
  if (stopNow) proc->Kill();

  term::Cleaner cleaner;
  char buf[4096];
  std::string text;  // kept between pieces, so a piece allocates nothing
  while (true) {
    auto n = proc->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    cleaner.Clean(std::string_view(buf, *n), text);
    out(text, logf);
  }
  cleaner.Flush(text);
  out(text, logf);
  int64_t code = proc->Wait();
  // Its code is then the helper's: the setup did not fail.
  if (Status lost = proc->Lost()) {
    out(lost->message() + "\n", logf);
    setReason("The launcher's helper that ran the setup was stopped, and the setup with it. Build again to carry on.");
  }
  return code;
}

namespace {

// The screen keeps a line of output up to this many bytes (a line shows a
// few hundred characters at most); the build log keeps all of it. A line
// counts as full once one more character might not fit, so what is kept
// never ends in the middle of a character and never has a gap.
constexpr size_t lineMost = 4096;
constexpr size_t runeMost = 4;  // the longest character, and a tab's blanks
constexpr size_t linesKept = 5000;
// A dropped line's buffer takes the next line unless a long line made it
// big: after a burst of long lines the kept lines shrink back.
constexpr size_t reuseMost = 256;

bool full(const std::string& line) { return line.size() + runeMost > lineMost; }

// How out treats a byte: appended as it is, a tab or line end of its own, or
// the first byte of a character to decode.
enum : unsigned char { plainByte, controlByte, highByte };
constexpr auto byteKinds = [] {
  std::array<unsigned char, 256> k{};
  for (int c = 0x80; c < 256; c++) k[c] = highByte;
  k['\t'] = k['\n'] = k['\r'] = controlByte;
  return k;
}();

// Whether none of the eight bytes in w is a tab, line end or high byte.
bool plainWord(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  auto zero = [&](uint64_t v) { return (v - ones) & ~v & highs; };
  return !((w & highs) | zero(w ^ ('\t' * ones)) | zero(w ^ ('\n' * ones)) | zero(w ^ ('\r' * ones)));
}

// The length of the well-formed UTF-8 character at s[i], or 0 when its
// first byte counts as a replacement character: what decodeRune accepts,
// without overlong forms, surrogates or values past U+10FFFF.
size_t runeWidth(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
    return i + k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  unsigned char c = at(0);
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    bool second = c == 0xe0 ? cont(1, 0xa0) : c == 0xed ? cont(1, 0x80, 0x9f) : cont(1);
    return second && cont(2) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    bool second = c == 0xf0 ? cont(1, 0x90) : c == 0xf4 ? cont(1, 0x80, 0x8f) : cont(1);
    return second && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Whether the line, trimmed, starts with "[": most lines do not, and need
// no more look.
bool mayBeStep(const std::string& line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return c == '[';
  return false;
}

// A progress line: what the pattern ^\[(\d+)/(\d+)\]\s*(.+)$ matches and
// captures, read by hand, as most lines of a build are progress lines.
// RE2's \d is [0-9], its \s [\t\n\f\r ] (no \v) and its . any character but
// a line feed; when only blanks follow the bracket, .+ takes the last one.
bool stepLine(std::string_view t, std::string_view& step, std::string_view& steps, std::string_view& text) {
  auto digits = [&](size_t& i) {
    size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++;
    return t.substr(from, i - from);
  };
  if (t.empty() || t[0] != '[') return false;
  size_t i = 1;
  step = digits(i);
  if (step.empty() || i == t.size() || t[i] != '/') return false;
  steps = digits(++i);
  if (steps.empty() || i == t.size() || t[i] != ']') return false;
  size_t after = ++i;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\f' || t[i] == '\r')) i++;
  if (i == t.size()) {
    if (i == after) return false;
    i--;
  }
  text = t.substr(i);
  return text.find('\n') == std::string_view::npos;
}

// A run of characters up to the next tab or line end, or until the line is
// full, appended to line at once from s[i]; a bad byte becomes U+FFFD.
// Returns where the run ended.
size_t appendRun(std::string& line, std::string_view s, size_t i) {
  const size_t n = s.size();
  size_t from = i, size = line.size();
  while (i < n && size + runeMost <= lineMost) {
    // Eight plain bytes at a time while the last of them still fits.
    while (i + 8 <= n && size + 8 + runeMost <= lineMost + 1) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!plainWord(w)) break;
      i += 8;
      size += 8;
    }
    if (i == n || size + runeMost > lineMost) break;
    unsigned char b = static_cast<unsigned char>(s[i]);
    unsigned char kind = byteKinds[b];
    if (kind == plainByte) {
      i++;
      size++;
    } else if (kind == controlByte) {
      break;
    } else if (size_t w = runeWidth(s, i)) {
      i += w;
      size += w;
    } else {
      line.append(s, from, i - from);
      appendRune(line, replacementChar);
      size = line.size();
      from = ++i;
    }
  }
  line.append(s, from, i - from);
  return i;
}

}  // namespace

void BuildRun::out(std::string_view s, const std::shared_ptr<buildLog>& logf) {
  if (s.empty()) return;
  if (logf) logOut(s, *logf);
  std::lock_guard lock(mu_);
  splitLines(s);
}

void BuildRun::logOut(std::string_view s, buildLog& logf) {
  const void* cr = std::memchr(s.data(), '\r', s.size());
  if (!cr) {
    logf.write(s);
    return;
  }
  logCopy_.assign(s);
  char* d = logCopy_.data();
  const size_t end = logCopy_.size();
  for (size_t at = static_cast<size_t>(static_cast<const char*>(cr) - s.data()); at < end;) {
    d[at] = '\n';
    auto next = static_cast<char*>(std::memchr(d + at + 1, '\r', end - at - 1));
    at = next ? static_cast<size_t>(next - d) : end;
  }
  logf.write(logCopy_);
}

void BuildRun::splitLines(std::string_view s) {
  std::deque<std::string>& lines = v_.lines;
  if (lines.empty()) lines.emplace_back();
  std::string* cur = &lines.back();
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    char c = s[i];
    if (c == '\n') {
      cur = endLine();
      i++;
    } else if (c == '\r') {
      cur->clear();
      i++;
    } else if (full(*cur)) {
      // The rest of the line is dropped up to its end or a CR.
      while (i < n && s[i] != '\n' && s[i] != '\r') i++;
    } else if (c == '\t') {
      cur->append(runeMost, ' ');
      i++;
    } else {
      i = appendRun(*cur, s, i);
    }
  }
  while (lines.size() > linesKept) lines.pop_front();
}

std::string* BuildRun::endLine() {
  std::deque<std::string>& lines = v_.lines;
  readStep(lines.back());
  std::string next;
  while (lines.size() >= linesKept) {
    // Moved only into the empty next, which has no buffer to give back.
    if (next.capacity() <= std::string().capacity() && lines.front().capacity() <= reuseMost)
      next = std::move(lines.front());
    lines.pop_front();
  }
  next.clear();
  lines.push_back(std::move(next));
  v_.ends++;
  return &lines.back();
}

void BuildRun::readStep(const std::string& line) {
  std::string_view n1, n2, text;
  if (!mayBeStep(line) || !stepLine(trimSpace(line), n1, n2, text)) return;
  v_.step = parseCount(n1);
  v_.steps = parseCount(n2);
  v_.stepText.assign(text);
  advance(buildShare({}, true, v_.step, v_.steps));
}

void BuildRun::explain(const std::string& reason) {
  std::lock_guard lock(mu_);
  if (v_.reason.empty()) v_.reason = reason;
}

void BuildRun::setReason(const std::string& s) {
  std::lock_guard lock(mu_);
  v_.reason = s;
}

void BuildRun::setFetch(const fetchView& f) {
  std::lock_guard lock(mu_);
  v_.fetch = f;
  if (f.stage != fetchStage::none) advance(buildShare(f, false, 0, 0));
}

void BuildRun::advance(double share) { v_.bar = std::max(v_.bar, share); }

Status BuildRun::fetchSource(const job& j, size_t i, const std::shared_ptr<buildLog>& logf) {
  // The screen redraws 30 times a second but a number that changes that often
  // cannot be read; the lock is taken this often at most.
  constexpr auto every = std::chrono::milliseconds(250);
  fetchView f{fetchStage::downloading, i, j.srcs.size()};
  setFetch(f);
  rateMeter meter;
  auto shown = std::chrono::steady_clock::now();
  // A new stage or total and the last file show at once; the rest at the pace above.
  auto report = [&](fetchStage stage, uint64_t done, int64_t total, bool now) {
    auto t = std::chrono::steady_clock::now();
    if (stage == fetchStage::downloading) meter.add(t, done);
    if (!now && stage == f.stage && total == f.total && t - shown < every) return;
    shown = t;
    f.stage = stage;
    f.done = done;
    f.total = total;
    f.rate = stage == fetchStage::downloading ? meter.rate() : -1;
    setFetch(f);
  };
  fetchWatch w;
  w.downloaded = [&](uint64_t done, int64_t total) { report(fetchStage::downloading, done, total, false); };
  w.unpacked = [&](uint64_t done, uint64_t total) {
    report(fetchStage::unpacking, done, static_cast<int64_t>(total), done == total);
  };
  // Files compared with the last unpacking's index count as files unpacked;
  // a source found unchanged fills its whole share of the bar.
  w.checked = w.unpacked;
  w.unchanged = [&](uint64_t files) {
    report(fetchStage::unpacking, files, static_cast<int64_t>(files), true);
    out(fmt::format("The source is unchanged since the last build; {} {} checked\n", countText(files),
                    files == 1 ? "file" : "files"),
        logf);
  };
  const source& s = j.srcs[i];
  return fetch(j.ctx.get_token(), s.Repo, s.Ref, join(j.root, s.Dir), w);
}

void BuildRun::finish(int64_t code, const std::shared_ptr<buildLog>& logf) {
  std::lock_guard lock(mu_);
  std::string& reason = v_.reason;
  proc_.reset();
  v_.running = false;
  // Dropped in the same hold that clears running, so this launcher's next
  // build never finds its own lock still taken.
  lock_.release();
  if (stop_) stop_();
  if (v_.cancelled) {
    reason = "stopped by the player";
    code = -2;
  }
  if (ended_) tasks_.post([ended = ended_, code] { ended(code); });
  if (reason.empty()) {
    for (auto it = v_.lines.rbegin(); it != v_.lines.rend(); ++it) {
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
                duration(std::chrono::steady_clock::now() - v_.start) + "\n");
    note("setup exit {}: {} (its output: {})", code, reason, logf->path());
  } else {
    note("setup exit {}: {}", code, reason);
  }
}

}  // namespace kestrune
