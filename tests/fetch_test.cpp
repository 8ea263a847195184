#include "github.h"
#include "http.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <stop_token>
#include <thread>

#include "testserver.h"
#include "testutil.h"

using namespace kestrune;
using namespace kestrune::testing;
namespace fs = std::filesystem;

namespace {

int modeOf(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool present(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// True once a file in dir holds at least n bytes.
bool bodyArrived(const std::string& dir, uintmax_t n) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.file_size(ec) >= n) return true;
  return false;
}

// Answers one connection on 127.0.0.1 with raw bytes, for answers the test
// server cannot give.
class RawServer {
public:
  explicit RawServer(std::string reply) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("raw server");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, reply] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      ssize_t n;
      while (req.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0)
        req.append(buf, size_t(n));
      for (size_t done = 0; done < reply.size() && (n = ::write(c, reply.data() + done, reply.size() - done)) > 0;)
        done += size_t(n);
      ::close(c);
    });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

class Fetch : public ::testing::Test {
protected:
  TestServer server;
  TempDir tmp;    // the system's temporary folder for the call
  TempDir build;  // where dest lies
  EnvVar web{"KESTRUNE_GITHUB_WEB", server.url()};
  EnvVar tmpdir{"TMPDIR", tmp.path()};
  std::string dest = build / "port";
  const std::string archive =
      makeZip({dirItem("port-stable/"), fileItem("port-stable/src/a.c", "new"),
               fileItem("port-stable/run.sh", "#!/bin/sh\n", 0755)});
};

TEST_F(Fetch, UnpacksOverAnExistingTree) {
  writeFile(dest + "/old.txt", "stays");
  writeFile(dest + "/src/a.c", "old");
  server.file("/owner/port/archive/stable.zip", archive);

  Status e = fetch({}, "owner/port", "stable", dest);

  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/owner/port/archive/stable.zip"});
  EXPECT_EQ(readFile(dest + "/old.txt"), "stays");
  EXPECT_EQ(readFile(dest + "/src/a.c"), "new");
  EXPECT_EQ(modeOf(dest + "/run.sh"), 0755);
  EXPECT_TRUE(listing(tmp.path()).empty());
}

TEST_F(Fetch, FollowsRedirects) {
  server.redirect("/owner/port/archive/v1.2.zip", "/codeload/owner/port/zip/v1.2", 302);
  server.redirect("/codeload/owner/port/zip/v1.2", "/final.zip", 307);
  server.file("/final.zip", archive);

  Status e = fetch({}, "owner/port", "v1.2", dest);

  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(readFile(dest + "/src/a.c"), "new");
  EXPECT_EQ(server.hits("/final.zip"), 1);
}

TEST_F(Fetch, StatusOtherThan200) {
  writeFile(dest + "/keep.txt", "mine");
  server.status("/owner/port/archive/gone.zip", 403);
  struct Case {
    std::string ref, want;
  };
  for (const Case& c : std::vector<Case>{{"main", "downloading owner/port: 404 Not Found"},
                                         {"gone", "downloading owner/port: 403 Forbidden"}}) {
    Status e = fetch({}, "owner/port", c.ref, dest);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), c.want);
    EXPECT_TRUE(listing(tmp.path()).empty());
    EXPECT_EQ(listing(dest), std::vector<std::string>{"keep.txt"});
  }
}

TEST_F(Fetch, ChunkedBodyWithTrailers) {
  // Trailers reach libcurl's header callback after the body; they must not
  // count as a second answer.
  char size[32];
  std::snprintf(size, sizeof size, "%zx", archive.size());
  RawServer raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\nConnection: close\r\n\r\n" +
                std::string(size) + "\r\n" + archive + "\r\n0\r\nX-Sum: 1\r\n\r\n");
  EnvVar rawWeb("KESTRUNE_GITHUB_WEB", raw.url());

  Status e = fetch({}, "owner/port", "main", dest);

  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(readFile(dest + "/src/a.c"), "new");
  EXPECT_TRUE(listing(tmp.path()).empty());
}

TEST_F(Fetch, BodyThatIsNotAnArchive) {
  server.file("/owner/port/archive/main.zip", "<html>sign in</html>", "text/html");
  Status e = fetch({}, "owner/port", "main", dest);
  ASSERT_TRUE(e);
  EXPECT_NE(e->message().find("Not a zip archive"), std::string::npos) << e->message();
  EXPECT_EQ(e->hint(), "The download is not a zip archive. GitHub may be having trouble; try again later.");
  EXPECT_TRUE(listing(tmp.path()).empty());
}

TEST_F(Fetch, GitFolderMeansNoRequest) {
  fs::create_directories(dest + "/.git");
  writeFile(dest + "/a.c", "local work");
  server.file("/owner/port/archive/main.zip", archive);

  EXPECT_FALSE(fetch({}, "owner/port", "main", dest));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(readFile(dest + "/a.c"), "local work");

  // A .git that is a file (a worktree's pointer) does not count.
  TempDir other;
  writeFile(other / ".git", "gitdir: elsewhere");
  EXPECT_FALSE(fetch({}, "owner/port", "main", other.path()));
  EXPECT_EQ(server.hits("/owner/port/archive/main.zip"), 1);
  EXPECT_EQ(readFile(other / "src/a.c"), "new");
}

TEST_F(Fetch, NamesThatWouldChangeTheAddress) {
  server.file("/evil/archive/main.zip", archive);
  for (auto [repo, ref] : std::vector<std::pair<std::string, std::string>>{
           {"owner/port", "../../../evil/archive/main"}, {"../evil", "main"}, {"owner/port", ""}}) {
    Status e = fetch({}, repo, ref, dest);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message().rfind("downloading " + repo + ": ", 0), 0u) << e->message();
  }
  EXPECT_TRUE(server.requests().empty());

  // Other bytes are escaped, so "?" and "#" cannot cut the path short.
  server.file("/owner/port/archive/feature/a b?c#d.zip", archive);
  ASSERT_FALSE(fetch({}, "owner/port", "feature/a b?c#d", dest));
  EXPECT_EQ(server.requests().back(), "/owner/port/archive/feature/a%20b%3Fc%23d.zip");
}

TEST_F(Fetch, CancelEndsTheDownload) {
  // Mid-body: the temporary file exists, then the context is cancelled.
  // Before the answer: the server has not answered yet.
  server.slow("/owner/port/archive/slow.zip", std::string(4096, 'P'), std::chrono::milliseconds(20));
  server.delayed("/owner/port/archive/late.zip", std::chrono::minutes(5), "");
  struct Case {
    std::string ref;
    bool midBody;
  };
  for (const Case& c : std::vector<Case>{{"slow", true}, {"late", false}}) {
    SCOPED_TRACE(c.ref);
    std::stop_source stop;
    auto done = std::async(std::launch::async, [&] { return fetch(stop.get_token(), "owner/port", c.ref, dest); });
    for (int i = 0; i < 3000; i++) {
      bool ready = c.midBody ? bodyArrived(tmp.path(), 4096) : server.hits("/owner/port/archive/" + c.ref + ".zip") > 0;
      if (ready) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.midBody) {
      auto names = listing(tmp.path());
      ASSERT_EQ(names.size(), 1u);
      EXPECT_TRUE(names[0].rfind("kestrune-", 0) == 0 && names[0].size() > 13 &&
                  names[0].substr(names[0].size() - 4) == ".zip")
          << names[0];
      EXPECT_EQ(modeOf(tmp / names[0]), 0600);
    }
    stop.request_stop();
    // Only a guard against hanging forever; no speed is asserted.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      server.stop();
      FAIL() << "the download did not end when cancelled";
    }
    Status e = done.get();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->is(kCancelled));
    EXPECT_NE(e->message().find("cancelled"), std::string::npos) << e->message();
    if (c.midBody) {
      EXPECT_EQ(e->message(), "downloading owner/port: cancelled");
    }
    EXPECT_TRUE(listing(tmp.path()).empty());
    EXPECT_FALSE(present(dest));
  }
}

TEST(UrlPath, Escaping) {
  struct Case {
    std::string in, out;  // out empty: refused
  };
  std::vector<Case> cases = {
      {"owner/port", "owner/port"},
      {"v1.0-rc_2~x", "v1.0-rc_2~x"},
      {"feature/a b", "feature/a%20b"},
      {"v1+b?q#f%", "v1%2Bb%3Fq%23f%25"},
      {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
      {"..", ""},
      {"a/../b", ""},
      {"./a", ""},
      {"a//b", ""},
      {"/a", ""},
      {"a/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto r = urlPath(c.in);
    if (c.out.empty()) {
      EXPECT_FALSE(r.ok()) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.out);
    }
  }
}

TEST(HttpGet, Answers) {
  TestServer server;
  std::string agent;
  server.json("/ok", R"(["x"])");
  server.status("/forbidden", 403);
  server.route("/agent", [&](const httplib::Request& q, httplib::Response& r) {
    agent = q.get_header_value("User-Agent");
    r.set_content("", "text/plain");
  });
  server.slow("/trickle", "part", std::chrono::milliseconds(200));

  auto ok = httpGet(server.url() + "/ok", 20);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->statusLine, "200 OK");
  EXPECT_EQ(ok->body, R"(["x"])");
  EXPECT_FALSE(ok->readError);

  auto no = httpGet(server.url() + "/forbidden", 20);
  ASSERT_TRUE(no.ok());
  EXPECT_EQ(no->status, 403);
  EXPECT_EQ(no->statusLine, "403 Forbidden");

  // The API host turns away requests that carry no User-Agent.
  ASSERT_TRUE(httpGet(server.url() + "/agent", 20).ok());
  EXPECT_EQ(agent.rfind("kestrune-launcher/", 0), 0u) << agent;

  // The limit covers the body: what came before it is kept.
  auto part = httpGet(server.url() + "/trickle", 1);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part->status, 200);
  EXPECT_EQ(part->body.substr(0, 4), "part");
  ASSERT_TRUE(part->readError);
}

TEST(HttpGet, TransportErrors) {
  std::string closed;
  {
    TestServer gone;
    closed = gone.url();
  }
  auto r = httpGet(closed + "/x", 20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("GET " + closed + "/x: ", 0), 0u) << r.error().message();

  auto bad = httpGet("file:///etc/passwd", 20);
  ASSERT_FALSE(bad.ok());
}
