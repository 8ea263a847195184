#include "github.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

#include "file.h"
#include "http.h"
#include "json.h"
#include "manifest.h"
#include "paths.h"
#include "unzip.h"

namespace kestrune {

namespace {

// The downloaded archive: created exclusively and owner-only, closed and then
// deleted whatever happens.
class tempZip {
 public:
  tempZip() = default;
  tempZip(const tempZip&) = delete;
  tempZip& operator=(const tempZip&) = delete;
  ~tempZip() {
    if (fd_ >= 0) sysClose(fd_);
    if (!path_.empty()) sysRemove(path_);
  }

  Status create() {
    thread_local std::mt19937 rng{std::random_device{}()};
    std::string dir = tempDir();
    for (int tries = 0; tries < 10000; tries++) {
      std::string p = join(dir, "kestrune-" + std::to_string(rng()) + ".zip");
      int fd = sysOpen(p, O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        fd_ = fd;
        path_ = p;
        return std::nullopt;
      }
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

std::string hostFrom(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = v && *v ? v : fallback;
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

Status fetch(std::stop_token ctx, const std::string& repo, const std::string& ref, const std::string& dest) {
  if (isDir(join(dest, ".git"))) return std::nullopt;
  auto repoPath = urlPath(repo);
  if (!repoPath) return Error::wrap("downloading " + repo + ": ", repoPath.error());
  auto refPath = urlPath(ref);
  if (!refPath) return Error::wrap("downloading " + repo + ": ", refPath.error());

  exchange x(webHost() + "/" + *repoPath + "/archive/" + *refPath + ".zip");
  // Declared after the exchange: closed and deleted before the response goes.
  tempZip tmp;
  Status createErr, writeErr;
  curl_easy_setopt(x.handle(), CURLOPT_BUFFERSIZE, 128L * 1024);
  x.onHeader = [&] {
    if (x.status() != 200) return false;
    createErr = tmp.create();
    return !createErr;
  };
  x.onBody = [&](const char* p, size_t n) {
    writeErr = tmp.write(p, n);
    return !writeErr;
  };
  CURLcode rc = x.run(ctx);

  if (!x.headersDone()) return x.requestError(rc);
  if (x.status() != 200) return Error("downloading " + repo + ": " + x.statusLine());
  if (createErr) return createErr;
  if (writeErr) return Error::wrap("downloading " + repo + ": ", *writeErr);
  if (rc != CURLE_OK) return Error::wrap("downloading " + repo + ": ", x.failure(rc));
  return unzip(ctx, tmp.path(), dest);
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

offer newer(std::string_view answer, const std::string& version) {
  partialJson doc;
  Json::sax_parse(answer.begin(), answer.end(), &doc);
  if (!doc.root.is_array()) return {};
  size_t n = std::min(doc.complete, doc.root.size());

  Reader r;
  for (size_t i = 0; i < n; i++) {
    ghRelease rel;
    readObject(doc.root[i],
               {{"tag_name", [&](const Json& v, Reader& rd, const std::string& w) { readText(v, rel.Tag, rd, w); }},
                {"html_url", [&](const Json& v, Reader& rd, const std::string& w) { readText(v, rel.URL, rd, w); }},
                {"draft", [&](const Json& v, Reader& rd, const std::string& w) { readBool(v, rel.Draft, rd, w); }}},
               r, fmt::format("[{}]", i));
    if (rel.Draft) continue;
    if (rel.Tag.empty() || rel.Tag == version) return {};
    // The page goes to the system shell: only a web page may.
    if (rel.URL.rfind("https://", 0) != 0) rel.URL.clear();
    return {rel.Tag, rel.URL};
  }
  return {};
}

offer latest(const std::string& repo, const std::string& version) {
  auto path = urlPath(repo);
  if (!path) return {};
  auto res = httpGet(apiHost() + "/repos/" + *path + "/releases?per_page=5", 5);
  if (!res || res->status != 200) return {};
  offer o = newer(res->body, version);
  if (o.url.empty()) return {};
  return o;
}

}  // namespace kestrune
