/*
 * Downloads a repository archive over HTTP with libcurl and unpacks it with libzip, and asks the
 * releases API for a newer version. fetch builds the archive address with urlPath and runs an
 * exchange whose header and body callbacks create and fill a tempZip only once a final 200 answer
 * arrives, then hands the file's path to unzip, which walks the entries and calls extract for each
 * file. exchange drives one easy handle through a multi handle so that a stop request wakes its
 * poll. latest uses httpGet for a short request and newer to read the answer, whose JSON
 * partialJson parses so that a cut-off body still yields the releases read before the break.
 */
#include "fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <share.h>
// Windows has no such flag; defining it as zero lets the shared open calls below compile there
// with no effect.
#define O_NOFOLLOW 0
#else
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "buildinfo.h"
#include "json.h"
#include "manifest.h"
#include "paths.h"
#include "text.h"

namespace kestrune {

namespace {

// ---- files

std::string sysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

#ifdef _WIN32
int sysOpen(const std::string& p, int flags, int mode) {
  int fd = -1;
  // Share everything: the download stays open while the archive is read by path.
  int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  // _O_NOINHERIT keeps the descriptor out of child processes, as O_CLOEXEC does on the POSIX side;
  // fd is -1 when the open fails.
  _wsopen_s(&fd, fsPath(p).c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, pmode);
  return fd;
}
long sysWrite(int fd, const char* p, size_t n) { return _write(fd, p, static_cast<unsigned>(n)); }
int sysClose(int fd) { return _close(fd); }
int sysRemove(const std::string& p) { return _wunlink(fsPath(p).c_str()); }
int sysChmod(const std::string& p, int mode) { return _wchmod(fsPath(p).c_str(), (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD); }
#else
int sysOpen(const std::string& p, int flags, int mode) {
  return ::open(p.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
}
long sysWrite(int fd, const char* p, size_t n) { return ::write(fd, p, n); }
int sysClose(int fd) { return ::close(fd); }
int sysRemove(const std::string& p) { return ::unlink(p.c_str()); }
int sysChmod(const std::string& p, int mode) { return ::chmod(p.c_str(), static_cast<mode_t>(mode)); }
#endif

// Loops because a write may store fewer bytes than asked; an interrupted write (EINTR) is retried,
// and n of zero succeeds at once.
Status writeAll(int fd, const std::string& path, const char* p, size_t n) {
  while (n > 0) {
    long w = sysWrite(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error(sysError("write", path, errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return std::nullopt;
}

// The downloaded archive: created exclusively and owner-only, closed and then
// deleted whatever happens.
class tempZip {
public:
  tempZip() = default;
  tempZip(const tempZip&) = delete;
  tempZip& operator=(const tempZip&) = delete;
  // path_ is set only by a successful create, so a tempZip never created removes nothing; the
  // descriptor is closed before the unlink.
  ~tempZip() {
    if (fd_ >= 0) sysClose(fd_);
    if (!path_.empty()) sysRemove(path_);
  }

  Status create() {
    // One generator per thread, seeded once, so concurrent creates draw names independently.
    thread_local std::mt19937 rng{std::random_device{}()};
    std::string dir = tempDir();
    for (int tries = 0; tries < 10000; tries++) {
      std::string p = join(dir, "kestrune-" + std::to_string(rng()) + ".zip");
      // O_EXCL makes the open fail with EEXIST rather than reuse a file already at that name; mode
      // 0600 keeps it owner-only.
      int fd = sysOpen(p, O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        fd_ = fd;
        path_ = p;
        return std::nullopt;
      }
      // Only a name clash is retried; any other failure ends the attempt at once.
      if (errno != EEXIST) return Error(sysError("open", p, errno));
    }
    return Error("open " + join(dir, "kestrune-*.zip") + ": no free name");
  }

  Status write(const char* p, size_t n) { return writeAll(fd_, path_, p, n); }
  const std::string& path() const { return path_; }

private:
  int fd_ = -1;
  std::string path_;
};

// ---- HTTP

void curlInit() {
  // The function-local static runs the global init once, on the first exchange, even with several
  // threads; its result is not checked.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

std::string hostFrom(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = v && *v ? v : fallback;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// HTTP/2 answers carry no reason phrase; these are the standard ones.
const char* reasonFor(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  // Only the first prefix.size() bytes of s are lowered, so prefix must be given in lower case;
  // "Location: /x" matches "location:".
  return s.size() >= prefix.size() && lower(std::string(s.substr(0, prefix.size()))) == prefix;
}

// One GET with libcurl, run on a multi handle so that cancelling wakes it at once.
class exchange {
public:
  explicit exchange(std::string url) : url_(std::move(url)) {
    curlInit();
    h_ = curl_easy_init();
    // On failure h_ stays null, no option is set, and run reports CURLE_FAILED_INIT.
    if (!h_) return;
    // Cleared so that failure() can tell whether libcurl wrote a message.
    errbuf_[0] = 0;
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h_, CURLOPT_MAXREDIRS, 10L);
    // The first request and every redirect are limited to HTTP and HTTPS, at most 10 redirects
    // deep.
    curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals, as a program with several threads requires.
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    // The API refuses requests without a User-Agent.
    ua_ = std::string("kestrune-launcher/") + buildinfo::version;
    // ua_ is a member so the string lives as long as the handle.
    curl_easy_setopt(h_, CURLOPT_USERAGENT, ua_.c_str());
    curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, &exchange::headerCb);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &exchange::bodyCb);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, this);
    // Progress callbacks are off by default; turning them on lets progressCb abort a transfer once
    // ctx is stopped.
    curl_easy_setopt(h_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h_, CURLOPT_XFERINFOFUNCTION, &exchange::progressCb);
    curl_easy_setopt(h_, CURLOPT_XFERINFODATA, this);
  }
  ~exchange() {
    if (h_) curl_easy_cleanup(h_);
  }
  exchange(const exchange&) = delete;
  exchange& operator=(const exchange&) = delete;

  CURL* handle() { return h_; }

  // Called when the final answer's header has ended; false aborts.
  std::function<bool()> onHeader;
  // Called with each piece of the final answer's body; false aborts.
  std::function<bool(const char*, size_t)> onBody;

  // Runs the exchange to its end or until ctx is stopped.
  CURLcode run(std::stop_token ctx) {
    if (!h_) return CURLE_FAILED_INIT;
    // Kept for progressCb, which reads it while the transfer runs.
    ctx_ = ctx;
    CURLM* m = curl_multi_init();
    if (!m) return CURLE_FAILED_INIT;
    curl_multi_add_handle(m, h_);
    CURLcode rc = CURLE_OK;
    {
      // Wakes a waiting curl_multi_poll from whichever thread requests the stop; scoped so it is
      // gone before the multi handle is cleaned up.
      std::stop_callback wake(ctx, [m] { curl_multi_wakeup(m); });
      for (;;) {
        if (ctx.stop_requested()) {
          cancelled_ = true;
          rc = CURLE_ABORTED_BY_CALLBACK;
          break;
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(m, &running);
        // No transfer left running: the easy handle's result comes from its DONE message, and rc
        // stays CURLE_OK if none is read.
        if (mc == CURLM_OK && !running) {
          int left = 0;
          while (CURLMsg* msg = curl_multi_info_read(m, &left))
            if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
          break;
        }
        // Waits up to 1000 ms for socket activity or a wakeup, then loops to recheck the stop and
        // perform again.
        if (mc == CURLM_OK) mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK) {
          // The multi error's text takes errbuf_'s place, so failure() reports it.
          std::snprintf(errbuf_, sizeof errbuf_, "%s", curl_multi_strerror(mc));
          rc = CURLE_FAILED_INIT;
          break;
        }
      }
    }
    curl_multi_remove_handle(m, h_);
    curl_multi_cleanup(m);
    // progressCb aborts with CURLE_ABORTED_BY_CALLBACK when the stop arrives mid-transfer; this
    // counts that case as a cancel too.
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.stop_requested()) cancelled_ = true;
    return rc;
  }

  bool headersDone() const { return headersDone_; }
  bool cancelled() const { return cancelled_; }
  long status() const { return code_; }
  const std::string& statusLine() const { return statusLine_; }

  // What went wrong, in the client's own words.
  Error failure(CURLcode rc) const {
    if (cancelled_) return Error("cancelled", kCancelled);
    return Error(errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(rc)));
  }

  // A failure before the answer's header, naming the request.
  Error requestError(CURLcode rc) const {
    // rc of CURLE_OK with no header means the transfer ended without a final answer.
    return Error::wrap("GET " + url_ + ": ", rc == CURLE_OK ? Error("no answer") : failure(rc));
  }

private:
  // libcurl calls this once per header line of every answer in the chain, interim 1xx and followed
  // redirects included, with the line ending still attached.
  static size_t headerCb(char* p, size_t size, size_t n, void* self) {
    auto* x = static_cast<exchange*>(self);
    size_t len = size * n;
    std::string_view line(p, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line starts a new answer, so the per-answer state is reset.
    if (line.substr(0, 5) == "HTTP/") {
      x->headersDone_ = false;
      x->location_ = false;
      x->statusLine_ = statusText(line);
    } else if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(x->h_, CURLINFO_RESPONSE_CODE, &code);
      x->code_ = code;
      // A redirect code with a Location header is followed by libcurl and is not the final answer;
      // a 3xx without Location is final.
      bool followed = x->location_ && (code == 300 || code == 301 || code == 302 || code == 303 ||
                                       code == 307 || code == 308);
      // Codes below 200 are interim answers such as 100 Continue and are passed over.
      if (code >= 200 && !followed) {
        x->headersDone_ = true;
        // Returning a count other than len makes libcurl abort the transfer with a write error.
        if (x->onHeader && !x->onHeader()) return 0;
      }
    } else if (startsWithFold(line, "location:")) {
      x->location_ = true;
    }
    return len;
  }

  static size_t bodyCb(char* p, size_t size, size_t n, void* self) {
    auto* x = static_cast<exchange*>(self);
    size_t len = size * n;
    // Bodies of interim and followed answers, and every body when onBody is unset, are swallowed
    // by returning len.
    if (!x->headersDone_ || !x->onBody) return len;
    return x->onBody(p, len) ? len : 0;
  }

  static int progressCb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<exchange*>(self)->ctx_.stop_requested() ? 1 : 0;
  }

  // "HTTP/1.1 404 Not Found" → "404 Not Found"; control bytes dropped.
  static std::string statusText(std::string_view line) {
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    std::string out;
    for (char c : rest)
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // A bare three-digit code, as HTTP/2 gives, gets its standard phrase: "HTTP/2 404" yields "404
    // Not Found", while an unlisted code such as "299" stays as it is.
    if (out.size() == 3) {
      long code = std::strtol(out.c_str(), nullptr, 10);
      if (*reasonFor(code)) out += std::string(" ") + reasonFor(code);
    }
    return out;
  }

  std::string url_;
  std::string ua_;
  CURL* h_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE];
  std::stop_token ctx_;
  std::string statusLine_;
  long code_ = 0;
  // Whether the answer whose header is being read carries a Location header.
  bool location_ = false;
  // True only while the final answer's body is expected; reset at each status line.
  bool headersDone_ = false;
  bool cancelled_ = false;
};

// ---- archives

bool isDriveLetter(std::string_view part) {
  // True for a part beginning with an ASCII letter and a colon, such as "C:" or "c:x".
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// Names that mean something else on some system: absolute, with a drive
// letter, or with a backslash (a separator on Windows).
bool unsafeName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string_view::npos) return true;
  size_t i = 0;
  // The <= bound visits the last part too; "top/D:/x" is refused at its second part.
  while (i <= name.size()) {
    size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    if (isDriveLetter(name.substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

// What kindOf learns of an entry; perm stays 0 when the archive records no permission bits.
struct entryKind {
  bool dir = false;
  bool link = false;
  int perm = 0;
};

constexpr uint8_t opsysNTFS = 10;  // APPNOTE 4.4.2.2; libzip names it ZIP_OPSYS_WINDOWS_NTFS

// Starts from the trailing-slash rule and, when the external attributes can be read, refines it by
// the system that made the entry.
entryKind kindOf(zip_t* za, zip_uint64_t i, const std::string& name) {
  entryKind k;
  k.dir = !name.empty() && name.back() == '/';
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return k;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X: {
      // Unix-style entries keep their mode in the high 16 bits of the external attributes; its
      // file-type field sets dir or link, its low nine bits perm.
      uint32_t mode = attr >> 16;
      if ((mode & 0170000) == 0040000) k.dir = true;
      if ((mode & 0170000) == 0120000) k.link = true;
      k.perm = static_cast<int>(mode & 0777);
      break;
    }
    case ZIP_OPSYS_DOS:
    case opsysNTFS:
    case ZIP_OPSYS_VFAT:
      // DOS-style attributes: one bit marks a folder, another gives read-only 0444, else 0666.
      if (attr & 0x10) k.dir = true;
      k.perm = (attr & 0x01) ? 0444 : 0666;
      break;
    // Other systems leave perm at 0, which unzip turns into 0644.
    default:
      break;
  }
  return k;
}

Status makeFolder(const std::string& p, std::unordered_set<std::string>& made) {
  // made caches folders already created, so a folder holding many entries is made once.
  if (made.count(p)) return std::nullopt;
  if (!makeDirs(p, 0755)) {
    std::error_code ec;
    // Run again only to learn why makeDirs failed; with no error code the message says the path is
    // not a folder.
    std::filesystem::create_directories(fsPath(p), ec);
    return Error("mkdir " + p + ": " + (ec ? ec.message() : std::string("not a folder")));
  }
  made.insert(p);
  return std::nullopt;
}

std::string zipMessage(int code) {
  zip_error_t ze;
  // Turns the code zip_open reported into libzip's message text.
  zip_error_init_with_code(&ze, code);
  std::string msg = zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return msg;
}

}  // namespace

std::string webHost() { return hostFrom("KESTRUNE_GITHUB_WEB", "https://github.com"); }
std::string apiHost() { return hostFrom("KESTRUNE_GITHUB_API", "https://api.github.com"); }
std::string rawHost() { return hostFrom("KESTRUNE_GITHUB_RAW", "https://raw.githubusercontent.com"); }

Result<std::string> urlPath(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  size_t i = 0;
  // The <= bound includes the part after the last slash, so "a/" and "" are refused as empty
  // parts; "owner/my repo" becomes "owner/my%20repo".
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
        // Each byte becomes two upper-case hex digits, high nibble first.
        out += hex[u >> 4];
        out += hex[u & 15];
      }
    }
    i = j + 1;
  }
  return out;
}

Status fetch(std::stop_token ctx, const std::string& repo, const std::string& ref, const std::string& dest) {
  // A folder already checked out with git is kept as it is and counts as done.
  if (isDir(join(dest, ".git"))) return std::nullopt;
  auto repoPath = urlPath(repo);
  if (!repoPath) return Error::wrap("downloading " + repo + ": ", repoPath.error());
  auto refPath = urlPath(ref);
  if (!refPath) return Error::wrap("downloading " + repo + ": ", refPath.error());

  exchange x(webHost() + "/" + *repoPath + "/archive/" + *refPath + ".zip");
  // Declared after the exchange: closed and deleted before the response goes.
  tempZip tmp;
  Status createErr, writeErr;
  // The body reaches onBody in pieces of up to 128 KiB.
  curl_easy_setopt(x.handle(), CURLOPT_BUFFERSIZE, 128L * 1024);
  x.onHeader = [&] {
    // A final answer other than 200 aborts before any file is made, so an error page never creates
    // one.
    if (x.status() != 200) return false;
    createErr = tmp.create();
    return !createErr;
  };
  x.onBody = [&](const char* p, size_t n) {
    writeErr = tmp.write(p, n);
    return !writeErr;
  };
  CURLcode rc = x.run(ctx);

  // Checks run in order: no final answer, a wrong status (which also caused the abort), the file's
  // creation, a write, then the transfer's own code.
  if (!x.headersDone()) return x.requestError(rc);
  if (x.status() != 200) return Error("downloading " + repo + ": " + x.statusLine());
  if (createErr) return createErr;
  if (writeErr) return Error::wrap("downloading " + repo + ": ", *writeErr);
  if (rc != CURLE_OK) return Error::wrap("downloading " + repo + ": ", x.failure(rc));
  // tmp, still open, is read by path here and is closed and deleted when fetch returns.
  return unzip(tmp.path(), dest);
}

Status unzip(const std::string& zipPath, const std::string& dest) {
  int code = 0;
  // zip_discard closes the read-only archive without writing anything back.
  std::unique_ptr<zip_t, void (*)(zip_t*)> za(zip_open(zipPath.c_str(), ZIP_RDONLY, &code), zip_discard);
  if (!za) return Error(zipPath + ": " + zipMessage(code));

  std::string root = clean(dest);
  // The trailing separator keeps a sibling such as dest2 from passing as inside dest.
  std::string prefix = root.back() == sep ? root : root + sep;
  std::unordered_set<std::string> made;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t n = 0; n < count; n++) {
    auto i = static_cast<zip_uint64_t>(n);
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_GUESS);
    if (!raw) return Error(zipPath + ": " + zip_strerror(za.get()));
    std::string name = raw;
    size_t slash = name.find('/');
    // Entries with no slash (top-level files) and the top folder itself are skipped;
    // "repo-main/src/a.c" lands at dest/src/a.c.
    if (slash == std::string::npos || slash + 1 == name.size()) continue;
    std::string p = join(root, name.substr(slash + 1));
    // Both the raw name and the joined path are checked: p must begin with dest plus a separator.
    if (unsafeName(name) || p.compare(0, prefix.size(), prefix) != 0)
      return Error(name + ": a path outside the folder");

    entryKind k = kindOf(za.get(), i, name);
    if (k.dir) {
      if (Status e = makeFolder(p, made)) return e;
      continue;
    }
    // Symbolic links are never created.
    if (k.link) continue;
    if (Status e = makeFolder(dirOf(p), made)) return e;
    // Only execute bits come from the archive: perm 0755 gives 0755, while 0600 and 0 both give
    // 0644.
    if (Status e = extract({za.get(), i}, p, 0644 | (k.perm & 0111))) return e;
  }
  return std::nullopt;
}

Status extract(const zipEntry& f, const std::string& p, int mode) {
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(f.archive, f.index, 0), zip_fclose);
  if (!in) {
    const char* name = zip_get_name(f.archive, f.index, ZIP_FL_ENC_GUESS);
    return Error(std::string(name ? name : "?") + ": " + zip_strerror(f.archive));
  }

  // O_TRUNC reuses an existing file; O_NOFOLLOW makes a symbolic link at p fail with ELOOP rather
  // than be opened.
  int fd = sysOpen(p, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
#ifndef _WIN32
  // A link where the file goes (left by an earlier setup) is replaced, never
  // written through: it may point anywhere.
  if (fd < 0 && errno == ELOOP && ::unlink(p.c_str()) == 0) fd = sysOpen(p, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
#endif
  if (fd < 0) return Error(sysError("open", p, errno));

  // One buffer per thread: entries stream through it, whatever their size.
  thread_local std::vector<char> buf(256 * 1024);
  for (;;) {
    zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
    // zip_fread returns 0 at the entry's end and a negative count on error.
    if (n == 0) break;
    Status e;
    if (n < 0) {
      e = Error(p + ": " + zip_file_strerror(in.get()));
    } else {
      e = writeAll(fd, p, buf.data(), static_cast<size_t>(n));
    }
    if (e) {
      // The descriptor is closed on every failure path; the partly written file stays.
      sysClose(fd);
      return e;
    }
  }
  if (sysClose(fd) != 0) return Error(sysError("close", p, errno));
  // The open's mode applies only when the file is created, and then under the umask; chmod sets
  // mode exactly for new and reused files alike.
  if (sysChmod(p, mode) != 0) return Error(sysError("chmod", p, errno));
  return std::nullopt;
}

// ---- releases

namespace {

// The fields newer takes from one element of the releases answer.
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
  // Returning false stops parsing at the error, leaving root as built so far.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  // Puts v under the innermost open container, or makes it root, and returns where it now lives;
  // in an object it goes under the key last seen, a repeated key replacing the earlier value.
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
    // Depth 1 means a value directly inside the root container, so a finished scalar there counts
    // as a complete element.
    if (stack_.size() == 1) complete++;
    return true;
  }
  bool open(Json v) {
    // Only the innermost container is ever changed, so the pointers held for the containers around
    // it stay valid.
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    // A nested container that closes back to depth 1 is a finished element of the root.
    if (stack_.size() == 1) complete++;
    return true;
  }

  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

offer newer(std::string_view answer, const std::string& version) {
  partialJson doc;
  // The parse result is ignored: whatever was read before an error is used.
  Json::sax_parse(answer.begin(), answer.end(), &doc);
  if (!doc.root.is_array()) return {};
  // The last element in root may be half built; only those counted as complete are read.
  size_t n = std::min(doc.complete, doc.root.size());

  Reader r;
  for (size_t i = 0; i < n; i++) {
    ghRelease rel;
    // Fills rel from the element's tag_name, html_url and draft, with "[i]" naming the element for
    // r.
    readObject(doc.root[i],
               {{"tag_name", [&](const Json& v, Reader& rd, const std::string& w) { readText(v, rel.Tag, rd, w); }},
                {"html_url", [&](const Json& v, Reader& rd, const std::string& w) { readText(v, rel.URL, rd, w); }},
                {"draft", [&](const Json& v, Reader& rd, const std::string& w) { readBool(v, rel.Draft, rd, w); }}},
               r, fmt::format("[{}]", i));
    if (rel.Draft) continue;
    // The first release that is not a draft decides: an empty tag or the running version means
    // nothing newer.
    if (rel.Tag.empty() || rel.Tag == version) return {};
    // The page goes to the system shell: only a web page may.
    if (rel.URL.rfind("https://", 0) != 0) rel.URL.clear();
    // A tag with an empty url can come back from here; latest drops it.
    return {rel.Tag, rel.URL};
  }
  return {};
}

offer latest(const std::string& repo, const std::string& version) {
  auto path = urlPath(repo);
  if (!path) return {};
  // The five newest releases, with five seconds for the whole exchange.
  auto res = httpGet(apiHost() + "/repos/" + *path + "/releases?per_page=5", 5);
  if (!res || res->status != 200) return {};
  offer o = newer(res->body, version);
  // An offer without a web page is no offer.
  if (o.url.empty()) return {};
  return o;
}

Result<httpResponse> httpGet(const std::string& url, long timeoutSeconds) {
  exchange x(url);
  // CURLOPT_TIMEOUT limits the whole transfer, redirects and body included.
  curl_easy_setopt(x.handle(), CURLOPT_TIMEOUT, timeoutSeconds);
  httpResponse res;
  x.onBody = [&](const char* p, size_t n) {
    res.body.append(p, n);
    return true;
  };
  // A default stop_token never stops, so only the timeout or the network ends the exchange.
  CURLcode rc = x.run({});
  if (!x.headersDone()) return x.requestError(rc);
  // Any final status is returned as a response, 404 included; only a missing answer becomes an
  // Error.
  res.status = x.status();
  res.statusLine = x.statusLine();
  // A transfer that failed after the header keeps the partial body and records why.
  if (rc != CURLE_OK) res.readError = x.failure(rc);
  return res;
}

}  // namespace kestrune
