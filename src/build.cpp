#include <fcntl.h>
#include <re2/re2.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <ctime>
#include <thread>

#include "app.h"
#include "fatal.h"
#include "github.h"
#include "paths.h"
#include "term/term.h"
#include "text.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestrune {

// The per-build log: every write goes straight to the file.
class buildLog {
public:
  static std::shared_ptr<buildLog> create(const std::string& path) {
#ifdef _WIN32
    int fd = ::_open(path.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
#else
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
    if (fd < 0) return nullptr;
    auto l = std::make_shared<buildLog>();
    l->fd_ = fd;
    l->path_ = path;
    return l;
  }
  const std::string& path() const { return path_; }
  ~buildLog() { close(); }

  void write(std::string_view s) {
    std::lock_guard lock(mu_);
    while (fd_ >= 0 && !s.empty()) {
#ifdef _WIN32
      int n = ::_write(fd_, s.data(), static_cast<unsigned>(s.size()));
#else
      ssize_t n = ::write(fd_, s.data(), s.size());
      if (n < 0 && errno == EINTR) continue;
#endif
      if (n <= 0) return;  // a full disk loses the rest of this piece, nothing more
      s.remove_prefix(static_cast<size_t>(n));
    }
  }
  void close() {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
#ifdef _WIN32
    ::_close(fd_);
#else
    ::close(fd_);
#endif
    fd_ = -1;
  }

private:
  std::mutex mu_;
  int fd_ = -1;
  std::string path_;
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

const char* archKey() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
  return "unknown";
#endif
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string logStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

std::vector<std::string> App::setupCommand() const {
  std::vector<std::string> argv = perOS(m.Setup);
  std::string choices;
  for (const std::string& id : m.picked(st.Picked)) choices += (choices.empty() ? "" : ",") + id;
  for (std::string& a : argv) a = replaceAll(replaceAll(a, "{game}", st.Game), "{choices}", choices);
  return argv;
}

void App::build() {
  if (!m.isGame(st.Game)) return;
  {
    std::lock_guard lock(mu);
    if (running) {
      msg = "The last build is still stopping. Try again in a moment.";
      return;
    }
  }
  save();
  auto j = std::make_shared<job>();
  j->root = st.Root;
  j->dir = repoDir();
  j->argv = setupCommand();
  j->srcs.push_back(source{m.Repo, commit, m.name()});
  j->srcs.insert(j->srcs.end(), m.Sources.begin(), m.Sources.end());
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
  }
  std::string logs = join(st.Root, "logs");
  makeDirs(logs, 0755);
  logPath = join(logs, m.name() + "-" + logStamp() + ".log");
  auto logf = buildLog::create(logPath);
  if (!logf) {
    logPath.clear();
  } else {
    logf->write("kestrune installer: " + m.Repo + " at " + commit + ", " + systemKey + "/" + archKey() +
                "\ngame: " + st.Game + "\nbuilding in: " + j->dir + "\n");
  }
  std::thread([this, j, logf] {
    guard([&] {
      int64_t code = runBuild(*j, logf);
      finish(code, logf);
    });
  }).detach();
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
      setReason("Could not download " + s.Repo + ". Check the internet connection and try again.");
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
    stopNow = cancelled;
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
  if (stop) stop();
  if (cancelled) {
    reason = "stopped by the player";
    code = -2;
  }
  later.push_back([this, code] {
    findLaunchers();
    if (code == 0 && !launchers.empty()) {
      st.Built = commit;
      save();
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
    logf->write("\n== exit code " + std::to_string(code) + " after " +
                duration(std::chrono::steady_clock::now() - start) + "\n");
    note("setup exit {}: {} (its output: {})", code, reason, logf->path());
    logf->close();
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
  if (p) std::thread([p] { p->Kill(); }).detach();
}

}  // namespace kestrune
