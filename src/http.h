// HTTP GETs with libcurl: one streaming exchange, and a whole small answer.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "error.h"

namespace kestrune {

// One GET with libcurl, run on a multi handle so that cancelling wakes it at once.
class exchange {
public:
  explicit exchange(std::string url);
  ~exchange();
  exchange(const exchange&) = delete;
  exchange& operator=(const exchange&) = delete;

  CURL* handle() { return h_; }

  // Called when the final answer's header has ended; false aborts.
  std::function<bool()> onHeader;
  // Called with each piece of the final answer's body; false aborts.
  std::function<bool(const char*, size_t)> onBody;

  // Runs the exchange to its end or until ctx is stopped.
  CURLcode run(std::stop_token ctx);

  bool headersDone() const { return headersDone_; }
  long status() const { return code_; }
  const std::string& statusLine() const { return statusLine_; }

  // What went wrong, in the client's own words.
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
  CURL* h_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE];
  std::stop_token ctx_;
  std::string statusLine_;
  long code_ = 0;
  bool inHeader_ = false;  // between a status line and its blank line
  bool location_ = false;
  bool headersDone_ = false;
  bool cancelled_ = false;
};

struct httpResponse {
  long status = 0;
  std::string statusLine;  // "404 Not Found"
  std::string body;
  Status readError;  // the body broke off; body holds what came
};

// One GET, the whole exchange (redirects and body included) limited to
// timeoutSeconds. A failure before the answer's header is the error.
Result<httpResponse> httpGet(const std::string& url, long timeoutSeconds);

// The CA file for libcurl: its built-in one when that exists (or there is
// none, as with the system's own TLS), else the first candidate that does.
std::string caFile(const std::string& builtIn, const std::vector<std::string>& candidates);

}  // namespace kestrune
