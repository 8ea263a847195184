#include "http.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "buildinfo.h"
#include "text.h"

namespace kestrune {

namespace {

void curlInit() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// HTTP/2 answers carry no reason phrase; these are the standard ones.
const char* reasonFor(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(std::string(s.substr(0, prefix.size()))) == prefix;
}

}  // namespace

exchange::exchange(std::string url) : url_(std::move(url)) {
  errbuf_[0] = 0;
  curlInit();
  h_ = curl_easy_init();
  if (!h_) return;
  curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h_, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The API refuses requests without a User-Agent.
  ua_ = std::string("kestrune-launcher/") + buildinfo::version;
  curl_easy_setopt(h_, CURLOPT_USERAGENT, ua_.c_str());
  curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, &exchange::headerCb);
  curl_easy_setopt(h_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &exchange::bodyCb);
  curl_easy_setopt(h_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h_, CURLOPT_XFERINFOFUNCTION, &exchange::progressCb);
  curl_easy_setopt(h_, CURLOPT_XFERINFODATA, this);
  // The portable bundle's libcurl looks where Debian keeps the CA file;
  // other systems keep theirs elsewhere.
  static const std::string ca = [this] {
    char* builtIn = nullptr;
    curl_easy_getinfo(h_, CURLINFO_CAINFO, &builtIn);
    return caFile(builtIn ? builtIn : "",
                  {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                   "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"});
  }();
  if (!ca.empty()) curl_easy_setopt(h_, CURLOPT_CAINFO, ca.c_str());
}
exchange::~exchange() {
  if (h_) curl_easy_cleanup(h_);
}

CURLcode exchange::run(std::stop_token ctx) {
  if (!h_) return CURLE_FAILED_INIT;
  ctx_ = ctx;
  CURLM* m = curl_multi_init();
  if (!m) return CURLE_FAILED_INIT;
  curl_multi_add_handle(m, h_);
  CURLcode rc = CURLE_OK;
  {
    std::stop_callback wake(ctx, [m] { curl_multi_wakeup(m); });
    for (;;) {
      if (ctx.stop_requested()) {
        cancelled_ = true;
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc == CURLM_OK && !running) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
          if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        break;
      }
      if (mc == CURLM_OK) mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        std::snprintf(errbuf_, sizeof errbuf_, "%s", curl_multi_strerror(mc));
        rc = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  curl_multi_remove_handle(m, h_);
  curl_multi_cleanup(m);
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.stop_requested()) cancelled_ = true;
  return rc;
}

Error exchange::failure(CURLcode rc) const {
  if (cancelled_) return Error("cancelled", kCancelled);
  return Error(errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(rc)));
}

Error exchange::requestError(CURLcode rc) const {
  return Error::wrap("GET " + url_ + ": ", rc == CURLE_OK ? Error("no answer") : failure(rc));
}

size_t exchange::headerCb(char* p, size_t size, size_t n, void* self) {
  auto* x = static_cast<exchange*>(self);
  size_t len = size * n;
  std::string_view line(p, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    x->inHeader_ = true;
    x->headersDone_ = false;
    x->location_ = false;
    x->statusLine_ = statusText(line);
  } else if (!x->inHeader_) {
    // Trailers after a chunked body: the answer is settled already.
  } else if (line.empty()) {
    x->inHeader_ = false;
    long code = 0;
    curl_easy_getinfo(x->h_, CURLINFO_RESPONSE_CODE, &code);
    x->code_ = code;
    bool followed =
        x->location_ && (code == 300 || code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
    if (code >= 200 && !followed) {
      x->headersDone_ = true;
      if (x->onHeader && !x->onHeader()) return 0;
    }
  } else if (startsWithFold(line, "location:")) {
    x->location_ = true;
  }
  return len;
}

size_t exchange::bodyCb(char* p, size_t size, size_t n, void* self) {
  auto* x = static_cast<exchange*>(self);
  size_t len = size * n;
  if (!x->headersDone_ || !x->onBody) return len;
  return x->onBody(p, len) ? len : 0;
}

int exchange::progressCb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<exchange*>(self)->ctx_.stop_requested() ? 1 : 0;
}

std::string exchange::statusText(std::string_view line) {
  size_t sp = line.find(' ');
  std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  std::string out;
  for (char c : rest)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() == 3) {
    long code = std::strtol(out.c_str(), nullptr, 10);
    if (*reasonFor(code)) out += std::string(" ") + reasonFor(code);
  }
  return out;
}

Result<httpResponse> httpGet(const std::string& url, long timeoutSeconds) {
  exchange x(url);
  curl_easy_setopt(x.handle(), CURLOPT_TIMEOUT, timeoutSeconds);
  httpResponse res;
  x.onBody = [&](const char* p, size_t n) {
    res.body.append(p, n);
    return true;
  };
  CURLcode rc = x.run({});
  if (!x.headersDone()) return x.requestError(rc);
  res.status = x.status();
  res.statusLine = x.statusLine();
  if (rc != CURLE_OK) res.readError = x.failure(rc);
  return res;
}

std::string caFile(const std::string& builtIn, const std::vector<std::string>& candidates) {
  std::error_code ec;
  if (builtIn.empty() || std::filesystem::is_regular_file(builtIn, ec)) return builtIn;
  for (const std::string& c : candidates)
    if (std::filesystem::is_regular_file(c, ec)) return c;
  return builtIn;
}

}  // namespace kestrune
