// HTTP GETs with libcurl (libcurl.h): one streaming exchange, and a whole small answer.
// Every exchange is limited in time (connecting, stalling) and every caller
// bounds what it keeps, so a misbehaving server can neither hang nor swell us.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "libcurl.h"

namespace kestrune {

// How long an exchange may wait. A connection (name lookup, TCP and the TLS
// handshake) gets 30 s; after that an exchange that moves fewer than 1 KiB a
// second for 60 s in a row has stalled and fails: a live connection, however
// poor, moves far more, and a dead one is noticed within about a minute.
// KESTRUNE_HTTP_CONNECT_SECONDS and KESTRUNE_HTTP_STALL_SECONDS shorten them
// (tests), and KESTRUNE_HTTP_ARCHIVE_BYTES caps a downloaded archive below
// the free space of the temporary folder; all are read at each exchange.
struct httpLimits {
  long connectSeconds = 30;
  long stallBytesPerSecond = 1024;
  long stallSeconds = 60;
  uint64_t archiveBytes = 0;  // 0: only the free space bounds an archive
};
httpLimits currentLimits();

// The sizes the small answers may have.
inline constexpr size_t releaseListMax = 1 << 20;
inline constexpr size_t manifestMax = 256 << 10;

// Text from a server, made fit to draw or store: control characters dropped,
// cut on a character boundary to at most max bytes with "…" marking the cut.
std::string outsideText(std::string_view s, size_t max);

// What the final answer's header said; every text cut to a sane length.
struct answerHead {
  long status = 0;
  std::string statusLine;      // "404 Not Found"
  std::string contentType;     // lower case, without parameters
  int64_t contentLength = -1;  // -1: not announced
  std::string retryAfter;
  std::string rateRemaining;  // X-RateLimit-Remaining
  std::string rateReset;      // X-RateLimit-Reset, epoch seconds
};

// One GET with libcurl, run on a multi handle so that cancelling wakes it at once.
class exchange {
public:
  explicit exchange(std::string url);
  ~exchange();
  exchange(const exchange&) = delete;
  exchange& operator=(const exchange&) = delete;

  CURL* handle() { return h_; }
  // CURLOPT_BUFFERSIZE and CURLOPT_TIMEOUT (the whole exchange).
  void bufferSize(long bytes);
  void timeout(long seconds);

  // Called when the final answer's header has ended; false aborts.
  std::function<bool()> onHeader;
  // Called with each piece of the final answer's body; false aborts.
  std::function<bool(const char*, size_t)> onBody;
  // Called as the exchange goes on: after pieces arrive, and about once a
  // second while nothing does.
  std::function<void()> onProgress;

  // Runs the exchange to its end or until ctx is stopped.
  CURLcode run(std::stop_token ctx);

  bool headersDone() const { return headersDone_; }
  long status() const { return head_.status; }
  const std::string& statusLine() const { return head_.statusLine; }
  const answerHead& head() const { return head_; }

  // What went wrong, in the client's own words; a failure that is no fault of
  // the network (a redirect loop, an untrusted certificate) carries a hint.
  Error failure(CURLcode rc) const;
  // A failure before the answer's header, naming the request.
  Error requestError(CURLcode rc) const;

private:
  static size_t headerCb(char* p, size_t size, size_t n, void* self);
  static size_t bodyCb(char* p, size_t size, size_t n, void* self);
  static int progressCb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  // "HTTP/1.1 404 Not Found" -> "404 Not Found"; control bytes dropped.
  static std::string statusText(std::string_view line);

  std::string url_;
  std::string ua_;
  const curlApi* api_ = nullptr;
  std::optional<Error> loadError_;  // the system's libcurl could not be loaded
  CURL* h_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE];
  std::stop_token ctx_;
  answerHead head_;
  bool inHeader_ = false;  // between a status line and its blank line
  bool location_ = false;
  bool headersDone_ = false;
  bool cancelled_ = false;
};

// The error for an answer other than 200: message as given, with a hint a
// player can act on. notFound is the sentence for 404 and 410; what names the
// thing asked for in the other sentences.
Error statusError(std::string message, const answerHead& h, const std::string& what, const std::string& notFound,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The error for an answer larger than max bytes.
Error tooLarge(const std::string& url, size_t max, const std::string& what);

struct httpResponse : answerHead {
  std::string body;
  Status readError;  // the body broke off or grew past its limit; body holds what came
};

// One GET, the whole exchange (redirects and body included) limited to
// timeoutSeconds, the body to maxBytes (what is named in a hint). A failure
// before the answer's header is the error.
Result<httpResponse> httpGet(const std::string& url, long timeoutSeconds, size_t maxBytes,
                             const std::string& what = "the answer", std::stop_token ctx = {});

// The CA file for libcurl: its built-in one when that exists (or there is
// none, as with the system's own TLS), else the first candidate that does.
std::string caFile(const std::string& builtIn, const std::vector<std::string>& candidates);

}  // namespace kestrune
