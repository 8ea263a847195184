/*
 * Runs HTTP GETs through the libcurl that curl() loads, and turns their answers and failures into
 * errors with hints a player can act on. An exchange is built on one easy handle, takes its
 * options, callbacks and limits before run, and run drives it on its own multi handle so that a
 * stop on the token wakes the wait at once. headerCb rebuilds head_ at every status line, so only
 * the last answer's header survives and only that answer's body reaches onBody. httpGet wraps one
 * exchange to collect a body bounded by maxBytes, and statusError explains a non-200 head,
 * including when a rate limit lifts.
 */
#include "http.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "buildinfo.h"
#include "libcurl.h"
#include "sizes.h"
#include "system.h"
#include "text.h"

namespace kestrune {

namespace {

// HTTP/2 answers carry no reason phrase; these are the standard ones.
const char* reasonFor(long code) {
  // A code missing from this list gives an empty text, and statusText then leaves the bare number.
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

// Only the first prefix.size() bytes of s are lowered, so prefix must already be lower case:
// "Location: /x" matches "location:".
bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(std::string(s.substr(0, prefix.size()))) == prefix;
}

// The value of a header line "Name: value" when its name is name (lower case).
bool headerValue(std::string_view line, std::string_view name, std::string& out) {
  // The byte right after the name must be ':', so a "content-type-x:" line is not taken as
  // "content-type", and the line must be longer than the name.
  if (line.size() <= name.size() || line[name.size()] != ':' || !startsWithFold(line, name)) return false;
  // Enough for any real value; a server cannot make us keep more.
  out = outsideText(trimSpace(line.substr(name.size() + 1)), 64);
  return true;
}

// Gives fallback when the variable is unset or empty, has trailing text ("90s"), overflows
// (errno), is zero or negative, or is above most.
long envLong(const char* name, long fallback, long most) {
  std::string text = env(name);
  const char* v = text.c_str();
  if (!*v) return fallback;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(v, &end, 10);
  return errno == 0 && *end == 0 && n > 0 && n <= most ? n : fallback;
}

// The length cap keeps the later stol, stoll and stoull calls from overflowing: 9 digits fit even
// a 32-bit long, and 19 digits stay below 2^64.
bool allDigits(std::string_view s, size_t most) {
  return !s.empty() && s.size() <= most && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// When a rate limit lifts: Retry-After (seconds or an HTTP date), else
// X-RateLimit-Reset (epoch seconds).
std::optional<std::chrono::system_clock::time_point> liftsAt(const answerHead& h,
                                                             std::chrono::system_clock::time_point now) {
  using std::chrono::seconds;
  // Seconds to wait: "120" becomes now plus 120 s.
  if (allDigits(h.retryAfter, 9)) return now + seconds(std::stol(h.retryAfter));
  if (!h.retryAfter.empty()) {
    auto lib = curl();
    // getdate gives -1 for a text it cannot read, and there is no parser without the library;
    // either way an unreadable Retry-After falls through to X-RateLimit-Reset.
    time_t t = lib ? (*lib)->getdate(h.retryAfter.c_str(), nullptr) : -1;
    if (t > 0) return std::chrono::system_clock::from_time_t(t);
  }
  if (allDigits(h.rateReset, 12)) return std::chrono::system_clock::time_point(seconds(std::stoll(h.rateReset)));
  return std::nullopt;
}

// "in 10 minutes", "at 14:05" (local time), or "later".
std::string whenText(std::optional<std::chrono::system_clock::time_point> at,
                     std::chrono::system_clock::time_point now) {
  if (!at) return "later";
  // secs may be negative once the time has passed; (secs + 59) / 60 rounds up, and the max keeps
  // it at least 1: 61 s gives 2 minutes, 60 s gives 1, and -30 s gives 1.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(*at - now).count();
  if (secs < 3600) {
    long long minutes = std::max<long long>(1, (secs + 59) / 60);
    return fmt::format("in {} minute{}", minutes, minutes == 1 ? "" : "s");
  }
  // A day or more away is no time a player can plan for.
  if (secs >= 24 * 3600) return "later";
  // Only waits from one hour up to a day reach here, shown as a local clock time.
  return fmt::format("at {:%H:%M}", fmt::localtime(std::chrono::system_clock::to_time_t(*at)));
}

}  // namespace

// Read again at every exchange, and any bad value keeps the default; "0" for the archive cap means
// only free space bounds it.
httpLimits currentLimits() {
  httpLimits l;
  l.connectSeconds = envLong("KESTRUNE_HTTP_CONNECT_SECONDS", l.connectSeconds, 3600);
  l.stallSeconds = envLong("KESTRUNE_HTTP_STALL_SECONDS", l.stallSeconds, 3600);
  if (std::string v = env("KESTRUNE_HTTP_ARCHIVE_BYTES"); allDigits(v, 19)) l.archiveBytes = std::stoull(v);
  return l;
}

// The loop stops as soon as out passes max, so at most one character beyond max is decoded however
// long s is. It has no step of its own, so decodeRune must advance i. C0 controls, DEL and C1
// controls (0x7f to 0x9f) are dropped.
std::string outsideText(std::string_view s, size_t max) {
  std::string out;
  for (size_t i = 0; i < s.size() && out.size() <= max;) {
    char32_t r = decodeRune(s, i);
    if (r < 0x20 || (r >= 0x7f && r < 0xa0)) continue;
    appendRune(out, r);
  }
  if (out.size() <= max) return out;
  static constexpr std::string_view ellipsis = "\u2026";
  // The ellipsis is 3 bytes in UTF-8. With max 64 the cut starts at 61 and walks back past
  // continuation bytes (10xxxxxx) to a character's first byte, so the result is at most 61 bytes
  // plus the ellipsis. With max below 3 the result is empty and carries no ellipsis.
  size_t cut = max >= ellipsis.size() ? max - ellipsis.size() : 0;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) cut--;
  out.resize(cut);
  if (max >= ellipsis.size()) out += ellipsis;
  return out;
}

Error statusError(std::string message, const answerHead& h, const std::string& what, const std::string& notFound,
                  std::chrono::system_clock::time_point now) {
  // Uses the cleaned status line when the server gave one, else the bare code.
  std::string named = h.statusLine.empty() ? std::to_string(h.status) : h.statusLine;
  // GitHub says a rate limit with 429, or with 403 and no requests left or a time to wait.
  bool refused = h.status == 401 || h.status == 403;
  // 401 is treated like 403 here.
  bool limited = h.status == 429 || (refused && (h.rateRemaining == "0" || !h.retryAfter.empty() ||
                                                 (h.rateRemaining.empty() && !h.rateReset.empty())));
  std::string hint;
  // Not found is tested first and the rate limit before a plain refusal, so a 403 that is a rate
  // limit gets the waiting time rather than "refused access".
  if (h.status == 404 || h.status == 410) {
    hint = notFound;
  } else if (limited) {
    hint = "GitHub is turning away requests from this computer for a while. Try again " +
           whenText(liftsAt(h, now), now) + ".";
  } else if (refused) {
    hint = "GitHub refused access to " + what + " (" + named + ").";
  } else if (h.status >= 500 && h.status < 600) {
    hint = "GitHub could not give " + what + " just now (" + named + "). Try again later.";
  } else {
    hint = "GitHub answered " + named + " when asked for " + what + ".";
  }
  Error e(std::move(message));
  e.withHint(std::move(hint));
  return e;
}

Error tooLarge(const std::string& url, size_t max, const std::string& what) {
  Error e(url + ": the answer is larger than " + sizeText(max));
  e.withHint("The answer from GitHub for " + what + " was over " + sizeText(max) + ", far larger than it should be.");
  return e;
}

// When libcurl cannot be loaded, the error is kept in loadError_ and h_ stays null, so every
// setter does nothing, run returns CURLE_FAILED_INIT and failure reports the load error. The
// callbacks get this as their data, which is why exchange cannot be copied. Redirects may only
// lead to http or https, and NOSIGNAL keeps timeouts off signals.
exchange::exchange(std::string url) : url_(std::move(url)) {
  errbuf_[0] = 0;
  auto lib = curl();
  if (!lib) {
    loadError_ = lib.error();
    return;
  }
  api_ = *lib;
  h_ = api_->easyInit();
  if (!h_) return;
  auto set = api_->easySetopt;
  httpLimits l = currentLimits();
  set(h_, CURLOPT_URL, url_.c_str());
  set(h_, CURLOPT_FOLLOWLOCATION, 1L);
  set(h_, CURLOPT_MAXREDIRS, 10L);
  set(h_, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(h_, CURLOPT_NOSIGNAL, 1L);
  set(h_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(h_, CURLOPT_CONNECTTIMEOUT, l.connectSeconds);
  set(h_, CURLOPT_LOW_SPEED_LIMIT, l.stallBytesPerSecond);
  set(h_, CURLOPT_LOW_SPEED_TIME, l.stallSeconds);
  // The API refuses requests without a User-Agent.
  ua_ = std::string("kestrune-launcher/") + buildinfo::version;
  set(h_, CURLOPT_USERAGENT, ua_.c_str());
  set(h_, CURLOPT_ERRORBUFFER, errbuf_);
  set(h_, CURLOPT_HEADERFUNCTION, &exchange::headerCb);
  set(h_, CURLOPT_HEADERDATA, this);
  set(h_, CURLOPT_WRITEFUNCTION, &exchange::bodyCb);
  set(h_, CURLOPT_WRITEDATA, this);
  set(h_, CURLOPT_NOPROGRESS, 0L);
  set(h_, CURLOPT_XFERINFOFUNCTION, &exchange::progressCb);
  set(h_, CURLOPT_XFERINFODATA, this);
  // The portable bundle's libcurl looks where Debian keeps the CA file;
  // other systems keep theirs elsewhere.
  static const std::string ca = [this] {
    // The static is filled once per process from the first handle's built-in CA path, and every
    // later exchange reuses that choice.
    char* builtIn = nullptr;
    api_->easyGetinfo(h_, CURLINFO_CAINFO, &builtIn);
    return caFile(builtIn ? builtIn : "",
                  {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                   "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"});
  }();
  // An empty choice leaves libcurl's own CA setting.
  if (!ca.empty()) set(h_, CURLOPT_CAINFO, ca.c_str());
}
exchange::~exchange() {
  if (h_) api_->easyCleanup(h_);
}

// Does nothing without a handle; it takes effect only when set before run.
void exchange::bufferSize(long bytes) {
  if (h_) api_->easySetopt(h_, CURLOPT_BUFFERSIZE, bytes);
}

void exchange::timeout(long seconds) {
  if (h_) api_->easySetopt(h_, CURLOPT_TIMEOUT, seconds);
}

// ctx_ is kept so that progressCb can abort as well. The loop performs, reads the result once
// nothing is running, and otherwise polls up to one second.
CURLcode exchange::run(std::stop_token ctx) {
  if (!h_) return CURLE_FAILED_INIT;
  ctx_ = ctx;
  const curlApi& c = *api_;
  CURLM* m = c.multiInit();
  if (!m) return CURLE_FAILED_INIT;
  c.multiAddHandle(m, h_);
  CURLcode rc = CURLE_OK;
  {
    // The stop callback lives only in this block, so it is gone before the multi handle it
    // captured is cleaned up.
    std::stop_callback wake(ctx, [m, &c] { c.multiWakeup(m); });
    for (;;) {
      if (ctx.stop_requested()) {
        cancelled_ = true;
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      CURLMcode mc = c.multiPerform(m, &running);
      if (mc == CURLM_OK && !running) {
        int left = 0;
        while (CURLMsg* msg = c.multiInfoRead(m, &left))
          if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        break;
      }
      if (mc == CURLM_OK) mc = c.multiPoll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        // A multi-level error has no easy-handle message, so its text is written into errbuf_ for
        // failure to report.
        std::snprintf(errbuf_, sizeof errbuf_, "%s", c.multiStrerror(mc));
        rc = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  c.multiRemoveHandle(m, h_);
  c.multiCleanup(m);
  // A callback abort counts as cancelled only when the token really stopped; an abort from
  // onHeader or onBody is reported as an ordinary failure.
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.stop_requested()) cancelled_ = true;
  return rc;
}

// Order matters: a cancel wins over everything, then a load error, then libcurl's detailed
// message, then its general text for rc.
Error exchange::failure(CURLcode rc) const {
  if (cancelled_) return Error("cancelled", kCancelled);
  if (loadError_) return *loadError_;
  Error e(errbuf_[0] ? std::string(errbuf_) : std::string(api_ ? api_->easyStrerror(rc) : "no connection"));
  // These are no fault of the connection: checking it would not help.
  switch (rc) {
    case CURLE_TOO_MANY_REDIRECTS: e.withHint("GitHub's answer led from one address to another without end."); break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      e.withHint("GitHub's answer pointed to an address the launcher does not follow.");
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      e.withHint(
          "The secure connection to GitHub could not be trusted: a network filter or a wrong clock on this computer "
          "may be in the way.");
      break;
    default: break;
  }
  return e;
}

Error exchange::requestError(CURLcode rc) const {
  // CURLE_OK without a final header, as when the exchange ended before one arrived, is reported as
  // "no answer".
  return Error::wrap("GET " + url_ + ": ", rc == CURLE_OK ? Error("no answer") : failure(rc));
}

// libcurl calls this once per header line, including the status line of every answer in a redirect
// chain and of interim answers, and returning anything but len aborts the transfer.
size_t exchange::headerCb(char* p, size_t size, size_t n, void* self) {
  auto* x = static_cast<exchange*>(self);
  size_t len = size * n;
  std::string_view line(p, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  answerHead& h = x->head_;
  // A status line begins a new answer: everything read for an earlier answer is dropped.
  if (line.substr(0, 5) == "HTTP/") {
    x->inHeader_ = true;
    x->headersDone_ = false;
    x->location_ = false;
    h = answerHead{};
    h.statusLine = statusText(line);
  } else if (!x->inHeader_) {
    // Trailers after a chunked body: the answer is settled already.
  } else if (line.empty()) {
    x->inHeader_ = false;
    long code = 0;
    // The status comes from libcurl rather than from the line, since HTTP/2 status lines carry no
    // reason phrase.
    x->api_->easyGetinfo(x->h_, CURLINFO_RESPONSE_CODE, &code);
    h.status = code;
    curl_off_t length = -1;
    if (x->api_->easyGetinfo(x->h_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      h.contentLength = length;
    // Parameters are cut and the type lowered: "Application/JSON; charset=utf-8" becomes
    // "application/json".
    h.contentType = lower(trimSpace(std::string_view(h.contentType).substr(0, h.contentType.find(';'))));
    bool followed =
        x->location_ && (code == 300 || code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
    // Interim answers (below 200) and redirects with a Location are skipped, so onHeader runs only
    // for the final answer.
    if (code >= 200 && !followed) {
      x->headersDone_ = true;
      if (x->onHeader && !x->onHeader()) return 0;
    }
  } else if (startsWithFold(line, "location:")) {
    x->location_ = true;
  } else {
    const std::pair<std::string_view, std::string*> kept[] = {{"content-type", &h.contentType},
                                                              {"retry-after", &h.retryAfter},
                                                              {"x-ratelimit-remaining", &h.rateRemaining},
                                                              {"x-ratelimit-reset", &h.rateReset}};
    for (const auto& [name, value] : kept)
      if (headerValue(line, name, *value)) break;
  }
  return len;
}

// Bodies of skipped answers are swallowed; onBody returning false makes this return 0, which
// libcurl treats as a write error.
size_t exchange::bodyCb(char* p, size_t size, size_t n, void* self) {
  auto* x = static_cast<exchange*>(self);
  size_t len = size * n;
  if (!x->headersDone_ || !x->onBody) return len;
  return x->onBody(p, len) ? len : 0;
}

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; since libcurl calls this
// even while idle, a stop is seen without data.
int exchange::progressCb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<exchange*>(self);
  if (x->onProgress) x->onProgress();
  return x->ctx_.stop_requested() ? 1 : 0;
}

std::string exchange::statusText(std::string_view line) {
  size_t sp = line.find(' ');
  std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  // A reason phrase is a few words; the player may read it.
  std::string out(trimSpace(outsideText(rest, 80)));
  // Exactly three characters means a bare code, as HTTP/2 sends: "404" becomes "404 Not Found",
  // while an unlisted "299" stays as it is.
  if (out.size() == 3) {
    long code = std::strtol(out.c_str(), nullptr, 10);
    if (*reasonFor(code)) out += std::string(" ") + reasonFor(code);
  }
  return out;
}

Result<httpResponse> httpGet(const std::string& url, long timeoutSeconds, size_t maxBytes, const std::string& what,
                             std::stop_token ctx) {
  exchange x(url);
  x.timeout(timeoutSeconds);
  httpResponse res;
  bool over = false;
  // An announced length over maxBytes aborts before any body arrives; an unannounced one (-1)
  // never does.
  x.onHeader = [&] {
    over = x.head().contentLength > static_cast<int64_t>(maxBytes);
    return !over;
  };
  x.onBody = [&](const char* p, size_t n) {
    // body never exceeds maxBytes, so room cannot underflow. With max 10, 8 held and a 5-byte
    // piece, 2 bytes are kept and the exchange aborts with a full 10-byte body.
    size_t room = maxBytes - res.body.size();
    over = n > room;
    res.body.append(p, std::min(n, room));
    return !over;
  };
  CURLcode rc = x.run(ctx);
  if (!x.headersDone()) return x.requestError(rc);
  // Copies the head into the response's answerHead base.
  static_cast<answerHead&>(res) = x.head();
  // The size error is tested first because the abort it causes also makes rc a write error.
  if (over) {
    res.readError = tooLarge(url, maxBytes, what);
  } else if (rc != CURLE_OK) {
    res.readError = x.failure(rc);
  }
  return res;
}

// ec keeps the checks from throwing, and an error counts as no file. When no candidate exists,
// builtIn is returned unchanged.
std::string caFile(const std::string& builtIn, const std::vector<std::string>& candidates) {
  std::error_code ec;
  if (builtIn.empty() || std::filesystem::is_regular_file(builtIn, ec)) return builtIn;
  for (const std::string& c : candidates)
    if (std::filesystem::is_regular_file(c, ec)) return c;
  return builtIn;
}

}  // namespace kestrune
