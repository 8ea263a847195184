/*
 * Tests cover the zip unpacker, the repository fetch over HTTP, URL path escaping, the HTTP GET
 * helper and the choice of CA file. The helpers in the anonymous namespace inspect modes and
 * folder contents with lstat, so links are seen as links and never followed. RawServer answers a
 * single connection with fixed bytes, for replies TestServer cannot produce. The Fetch fixture
 * points KESTRUNE_GITHUB_WEB at its TestServer and TMPDIR at its own folder, so each test can
 * check that no temporary download is left behind. Table-driven tests name the failing row with
 * SCOPED_TRACE.
 */
#include "github.h"
#include "http.h"
#include "unzip.h"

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

// Returns the permission and special bits of p itself (a link is not followed), or -1 when p does
// not exist.
int modeOf(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// lstat makes a dangling symbolic link count as present, so an absent check also catches a link
// that unzip should not have made.
bool present(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Only file names, in the order the iterator yields them; throws if dir is missing.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// True once a file in dir holds at least n bytes.
bool bodyArrived(const std::string& dir, uintmax_t n) {
  // The error_code overloads keep this polling check from throwing while the download's temporary
  // file is created or removed under it.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.file_size(ec) >= n) return true;
  return false;
}

// Answers one connection on 127.0.0.1 with raw bytes, for answers the test
// server cannot give.
class RawServer {
public:
  // sin_port stays zero, so the kernel picks a free port and getsockname reads it back; the
  // backlog of one fits the single accept below.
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
    // reply is captured by value because the constructor's parameter is gone once the thread runs.
    thread_ = std::thread([this, reply] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      ssize_t n;
      // Reads only up to the blank line ending the request headers (or until the peer closes); the
      // request itself is ignored.
      while (req.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0)
        req.append(buf, size_t(n));
      // Loops because write may send only part of the reply; stops on the first failed write.
      for (size_t done = 0; done < reply.size() && (n = ::write(c, reply.data() + done, reply.size() - done)) > 0;)
        done += size_t(n);
      ::close(c);
    });
  }
  // Shutting down the listening socket before join lets an accept that is still waiting return, so
  // the destructor does not block when no client ever connected.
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

// An expected file: its whole content and its permission bits.
struct file {
  std::string content;
  int mode;
};

}  // namespace

// dest lies two levels below tmp (out/dest), so an absent path such as "../../evil.txt" still
// resolves inside tmp and can be checked and cleaned up.
TEST(Unzip, Entries) {
  struct Case {
    const char* what;
    std::vector<zipItem> items;
    std::string err;                      // the exact error; empty for success
    std::map<std::string, file> files;    // under dest
    std::vector<std::string> dirs;        // under dest
    std::vector<std::string> absent;      // relative to dest, may climb out
  };
  // The expected modes are 0644 plus the source's execute bits: 0755 stays 0755, 0700 gives
  // 0644|0100 = 0744, and 0600 or 0444 give 0644; MS-DOS attributes and the Amiga entry give 0644,
  // and attribute 0x10 makes a folder.
  std::vector<Case> cases = {
      {"top folder stripped, root entries skipped",
       {dirItem("port-main/"), fileItem("port-main/src/a.c", "int a;\n"), fileItem("README", "root"),
        dirItem("port-main/empty/"), fileItem("port-main/docs/deep/x.md", "# x")},
       "",
       {{"src/a.c", {"int a;\n", 0644}}, {"docs/deep/x.md", {"# x", 0644}}},
       {"empty", "src", "docs/deep"},
       {"README", "port-main"}},
      {"climbing out stops the unpacking, earlier entries stay",
       {fileItem("top/ok.txt", "ok"), fileItem("top/../../evil.txt", "bad"), fileItem("top/after.txt", "late")},
       "top/../../evil.txt: a path outside the folder",
       {{"ok.txt", {"ok", 0644}}},
       {},
       {"after.txt", "../evil.txt", "../../evil.txt"}},
      {"a path that folds to the folder itself", {fileItem("top/a", "a"), dirItem("top/./")},
       "top/./: a path outside the folder", {{"a", {"a", 0644}}}, {}, {}},
      {"the parent of the folder", {dirItem("top/..")}, "top/..: a path outside the folder", {}, {}, {}},
      {"absolute name", {fileItem("/top/etc/passwd", "x")}, "/top/etc/passwd: a path outside the folder", {}, {},
       {"etc", "top"}},
      {"backslashes", {fileItem("top/..\\..\\evil.txt", "x")}, "top/..\\..\\evil.txt: a path outside the folder", {},
       {}, {"..\\..\\evil.txt"}},
      {"drive letter", {fileItem("top/C:/evil.txt", "x")}, "top/C:/evil.txt: a path outside the folder", {}, {},
       {"C:"}},
      {"drive-relative name", {fileItem("top/d:evil.txt", "x")}, "top/d:evil.txt: a path outside the folder", {}, {},
       {"d:evil.txt"}},
      {"a symbolic link creates nothing, later entries go on",
       {linkItem("top/link", "/etc/passwd"), linkItem("top/ldir", ".."), fileItem("top/after.txt", "after")},
       "",
       {{"after.txt", {"after", 0644}}},
       {},
       {"link", "ldir"}},
      {"permission bits from Unix modes and MS-DOS attributes",
       {fileItem("top/run.sh", "#!/bin/sh\n", 0755), fileItem("top/secret", "s", 0600),
        fileItem("top/mine", "m", 0700), fileItem("top/ro.txt", "r", 0444),
        dosItem("top/dos-ro.txt", "d", 0x01), dosItem("top/dos.txt", "d", 0x20), dosItem("top/dosdir", "", 0x10),
        {"top/amiga.txt", "a", ZIP_OPSYS_AMIGA, 0xffffffff}},
       "",
       {{"run.sh", {"#!/bin/sh\n", 0755}},
        {"secret", {"s", 0644}},
        {"mine", {"m", 0744}},
        {"ro.txt", {"r", 0644}},
        {"dos-ro.txt", {"d", 0644}},
        {"dos.txt", {"d", 0644}},
        {"amiga.txt", {"a", 0644}}},
       {"dosdir"},
       {}},
      {"a folder by its Unix mode without a trailing slash",
       {dirItem("top/plain"), fileItem("top/plain/f", "f")}, "", {{"plain/f", {"f", 0644}}}, {"plain"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case keeps one case's output from satisfying the next case's checks.
    TempDir tmp;
    std::string zipPath = tmp / "a.zip";
    writeZip(zipPath, c.items);
    std::string dest = tmp / "out/dest";

    Status err = unzip(zipPath, dest);

    // A Status is false on success, so success compares as the empty message.
    EXPECT_EQ(err ? err->message() : "", c.err);
    for (const auto& [rel, want] : c.files) {
      EXPECT_EQ(readFile(dest + "/" + rel), want.content) << rel;
      EXPECT_EQ(modeOf(dest + "/" + rel), want.mode) << rel;
    }
    for (const auto& rel : c.dirs) EXPECT_TRUE(fs::is_directory(dest + "/" + rel)) << rel;
    for (const auto& rel : c.absent) EXPECT_FALSE(present(dest + "/" + rel)) << rel;
  }
}

// Files absent from the archive are kept, a longer old file is wholly replaced with no leftover
// tail, and modes are reset from the archive (0600 becomes 0644).
TEST(Unzip, OverAnExistingTree) {
  TempDir tmp;
  std::string dest = tmp / "dest";
  writeFile(dest + "/keep.txt", "mine");
  writeFile(dest + "/src/a.c", "old and much longer than the new content", 0600);
  writeFile(dest + "/tool", "old", 0644);
  // A link where the archive puts a file is replaced, not written through.
  writeFile(tmp / "outside.txt", "untouched");
  fs::create_symlink(tmp / "outside.txt", dest + "/linked.txt");
  writeZip(tmp / "a.zip", {fileItem("top/src/a.c", "new"), fileItem("top/tool", "new", 0755),
                           fileItem("top/linked.txt", "from the archive")});

  ASSERT_FALSE(unzip(tmp / "a.zip", dest));

  EXPECT_EQ(readFile(dest + "/keep.txt"), "mine");
  EXPECT_EQ(readFile(dest + "/src/a.c"), "new");
  EXPECT_EQ(modeOf(dest + "/src/a.c"), 0644);
  EXPECT_EQ(modeOf(dest + "/tool"), 0755);
  EXPECT_FALSE(fs::is_symlink(dest + "/linked.txt"));
  EXPECT_EQ(readFile(dest + "/linked.txt"), "from the archive");
  EXPECT_EQ(readFile(tmp / "outside.txt"), "untouched");
}

// Relative paths with "." as dest: "top/sub/../b.txt" folds to b.txt inside and is written, while
// "top/./" folds to the folder itself and is refused after the earlier entries are out.
TEST(Unzip, IntoTheWorkingFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "work");
  writeZip(tmp / "a.zip", {fileItem("top/a.txt", "a"), fileItem("top/sub/../b.txt", "b"), dirItem("top/./")});
  fs::path before = fs::current_path();
  fs::current_path(tmp / "work");
  writeZip(tmp / "b.zip", {fileItem("top/../up.txt", "x")});
  Status up = unzip("../b.zip", ".");
  Status e = unzip("../a.zip", ".");
  // The working folder is restored before any ASSERT can return early, since tmp is removed when
  // the test ends.
  fs::current_path(before);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->message(), "top/../up.txt: a path outside the folder");
  EXPECT_FALSE(present(tmp / "up.txt"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "top/./: a path outside the folder");
  EXPECT_EQ(readFile(tmp / "work/a.txt"), "a");
  EXPECT_EQ(readFile(tmp / "work/b.txt"), "b");
}

// A reader error is prefixed by the archive path and leaves dest uncreated; a folder that cannot
// be made reports "mkdir <path>: " first.
TEST(Unzip, ReaderErrors) {
  TempDir tmp;
  writeFile(tmp / "not.zip", "<html>this is not an archive</html>");
  Status e = unzip(tmp / "not.zip", tmp / "dest");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), tmp / "not.zip" + ": Not a zip archive");
  EXPECT_FALSE(present(tmp / "dest"));

  e = unzip(tmp / "missing.zip", tmp / "dest");
  ASSERT_TRUE(e);
  EXPECT_NE(e->message().find("No such file"), std::string::npos) << e->message();

  // A file where a folder must go.
  writeFile(tmp / "dest/src", "a file");
  writeZip(tmp / "a.zip", {fileItem("top/src/a.c", "x")});
  e = unzip(tmp / "a.zip", tmp / "dest");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message().rfind("mkdir " + tmp / "dest/src: ", 0), 0u) << e->message();
}

// Members are built in declaration order, so server and tmp exist before web and tmpdir read them;
// dest lies in build, apart from tmp, so listing(tmp) sees only the download's own files.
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

  // The empty braces give a stop token that is never stopped.
  Status e = fetch({}, "owner/port", "stable", dest);

  ASSERT_FALSE(e) << e->message();
  // Exactly one request, to <repo>/archive/<ref>.zip on the web host.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/owner/port/archive/stable.zip"});
  EXPECT_EQ(readFile(dest + "/old.txt"), "stays");
  EXPECT_EQ(readFile(dest + "/src/a.c"), "new");
  EXPECT_EQ(modeOf(dest + "/run.sh"), 0755);
  EXPECT_TRUE(listing(tmp.path()).empty());
}

// Two hops, a 302 then a 307; the final archive must be fetched exactly once.
TEST_F(Fetch, FollowsRedirects) {
  server.redirect("/owner/port/archive/v1.2.zip", "/codeload/owner/port/zip/v1.2", 302);
  server.redirect("/codeload/owner/port/zip/v1.2", "/final.zip", 307);
  server.file("/final.zip", archive);

  Status e = fetch({}, "owner/port", "v1.2", dest);

  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(readFile(dest + "/src/a.c"), "new");
  EXPECT_EQ(server.hits("/final.zip"), 1);
}

// The unregistered ref "main" yields 404; each failure names the status line, leaves no temporary
// file and leaves dest as it was.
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
  // Chunked encoding states each chunk's length in hex; the zero-length chunk ends the body and
  // the trailer line follows it.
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
  // A 200 answer with an HTML body must fail in the unpacking, not be written into dest.
  server.file("/owner/port/archive/main.zip", "<html>sign in</html>", "text/html");
  Status e = fetch({}, "owner/port", "main", dest);
  ASSERT_TRUE(e);
  EXPECT_NE(e->message().find("Not a zip archive"), std::string::npos) << e->message();
  EXPECT_TRUE(listing(tmp.path()).empty());
}

// A .git folder in dest means local work: fetch succeeds without any request and touches nothing.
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

// Names with ".." segments or an empty ref are refused before any request, and the error still
// starts with "downloading <repo>: ".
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
  // Space, "?" and "#" are percent-encoded while "/" is kept.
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
    // Polls for at most 3000 × 10 ms = 30 s, until the temporary file holds the 4096 body bytes or
    // the server has seen the request.
    for (int i = 0; i < 3000; i++) {
      bool ready = c.midBody ? bodyArrived(tmp.path(), 4096) : server.hits("/owner/port/archive/" + c.ref + ".zip") > 0;
      if (ready) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.midBody) {
      auto names = listing(tmp.path());
      ASSERT_EQ(names.size(), 1u);
      // "kestrune-" is 9 characters and ".zip" 4, so a length above 13 means some name lies
      // between them.
      EXPECT_TRUE(names[0].rfind("kestrune-", 0) == 0 && names[0].size() > 13 &&
                  names[0].substr(names[0].size() - 4) == ".zip")
          << names[0];
      EXPECT_EQ(modeOf(tmp / names[0]), 0600);
    }
    stop.request_stop();
    // Only a guard against hanging forever; no speed is asserted.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Stopping the server ends the delayed answer, so the std::async future's destructor, which
      // waits for the task, can return after FAIL.
      server.stop();
      FAIL() << "the download did not end when cancelled";
    }
    Status e = done.get();
    ASSERT_TRUE(e);
    // After a cancel the error is of kind kCancelled, no temporary file remains and dest was never
    // created.
    EXPECT_TRUE(e->is(kCancelled));
    EXPECT_NE(e->message().find("cancelled"), std::string::npos) << e->message();
    if (c.midBody) {
      EXPECT_EQ(e->message(), "downloading owner/port: cancelled");
    }
    EXPECT_TRUE(listing(tmp.path()).empty());
    EXPECT_FALSE(present(dest));
  }
}

// Letters, digits, "-._~" and "/" are kept; any other byte becomes %XX in upper-case hex, so UTF-8
// é (C3 A9) gives %C3%A9; empty, "." or ".." segments, leading or trailing slashes and an empty
// name are refused.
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

// Any HTTP status is a successful call; status, statusLine and body describe the answer, and
// readError marks a body cut short.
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

// A built-in path that exists wins; an empty one stays empty; otherwise the first candidate that
// is a regular file is used, and with none the built-in path is returned as given.
TEST(CaFile, TheBuiltInOneElseTheFirstThatExists) {
  TempDir d;
  writeFile(d / "debian.crt", "x");
  writeFile(d / "fedora.crt", "x");
  writeFile(d / "suse.pem", "x");
  struct Case {
    const char* name;
    std::string builtIn;
    std::vector<std::string> candidates;
    std::string want;
  };
  const Case cases[] = {
      {"built-in present", d / "debian.crt", {d / "fedora.crt"}, d / "debian.crt"},
      {"none built in (the system's TLS)", "", {d / "fedora.crt"}, ""},
      {"built-in missing", d / "gone.crt", {d / "nope.pem", d / "fedora.crt", d / "suse.pem"}, d / "fedora.crt"},
      {"a folder is no file", d / "gone.crt", {d.path(), d / "suse.pem"}, d / "suse.pem"},
      {"nothing anywhere", d / "gone.crt", {d / "nope.pem"}, d / "gone.crt"},
  };
  for (const Case& c : cases) EXPECT_EQ(caFile(c.builtIn, c.candidates), c.want) << c.name;
}
