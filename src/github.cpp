#include "github.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "disk.h"
#include "file.h"
#include "glob.h"
#include "http.h"
#include "json.h"
#include "lock.h"
#include "paths.h"
#include "sizes.h"
#include "system.h"
#include "text.h"
#include "tree_index.h"
#include "unzip.h"

namespace kestrune {

namespace {

// The downloaded archive: owner-only, locked for as long as it is in use so
// that a starting launcher leaves it alone, and closed, deleted and unlocked
// whatever happens.
class tempZip {
public:
  tempZip() = default;
  tempZip(const tempZip&) = delete;
  tempZip& operator=(const tempZip&) = delete;
  ~tempZip() {
    if (fd_ >= 0) sysClose(fd_);
    if (!path_.empty()) sysRemove(path_);
    lock_.release();
  }

  Status create() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string dir = tempDir();
    for (int tries = 0; tries < 10000; tries++) {
      // The random part carries its own check: how a sweep knows the name is ours.
      std::string p = join(dir, "kestrune-" + markedDigits(rng()) + ".zip");
      // Locked before it holds anything. A name in use by a live launcher is
      // busy; one a closed launcher left is ours to write over.
      auto lock = fileLock::tryLock(p, true);
      if (!lock) {
        if (lock.error().is(kBusy)) continue;
        return lock.error();
      }
      // Opened again by name in a shared folder: never through a link put there.
      auto fd = openNoFollow(p, O_WRONLY | O_TRUNC, 0600);
      if (!fd) {
        sysRemove(p);
        return fd.error();
      }
      fd_ = *fd;
      path_ = p;
      lock_ = std::move(*lock);
      return std::nullopt;
    }
    return Error("open " + join(dir, "kestrune-*.zip") + ": no free name");
  }

  Status write(const char* p, size_t n) {
    while (n > 0) {
      long w = sysWrite(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        Error e(sysError("write", path_, err));
        if (err == ENOSPC)
          e.withHint("The temporary folder (" + dirOf(path_) + ") is full. Make room there and try again.");
        return e;
      }
      p += w;
      n -= static_cast<size_t>(w);
      written_ += static_cast<uint64_t>(w);
    }
    return std::nullopt;
  }
  const std::string& path() const { return path_; }
  uint64_t written() const { return written_; }

private:
  int fd_ = -1;
  std::string path_;
  fileLock lock_;
  uint64_t written_ = 0;
};

// The archive may fill the temporary folder's file system to within this:
// the system and the other programs need the rest.
constexpr uint64_t keepFree = 64 << 20;

// How large the archive may grow, and what says so.
struct archiveRoom {
  uint64_t bytes = UINT64_MAX;
  bool byDisk = false;  // the free space decides, not a configured cap
  std::string dir;
};

archiveRoom roomForArchive() {
  archiveRoom r;
  r.dir = tempDir();
  if (auto free = freeSpace(r.dir)) {
    r.bytes = *free > keepFree ? *free - keepFree : 0;
    r.byDisk = true;
  }
  uint64_t cap = currentLimits().archiveBytes;
  if (cap && cap < r.bytes) {
    r.bytes = cap;
    r.byDisk = false;
  }
  return r;
}

Error archiveTooLarge(const std::string& repo, const std::string& what, const archiveRoom& room, int64_t announced) {
  std::string size = announced >= 0 ? " (" + sizeText(static_cast<uint64_t>(announced)) + ")" : "";
  if (room.byDisk) {
    Error e("downloading " + repo + ": the archive" + size + " does not fit in the " + sizeText(room.bytes) +
            " free in " + room.dir);
    e.withHint("The download of " + what + size + " does not fit in the temporary folder (" + room.dir +
               "). Make room there and try again.");
    return e;
  }
  Error e("downloading " + repo + ": the archive" + size + " is larger than " + sizeText(room.bytes));
  e.withHint("The download of " + what + " is larger than the " + sizeText(room.bytes) + " allowed.");
  return e;
}

// "kestrune-<marked digits>.zip": the names tempZip gives, and no others.
bool leftoverName(std::string_view name) {
  constexpr std::string_view head = "kestrune-", tail = ".zip";
  if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
  return isMarkedDigits(name.substr(head.size(), name.size() - head.size() - tail.size()));
}

// What a download leaves in its file: nothing yet, or the start of a ZIP
// archive, whose every form (an entry, an empty archive's end record) begins "PK".
bool leftoverContent(const std::string& path) {
  auto start = readStart(path, 2);
  return start && (start->empty() || *start == "PK");
}

// The API's answer of a commit id is small and quick; one that takes longer
// than this is given up for a download.
constexpr long commitSeconds = 15;
constexpr size_t commitAnswerMost = 128;

// Whether dest already holds what ref names: its index records that commit,
// and every file the index lists is as it was unpacked. Only a cancelled
// check is an error; every other doubt means a download.
Result<bool> unchanged(std::stop_token ctx, const std::string& repo, const std::string& ref, const std::string& dest,
                       const treeIndex& kept, const fetchWatch& watch) {
  std::string commit;
  if (isCommitId(ref)) {
    commit = lower(ref);
  } else if (auto now = refCommit(repo, ref, ctx)) {
    commit = *now;
  }
  if (commit.empty() || commit != kept.commit) return false;
  auto check = checkTree(ctx, dest, kept, watch.checked, true);
  if (!check) {
    if (check.error().is(kCancelled)) return Error::wrap("downloading " + repo + ": ", check.error());
    return false;
  }
  if (!check->clean()) return false;
  if (watch.unchanged) watch.unchanged(kept.files.size());
  return true;
}

// Keeps the index of what unzip has just written into dest from the archive
// at zipPath; with none, the next fetch downloads.
void keepIndex(const std::string& zipPath, const std::string& ref, const std::string& dest) {
  auto idx = indexArchive(zipPath);
  // An archive asked for by its commit id, whose comment names none, is that commit.
  if (idx && idx->commit.empty() && isCommitId(ref)) idx->commit = lower(ref);
  if (!idx || saveIndex(dest, *idx)) dropIndex(dest);
}

std::string hostFrom(const char* name, const char* fallback) {
  std::string s = env(name);
  if (s.empty()) s = fallback;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string webHost() { return hostFrom("KESTRUNE_GITHUB_WEB", "https://github.com"); }
std::string apiHost() { return hostFrom("KESTRUNE_GITHUB_API", "https://api.github.com"); }
std::string rawHost() { return hostFrom("KESTRUNE_GITHUB_RAW", "https://raw.githubusercontent.com"); }

Result<std::string> urlPath(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    if (part.empty() || part == "." || part == "..")
      return Error(fmt::format("\"{}\" cannot be part of an address", s));
    if (!out.empty()) out += '/';
    for (char c : part) {
      auto u = static_cast<unsigned char>(c);
      if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '~') {
        out += c;
      } else {
        out += '%';
        out += hex[u >> 4];
        out += hex[u & 15];
      }
    }
    i = j + 1;
  }
  return out;
}

Result<std::string> commitURL(const std::string& repo, const std::string& ref) {
  auto repoPath = urlPath(repo);
  if (!repoPath) return repoPath.error();
  auto refPath = urlPath(ref);
  if (!refPath) return refPath.error();
  return apiHost() + "/repos/" + *repoPath + "/commits/" + *refPath;
}

std::optional<std::string> refCommit(const std::string& repo, const std::string& ref, std::stop_token ctx) {
  auto url = commitURL(repo, ref);
  if (!url) return std::nullopt;
  // libcurl only reads the list it is given, so one node of its public type
  // will do; it outlives the exchange.
  std::string accept = "Accept: application/vnd.github.sha";
  curl_slist header{accept.data(), nullptr};
  exchange x(*url);
  auto api = curl();
  if (!api || !x.handle()) return std::nullopt;
  (*api)->easySetopt(x.handle(), CURLOPT_HTTPHEADER, &header);
  x.timeout(commitSeconds);
  std::string body;
  x.onBody = [&](const char* p, size_t n) {
    if (x.status() != 200 || n > commitAnswerMost - body.size()) return false;
    body.append(p, n);
    return true;
  };
  CURLcode rc = x.run(std::move(ctx));
  if (rc != CURLE_OK || !x.headersDone() || x.status() != 200) return std::nullopt;
  std::string_view id = trimSpace(body);
  if (!isCommitId(id)) return std::nullopt;
  return lower(id);
}

Result<std::string> releasesURL(const std::string& repo) {
  auto path = urlPath(repo);
  if (!path) return path.error();
  return apiHost() + "/repos/" + *path + "/releases?per_page=5";
}

Result<std::string> launcherURL(const std::string& repo, const std::string& tag) {
  auto repoPath = urlPath(repo);
  if (!repoPath) return repoPath.error();
  auto tagPath = urlPath(tag);
  if (!tagPath) return tagPath.error();
  return rawHost() + "/" + *repoPath + "/" + *tagPath + "/launcher/launcher.json";
}

Status fetch(std::stop_token ctx, const std::string& repo, const std::string& ref, const std::string& dest,
             const fetchWatch& watch) {
  if (isDir(join(dest, ".git"))) return std::nullopt;
  auto repoPath = urlPath(repo);
  if (!repoPath) return Error::wrap("downloading " + repo + ": ", repoPath.error());
  auto refPath = urlPath(ref);
  if (!refPath) return Error::wrap("downloading " + repo + ": ", refPath.error());
  if (auto kept = loadIndex(dest); kept && !kept->commit.empty()) {
    auto same = unchanged(ctx, repo, ref, dest, *kept, watch);
    if (!same) return same.error();
    if (*same) return std::nullopt;
  }

  exchange x(webHost() + "/" + *repoPath + "/archive/" + *refPath + ".zip");
  std::string what = repo + " at " + ref;
  // Declared after the exchange: closed and deleted before the response goes.
  tempZip tmp;
  archiveRoom room;
  Status failed;  // why the body was turned away
  x.bufferSize(128L * 1024);
  bool taking = false;  // the archive's answer has come and its body is kept
  auto arrived = [&] {
    if (taking && watch.downloaded) watch.downloaded(tmp.written(), x.head().contentLength);
  };
  x.onHeader = [&] {
    if (x.status() != 200) return false;
    const answerHead& h = x.head();
    if (h.contentType == "text/html") {
      failed = Error("downloading " + repo + ": a web page instead of an archive");
      failed->withHint("GitHub sent a web page instead of the download of " + what +
                       ": a sign-in page of this network may be in the way.");
      return false;
    }
    room = roomForArchive();
    if (h.contentLength >= 0 && static_cast<uint64_t>(h.contentLength) > room.bytes) {
      failed = archiveTooLarge(repo, what, room, h.contentLength);
      return false;
    }
    failed = tmp.create();
    taking = !failed;
    arrived();
    return taking;
  };
  x.onBody = [&](const char* p, size_t n) {
    if (n > room.bytes - tmp.written()) {
      failed = archiveTooLarge(repo, what, room, -1);
      return false;
    }
    if (Status err = tmp.write(p, n)) failed = Error::wrap("downloading " + repo + ": ", *err);
    return !failed;
  };
  // Ticks while bytes flow and about once a second while none do, so a
  // stalled download is seen to stall.
  x.onProgress = arrived;
  CURLcode rc = x.run(ctx);

  if (!x.headersDone()) return x.requestError(rc);
  if (x.status() != 200)
    return statusError("downloading " + repo + ": " + x.statusLine(), x.head(), what,
                       "The source " + what + " is not on GitHub: the repository or that version cannot be found.");
  if (failed) return failed;
  if (rc != CURLE_OK) return Error::wrap("downloading " + repo + ": ", x.failure(rc));
  arrived();
  if (Status e = unzip(ctx, tmp.path(), dest, watch.unpacked)) return e;
  keepIndex(tmp.path(), ref, dest);
  return std::nullopt;
}

int sweepLeftovers() {
  std::string dir = tempDir();
  int removed = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(fsPath(dir), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = fromFsPath(it->path().filename());
    if (!leftoverName(name)) continue;
    std::string p = join(dir, name);
    if (!ownFile(p) || !leftoverContent(p)) continue;
    // Held: a running launcher is downloading into it.
    auto lock = fileLock::tryLock(p, false);
    if (lock && sysRemove(p) == 0) removed++;
  }
  return removed;
}

namespace {

struct ghRelease {
  std::string Tag;
  std::string URL;
  bool Draft = false;
};

// Builds the document as it is read, so that a syntax error keeps the list's
// elements that were complete before it.
class partialJson : public nlohmann::json_sax<Json> {
public:
  Json root;
  size_t complete = 0;  // top-level elements read to their end

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(v); }
  bool binary(binary_t& v) override { return put(Json::binary(v)); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    Json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) {
    place(std::move(v));
    if (stack_.size() == 1) complete++;
    return true;
  }
  bool open(Json v) {
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (stack_.size() == 1) complete++;
    return true;
  }

  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

picked newest(std::string_view answer, const std::string& version) {
  partialJson doc;
  Json::sax_parse(answer.begin(), answer.end(), &doc);
  if (!doc.root.is_array()) return {};
  size_t n = std::min(doc.complete, doc.root.size());

  Reader r;
  for (size_t i = 0; i < n; i++) {
    ghRelease rel;
    readObject(doc.root[i], {field("tag_name", rel.Tag), field("html_url", rel.URL), field("draft", rel.Draft)}, r,
               fmt::format("[{}]", i));
    if (rel.Draft) continue;
    // The tag is drawn in the header and names a version to fetch. One that
    // only looks like the running version once its control characters are
    // dropped would offer the player what they already run.
    std::string shown = outsideText(rel.Tag, tagMax);
    if (shown.empty() || rel.Tag == version || shown == version) return {};
    // The page goes to the system shell: only a web page may, and only a
    // whole one, as a cut address would lead elsewhere.
    if (rel.URL.rfind("https://", 0) != 0 || rel.URL.size() > pageMax) rel.URL.clear();
    picked p{rel.Tag, {shown, rel.URL}};
    // A tag too long to fetch or keep is offered for showing only.
    if (p.exact.size() > tagFetchMax) p.exact.clear();
    return p;
  }
  return {};
}

offer newer(std::string_view answer, const std::string& version) { return newest(answer, version).shown; }

Result<releaseAnswer> getReleases(const std::string& url, long timeoutSeconds, std::stop_token ctx) {
  exchange x(url);
  x.timeout(timeoutSeconds);
  releaseAnswer a;
  x.onBody = [&](const char* p, size_t n) {
    if (x.status() != 200) return false;
    size_t room = releaseListMax - a.body.size();
    a.body.append(p, std::min(n, room));
    // Past the cap the rest is not needed: the releases that came whole are read.
    a.cut = n > room;
    return !a.cut;
  };
  CURLcode rc = x.run(ctx);
  if (!x.headersDone()) return x.requestError(rc);
  static_cast<answerHead&>(a) = x.head();
  if (a.status == 200 && !a.cut && rc != CURLE_OK) a.readError = x.failure(rc);
  return a;
}

offer latest(const std::string& repo, const std::string& version, std::stop_token ctx) {
  auto url = releasesURL(repo);
  if (!url) return {};
  auto res = getReleases(*url, 5, ctx);
  if (!res || res->status != 200) return {};
  offer o = newer(res->body, version);
  if (o.url.empty()) return {};
  return o;
}

}  // namespace kestrune
