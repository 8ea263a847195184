// Downloads from the web host as the build makes them: against a real server
// on 127.0.0.1 that answers well, badly or not at all, down to the fail
// screen of the real launcher; and the archives a launcher leaves behind.
#include "github.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <stop_token>
#include <thread>

#include "build_run.h"
#include "child.h"
#include "draw.h"
#include "embedded.h"
#include "file.h"
#include "hostile.h"
#include "http.h"
#include "lock.h"
#include "manifest.h"
#include "runprobe.h"
#include "testserver.h"
#include "testutil.h"
#include "tree_index.h"
#include "xwindow.h"

// Xlib spells its own Status as a macro; the one below is ours.
#undef Status

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using then = HostileServer::then;

namespace {

// Gives only the entry names one level deep. Tests use it to assert that the temporary folder
// holds no download file.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// True once a file in dir holds at least n bytes.
bool bodyArrived(const std::string& dir, uintmax_t n) {
  // The error_code overloads keep this polling helper from throwing while a download creates or
  // removes its file.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.file_size(ec) >= n) return true;
  return false;
}

// Gives a Unix time in seconds, d from now, as decimal text. This is the form an X-RateLimit-Reset
// header carries.
std::string epochIn(std::chrono::seconds d) {
  return std::to_string(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + d));
}

}  // namespace

// Fixture shared by the fetch tests. The web and API hosts both point at one local TestServer, and
// TMPDIR points at tmp so each test can check that the download's temporary file is gone. dest is
// the tree under a separate build folder. Members are built in declaration order, so server exists
// before its url() is read.
class Fetch : public ::testing::Test {
protected:
  TestServer server;
  TempDir tmp;    // the system's temporary folder for the call
  TempDir build;  // where dest lies
  EnvVar web{"KESTRUNE_GITHUB_WEB", server.url()};
  EnvVar api{"KESTRUNE_GITHUB_API", server.url()};
  EnvVar tmpdir{"TMPDIR", tmp.path()};
  std::string dest = build / "port";
  // The archive's top folder "port-stable/" is not kept: its files land directly in dest, as
  // dest/src/a.c and dest/run.sh.
  const std::string archive = makeZip({dirItem("port-stable/"), fileItem("port-stable/src/a.c", "new"),
                                       fileItem("port-stable/run.sh", "#!/bin/sh\n", 0755)});
};

TEST_F(Fetch, UnpacksOverAnExistingTree) {
  // old.txt is absent from the archive and must survive. src/a.c is in the archive and must be
  // overwritten with "new".
  writeFile(dest + "/old.txt", "stays");
  writeFile(dest + "/src/a.c", "old");
  server.file("/owner/port/archive/stable.zip", archive);

  // An empty stop token, so this call is never cancelled.
  Status e = fetch({}, "owner/port", "stable", dest);

  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/owner/port/archive/stable.zip"});
  EXPECT_EQ(readFile(dest + "/old.txt"), "stays");
  EXPECT_EQ(readFile(dest + "/src/a.c"), "new");
  // The 0755 mode stored in the zip entry is carried onto the unpacked file.
  EXPECT_EQ(modeOf(dest + "/run.sh"), 0755);
  // On success the temporary download file has been removed.
  EXPECT_TRUE(listing(tmp.path()).empty());
}

TEST_F(Fetch, FollowsRedirects) {
  // Two hops, a 302 and then a 307, before the archive itself. hits checks that the final address
  // is fetched once.
  server.redirect("/owner/port/archive/v1.2.zip", "/codeload/owner/port/zip/v1.2", 302);
  server.redirect("/codeload/owner/port/zip/v1.2", "/final.zip", 307);
  server.file("/final.zip", archive);

  Status e = fetch({}, "owner/port", "v1.2", dest);

  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(readFile(dest + "/src/a.c"), "new");
  EXPECT_EQ(server.hits("/final.zip"), 1);
}

TEST_F(Fetch, ChunkedBodyWithTrailers) {
  // Trailers reach libcurl's header callback after the body; they must not
  // count as a second answer.
  char size[32];
  // A chunked body gives each chunk's length in hex, so the whole archive goes as one chunk of
  // that size.
  std::snprintf(size, sizeof size, "%zx", archive.size());
  // One chunk, the zero-length last chunk, then a trailer field X-Sum, after which the server
  // hangs up.
  HostileServer raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\nConnection: close\r\n\r\n" +
                        std::string(size) + "\r\n" + archive + "\r\n0\r\nX-Sum: 1\r\n\r\n",
                    HostileServer::then::hangUp);
  EnvVar rawWeb("KESTRUNE_GITHUB_WEB", raw.url());

  Status e = fetch({}, "owner/port", "main", dest);

  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(readFile(dest + "/src/a.c"), "new");
  EXPECT_TRUE(listing(tmp.path()).empty());
}

TEST_F(Fetch, TellsHowFarItHasCome) {
  // Random bytes do not compress: the archive is about as large as its files.
  std::mt19937 rng(7);
  // README lies outside the top folder. The test expects it to be neither unpacked nor counted.
  std::vector<zipItem> items{dirItem("port-slow/"), fileItem("README", "at the root, not unpacked")};
  for (int i = 0; i < 40; i++) {
    std::string data(4096, 0);
    for (char& c : data) c = static_cast<char>(rng());
    items.push_back(fileItem("port-slow/src/f" + std::to_string(i), data));
  }
  items.push_back(linkItem("port-slow/link", "src/f0"));
  const std::string zip = makeZip(items);
  // The zip's exact length is the last byte count expected, and the announced total when
  // Content-Length is sent.
  const uint64_t size = zip.size();

  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with its length" : "chunked, without");
    fs::remove_all(dest);
    // The body goes out in 16 KiB pieces (16 << 10 = 16384 bytes) 20 ms apart. announced chooses
    // between a Content-Length header and chunked encoding.
    server.throttled("/owner/port/archive/slow.zip", zip, 16 << 10, 20ms, announced);
    std::vector<std::pair<uint64_t, int64_t>> bytes;
    std::vector<std::pair<uint64_t, uint64_t>> files;
    fetchWatch w{[&](uint64_t done, int64_t total) { bytes.emplace_back(done, total); },
                 [&](uint64_t done, uint64_t total) { files.emplace_back(done, total); }};

    Status e = fetch({}, "owner/port", "slow", dest, w);

    ASSERT_FALSE(e) << e->message();
    ASSERT_FALSE(bytes.empty());
    for (size_t i = 0; i < bytes.size(); i++) {
      // Without a Content-Length the total is reported as -1 throughout.
      EXPECT_EQ(bytes[i].second, announced ? static_cast<int64_t>(size) : -1);
      if (i > 0) {
        EXPECT_GE(bytes[i].first, bytes[i - 1].first);
      }
    }
    // The first report comes before any byte, and the last equals the whole size.
    EXPECT_EQ(bytes.front().first, 0u);
    EXPECT_EQ(bytes.back().first, size);
    // The pieces were seen arriving, not only the whole.
    EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [&](auto b) { return b.first > 0 && b.first < size; }));

    // Every file under the top folder once, counted up from none; the folder,
    // the link and the file at the root are not files it writes.
    ASSERT_EQ(files.size(), 41u);
    // Forty files give 41 reports, from (0, 40) up to (40, 40). The folder entry, the link and
    // README are left out of both counts.
    for (uint64_t i = 0; i < files.size(); i++) EXPECT_EQ(files[i], std::make_pair(i, uint64_t{40}));
    EXPECT_EQ(readFile(dest + "/src/f39").size(), 4096u);
  }
}

TEST_F(Fetch, ReportsOnWhileNothingArrives) {
  // A listener hears of a stall, so that its rate can fall to nothing.
  HostileServer stalls("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nPK", then::hold);
  EnvVar stallWeb("KESTRUNE_GITHUB_WEB", stalls.url());
  std::atomic<int> still{0};
  std::atomic<int64_t> announced{0};
  fetchWatch w{[&](uint64_t done, int64_t total) {
                 announced = total;
                 // done stays at 2 during the stall. Three reports at 2 show that progress keeps
                 // being reported while no bytes come in.
                 if (done == 2) still++;
               },
               {}};
  std::stop_source stop;
  // The fetch runs on its own thread so the test can watch it and then cancel it through the stop
  // source.
  auto done = std::async(std::launch::async, [&] { return fetch(stop.get_token(), "owner/port", "main", dest, w); });
  EXPECT_TRUE(eventually([&] { return still >= 3; }, 60s));
  EXPECT_EQ(announced, 5000);
  stop.request_stop();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  // A cancelled stall ends with a status for which is(kCancelled) holds.
  EXPECT_TRUE(done.get()->is(kCancelled));
}

TEST_F(Fetch, BodyThatIsNotAnArchive) {
  // The content type gives nothing away, so the body itself must be what marks it as not a zip.
  server.file("/owner/port/archive/main.zip", "<html>sign in</html>", "application/octet-stream");
  Status e = fetch({}, "owner/port", "main", dest);
  ASSERT_TRUE(e);
  EXPECT_NE(e->message().find("Not a zip archive"), std::string::npos) << e->message();
  EXPECT_EQ(e->hint(), "The download is not a zip archive. GitHub may be having trouble; try again later.");
  EXPECT_TRUE(listing(tmp.path()).empty());
}

// A .git folder in dest is taken as a local checkout. fetch returns success with no request, and
// local edits stay.
TEST_F(Fetch, GitFolderMeansNoRequest) {
  fs::create_directories(dest + "/.git");
  writeFile(dest + "/a.c", "local work");
  server.file("/owner/port/archive/main.zip", archive);

  EXPECT_FALSE(fetch({}, "owner/port", "main", dest));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(readFile(dest + "/a.c"), "local work");

  // A .git that is a file (a worktree's pointer) does not count.
  TempDir other;
  // A .git that is a plain file leads to a normal download into that tree.
  writeFile(other / ".git", "gitdir: elsewhere");
  EXPECT_FALSE(fetch({}, "owner/port", "main", other.path()));
  // One hit in all: the earlier .git folder case made none.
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
  // The space, "?" and "#" become %20, %3F and %23, while the slash inside the ref is kept as a
  // path separator.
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
      // For midBody the wait lasts until the temporary file holds all 4096 bytes. Otherwise it
      // lasts until the server has seen the request.
      bool ready = c.midBody ? bodyArrived(tmp.path(), 4096) : server.hits("/owner/port/archive/" + c.ref + ".zip") > 0;
      if (ready) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.midBody) {
      auto names = listing(tmp.path());
      ASSERT_EQ(names.size(), 1u);
      // "kestrune-" is 9 characters and ".zip" is 4, so a length above 13 means at least one
      // character lies between them.
      EXPECT_TRUE(names[0].rfind("kestrune-", 0) == 0 && names[0].size() > 13 &&
                  names[0].substr(names[0].size() - 4) == ".zip")
          << names[0];
      // The partial download is readable and writable by its owner alone.
      EXPECT_EQ(modeOf(tmp / names[0]), 0600);
    }
    stop.request_stop();
    // Only a guard against hanging forever; no speed is asserted.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Stopping the server releases a fetch still blocked on it, so done.get() below can return.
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
    // A cancelled first download leaves no dest tree behind.
    EXPECT_FALSE(present(dest));
  }
}

TEST(UrlPath, Escaping) {
  struct Case {
    // Unreserved characters pass through, and every other byte is percent-encoded with uppercase
    // hex. This includes each UTF-8 byte, as "é" becomes %C3%A9. Empty input, "." or ".." parts,
    // and leading, trailing or doubled slashes are refused.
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

TEST(ReleaseAddresses, HostsAndEscapedParts) {
  // The API base ends in a slash, yet the expected list address has a single "/" before "repos".
  EnvVar api("KESTRUNE_GITHUB_API", "http://127.0.0.1:1/api/");
  EnvVar raw("KESTRUNE_GITHUB_RAW", "http://127.0.0.1:2");
  struct Case {
    std::string repo, tag;
    std::string list, manifest;  // empty: refused
  };
  // A tag with "../" refuses only the manifest address, while a bad repo refuses both. Each list
  // address asks for five releases a page.
  std::vector<Case> cases = {
      {"owner/port", "v1.0", "http://127.0.0.1:1/api/repos/owner/port/releases?per_page=5",
       "http://127.0.0.1:2/owner/port/v1.0/launcher/launcher.json"},
      {"owner/port", "rc 1/b?", "http://127.0.0.1:1/api/repos/owner/port/releases?per_page=5",
       "http://127.0.0.1:2/owner/port/rc%201/b%3F/launcher/launcher.json"},
      {"owner/port", "../../etc", "http://127.0.0.1:1/api/repos/owner/port/releases?per_page=5", ""},
      {"../owner", "v1", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repo + " " + c.tag);
    auto list = releasesURL(c.repo);
    auto manifest = launcherURL(c.repo, c.tag);
    EXPECT_EQ(list.ok() ? *list : "", c.list);
    EXPECT_EQ(manifest.ok() ? *manifest : "", c.manifest);
  }
}

TEST_F(Fetch, EveryBadAnswerEndsWithItsReason) {
  // Two-second connect and stall limits let the hanging cases end within the test's waits.
  EnvVar connect("KESTRUNE_HTTP_CONNECT_SECONDS", "2");
  EnvVar stall("KESTRUNE_HTTP_STALL_SECONDS", "2");
  // After every failure, keep.txt must be the only thing in dest, so a failed download leaves the
  // tree untouched.
  writeFile(dest + "/keep.txt", "mine");
  const std::string zip = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n";
  HostileServer silent("", then::hold);
  HostileServer inHeader(zip + "Content-Le", then::hold);
  HostileServer afterHeader(zip + "Content-Length: 5000\r\n\r\n", then::hold);
  HostileServer inBody(zip + "Content-Length: 5000\r\n\r\nPK\x03\x04", then::hold);
  HostileServer oneByteASecond(zip + "Content-Length: 100000\r\n\r\n", then::trickle, 1s);
  HostileServer handshake("", then::hold, 1s, "x", false);
  // Announces no length, closes on end, and keeps sending 64 KiB (64 << 10 = 65536 bytes) of 'z'.
  // Only the size cap set in that case can stop it.
  HostileServer endless(zip + "Connection: close\r\n\r\n", then::endless, 0ms, std::string(64 << 10, 'z'));
  // The announced length is 10^18 bytes, far more than any temporary folder holds.
  HostileServer huge(zip + "Content-Length: 1000000000000000000\r\n\r\n", then::hold);
  std::string closed;
  {
    // The server is destroyed at the end of this scope, so its address is left with nothing
    // listening and a connection is refused.
    TestServer gone;
    closed = gone.url();
  }
  server.route("/owner/port/archive/limited.zip", [](const httplib::Request&, httplib::Response& r) {
    r.status = 403;
    r.set_header("X-RateLimit-Remaining", "0");
    // The reset is 570 seconds, or 9.5 minutes, away. The expected hint gives this as "in 10
    // minutes".
    r.set_header("X-RateLimit-Reset", epochIn(570s));
    r.set_content(R"({"message":"API rate limit exceeded"})", "application/json");
  });
  server.route("/owner/port/archive/busy.zip", [](const httplib::Request&, httplib::Response& r) {
    r.status = 429;
    // Retry-After of 120 seconds appears in the expected hint as "in 2 minutes".
    r.set_header("Retry-After", "120");
    r.set_content("slow down", "text/plain");
  });
  server.status("/owner/port/archive/broken.zip", 500);
  server.file("/owner/port/archive/page.zip", "<html>sign in</html>", "text/html; charset=utf-8");
  // A redirect to itself, so the chain never reaches an answer.
  server.redirect("/owner/port/archive/loop.zip", "/owner/port/archive/loop.zip");

  const std::string limited = "GitHub is turning away requests from this computer for a while. Try again ";
  const std::string stalled = "Operation too slow";
  struct Case {
    const char* what;
    std::string host, ref;
    std::optional<std::string> cap;  // KESTRUNE_HTTP_ARCHIVE_BYTES
    std::string start, pattern;      // the message starts so and matches pattern
    std::string hint;
  };
  // The prefix of errors raised at the request itself, before an answer is taken, such as a
  // refused connection or a redirect loop.
  auto get = [](const std::string& host, const std::string& ref) {
    return "GET " + host + "/owner/port/archive/" + ref + ".zip: ";
  };
  const std::string u = server.url();
  const std::string tls = handshake.url("https");
  // 10^18 bytes divided by 2^50 (one PiB) is about 888.18, printed as 888.2 PiB.
  const std::string tooBig = "downloading owner/port: the archive (888.2 PiB) does not fit in the ";
  std::vector<Case> cases = {
      {"accepts and never answers", silent.url(), "main", {}, get(silent.url(), "main"), stalled, ""},
      {"stalls inside a header", inHeader.url(), "main", {}, get(inHeader.url(), "main"), stalled, ""},
      {"stalls after the header", afterHeader.url(), "main", {}, "downloading owner/port: ", stalled, ""},
      {"stalls inside the body", inBody.url(), "main", {}, "downloading owner/port: ", stalled, ""},
      {"one byte a second", oneByteASecond.url(), "main", {}, "downloading owner/port: ", stalled, ""},
      {"a TLS handshake that never completes", tls, "main", {}, get(tls, "main"), "(?i)time.?out|timed out", ""},
      {"refused", closed, "main", {}, get(closed, "main"), "(?i)connect", ""},
      {"an endless body", endless.url(), "main", "1048576", "downloading owner/port: the archive is larger than 1 MiB",
       "", "The download of owner/port at main is larger than the 1 MiB allowed."},
      {"more than the disk holds",
       huge.url(),
       "main",
       {},
       tooBig,
       " free in " + RE2::QuoteMeta(tmp.path()) + "$",
       "The download of owner/port at main (888.2 PiB) does not fit in the temporary folder (" + tmp.path() +
           "). Make room there and try again."},
      {"404",
       u,
       "missing",
       {},
       "downloading owner/port: 404 Not Found",
       "",
       "The source owner/port at missing is not on GitHub: the repository or that version cannot be found."},
      {"403 rate limit", u, "limited", {}, "downloading owner/port: 403 Forbidden", "", limited + "in 10 minutes."},
      {"429 rate limit", u, "busy", {}, "downloading owner/port: 429 Too Many Requests", "", limited + "in 2 minutes."},
      {"500",
       u,
       "broken",
       {},
       "downloading owner/port: 500 Internal Server Error",
       "",
       "GitHub could not give owner/port at broken just now (500 Internal Server Error). Try again later."},
      {"a web page with 200",
       u,
       "page",
       {},
       "downloading owner/port: a web page instead of an archive",
       "",
       "GitHub sent a web page instead of the download of owner/port at page: a sign-in page of this network may be "
       "in the way."},
      {"a redirect loop",
       u,
       "loop",
       {},
       get(u, "loop"),
       "(?i)redirect",
       "GitHub's answer led from one address to another without end."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvVar web("KESTRUNE_GITHUB_WEB", c.host);
    // A case without a cap leaves KESTRUNE_HTTP_ARCHIVE_BYTES unset.
    EnvVar cap("KESTRUNE_HTTP_ARCHIVE_BYTES", c.cap);
    auto done = std::async(std::launch::async, [&] { return fetch({}, "owner/port", c.ref, dest); });
    if (done.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the download never ended";
      // Stopping every hostile server releases a fetch that is still stuck, so done.get() can
      // return.
      for (HostileServer* s : {&silent, &inHeader, &afterHeader, &inBody, &oneByteASecond, &handshake, &endless, &huge})
        s->stop();
    }
    Status e = done.get();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->message().starts_with(c.start)) << e->message();
    EXPECT_TRUE(RE2::PartialMatch(e->message(), c.pattern)) << e->message();
    EXPECT_EQ(e->hint(), c.hint);
    // Every failure also removes its temporary download file.
    EXPECT_TRUE(listing(tmp.path()).empty());
    EXPECT_EQ(listing(dest), std::vector<std::string>{"keep.txt"});
  }
}

// Only what a download can be shown to have made goes: a name of the marked
// form fetch gives (its digits end in a check of the first twelve), this
// user's, empty or beginning as a ZIP archive, and held by no launcher. The
// player's own look-alikes beside them stay, whatever their digits.
TEST(Leftovers, OnlyArchivesNoLauncherHoldsGo) {
  TempDir tmp;
  EnvVar tmpdir("TMPDIR", tmp.path());
  // Builds the name fetch gives its download: "kestrune-", the 20 marked digits, then ".zip".
  auto ours = [](uint64_t r) { return "kestrune-" + markedDigits(r) + ".zip"; };
  // Left by closed or killed launchers: mid-body, and before the first byte.
  writeFile(tmp / ours(123), std::string("PK\x03\x04", 4) + "partial");
  // An empty file of the marked form is swept too, as one left before the first byte arrived.
  writeFile(tmp / ours(4294967295), "");
  writeFile(tmp / ours(999999999999), "PK\x05\x06");
  // The player's: what the sweep used to take, and names that come close.
  std::string marked = markedDigits(42);
  // The first 19 digits are right, and the last one is swapped for another, so the check fails.
  std::string badCheck = marked.substr(0, 19) + (marked.back() == '0' ? "1" : "0");
  std::vector<std::string> players = {"kestrune-1.zip",
                                      "kestrune-0042.zip",
                                      "kestrune-4294967295.zip",
                                      "kestrune-" + std::string(20, '7') + ".zip",
                                      "kestrune-" + std::string(30, '1') + ".zip",
                                      "kestrune-" + badCheck + ".zip",
                                      "kestrune-" + marked.substr(0, 12) + ".zip",
                                      "kestrune-" + marked + "0.zip",
                                      "kestrune-" + marked + ".ZIP",
                                      "kestrune-launcher.zip",
                                      "kestrune-12a.zip",
                                      "kestrune-.zip",
                                      "other-1.zip",
                                      "target"};
  // Every look-alike gets ZIP-like content, so only its name can keep it from the sweep.
  for (const std::string& name : players) writeFile(tmp / name, std::string("PK\x03\x04", 4) + "the player's");
  // Our form of name, but content no download writes: not ours to judge.
  players.push_back(ours(7));
  writeFile(tmp / ours(7), "my notes");
  std::vector<std::string> kept = players;
  // A folder and a symbolic link with marked names are both kept, since neither is a regular file.
  fs::create_directories(tmp / ours(77));
  kept.push_back(ours(77));
  fs::create_symlink(tmp / "target", tmp / ours(88));
  kept.push_back(ours(88));
  // Only as root can the test hand a file to another user. A marked file owned by someone else
  // must stay.
  if (::geteuid() == 0) {
    writeFile(tmp / ours(99), "PK");
    ASSERT_EQ(::chown((tmp / ours(99)).c_str(), 65534, 65534), 0);
    kept.push_back(ours(99));
  }
  // A live process holds this one, as a downloading launcher does.
  std::string held = tmp / ours(555);
  writeFile(held, "PK");
  kept.push_back(ours(555));
  // The shell opens the file on descriptor 9, takes an exclusive flock on it, then sleeps 600
  // seconds holding the lock.
  pid_t holder = spawn({"/bin/sh", "-c", "exec 9>>\"$0\" && flock -x 9 && exec sleep 600", held}, environment({}));
  ASSERT_GT(holder, 0);
  // The sweep is only run once a lock attempt reports the file busy, so it cannot race the holder.
  ASSERT_TRUE(eventually(
      [&] {
        auto l = fileLock::tryLock(held, false);
        return !l && l.error().is(kBusy);
      },
      60s));

  // Three are swept: ours(123), ours(4294967295) and ours(999999999999), which all have ZIP or
  // empty content, are regular files and are not held.
  EXPECT_EQ(sweepLeftovers(), 3);
  auto names = listing(tmp.path());
  std::sort(names.begin(), names.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
  for (const std::string& name : players) {
    // ours(7) is left out of the content check because its text is "my notes".
    if (name != ours(7)) {
      EXPECT_EQ(readFile(tmp / name), std::string("PK\x03\x04", 4) + "the player's") << name;
    }
  }

  // Once its holder has gone it is a leftover too.
  ::kill(holder, SIGKILL);
  waitFor(holder, 60s);
  // With the holder killed, only the once-held file is left to sweep, which gives a count of 1.
  EXPECT_EQ(sweepLeftovers(), 1);
  EXPECT_FALSE(present(held));
}

// The marked digits: twelve random ones, then eight that check them.
TEST(Leftovers, MarkedDigits) {
  // The edge values 0 and UINT64_MAX are included, along with small and twelve-digit inputs.
  for (uint64_t r : {uint64_t{0}, uint64_t{1}, uint64_t{123456789012}, UINT64_MAX}) {
    std::string d = markedDigits(r);
    ASSERT_EQ(d.size(), 20u);
    EXPECT_TRUE(isMarkedDigits(d)) << d;
    // Any one digit changed breaks the check.
    for (size_t i = 0; i < d.size(); i++) {
      std::string other = d;
      // Each digit is bumped by one, with 9 wrapping to 0, so every position is changed exactly
      // once.
      other[i] = other[i] == '9' ? '0' : static_cast<char>(other[i] + 1);
      EXPECT_FALSE(isMarkedDigits(other)) << other;
    }
  }
  // The first twelve digits are the input zero-padded: 7 becomes 000000000007.
  EXPECT_EQ(markedDigits(7).substr(0, 12), "000000000007");
  EXPECT_FALSE(isMarkedDigits(""));
  EXPECT_FALSE(isMarkedDigits(markedDigits(7) + "0"));
  // Twenty characters, but one is not a digit.
  EXPECT_FALSE(isMarkedDigits("0000000000070000000a"));
}

TEST_F(Fetch, ADownloadInProgressSurvivesASweep) {
  server.slow("/owner/port/archive/slow.zip", std::string(4096, 'P'), 20ms);
  std::stop_source stop;
  auto done = std::async(std::launch::async, [&] { return fetch(stop.get_token(), "owner/port", "slow", dest); });
  ASSERT_TRUE(eventually([&] { return bodyArrived(tmp.path(), 4096); }, 60s));
  auto before = listing(tmp.path());
  // The download's name carries the mark that a sweep goes by.
  ASSERT_EQ(before.size(), 1u);
  // The digits start after the 9-character "kestrune-", so substr(9, 20) takes exactly them.
  EXPECT_TRUE(RE2::FullMatch(before[0], R"(kestrune-\d{20}\.zip)")) << before[0];
  EXPECT_TRUE(isMarkedDigits(before[0].substr(9, 20))) << before[0];
  // The file of a download still running is not swept, and the listing is unchanged.
  EXPECT_EQ(sweepLeftovers(), 0);
  EXPECT_EQ(listing(tmp.path()), before);
  stop.request_stop();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(done.get()->is(kCancelled));
  // Cancelling afterwards still removes its temporary file.
  EXPECT_TRUE(listing(tmp.path()).empty());
}

// Drives a whole build through BuildRun, with a single source that fails to download. The test
// checks the reason shown to the player and the full error kept in the output.
TEST(DownloadReason, TheHintOrTheConnection) {
  TempDir root;
  TestServer server;
  EnvVar stall("KESTRUNE_HTTP_STALL_SECONDS", "2");
  HostileServer stalls("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nPK", then::hold);
  server.redirect("/owner/port/archive/loop.zip", "/owner/port/archive/loop.zip");
  std::string closed;
  {
    TestServer gone;
    closed = gone.url();
  }
  // Connection-level failures all share this one reason, while HTTP answers and redirect loops get
  // their own hints.
  const std::string network = "Could not download owner/port. Check the internet connection and try again.";
  struct Case {
    const char* what;
    std::string host, ref, reason;
    std::string line;  // the output's error line matches it
  };
  std::vector<Case> cases = {
      {"refused", closed, "main", network, "^GET .*: Failed to connect"},
      {"stalled", stalls.url(), "main", network, "^downloading owner/port: Operation too slow"},
      {"404", server.url(), "gone",
       "The source owner/port at gone is not on GitHub: the repository or that version cannot be found.",
       "^downloading owner/port: 404 Not Found$"},
      // The hint lies in the cause the request error wraps.
      {"a redirect loop", server.url(), "loop", "GitHub's answer led from one address to another without end.",
       "^GET .*/loop.zip: Maximum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvVar web("KESTRUNE_GITHUB_WEB", c.host);
    Tasks tasks;
    BuildRun run(tasks, nullptr);
    job j;
    j.root = root.path();
    j.dir = root.path();
    j.argv = {"/bin/true"};
    // The source's fields are the repo, the ref and the folder name under root.
    j.srcs = {{"owner/port", c.ref, "port"}};
    auto done = std::async(std::launch::async, [&] { return run.runBuild(j, nullptr); });
    if (done.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the download never ended";
      stalls.stop();
    }
    // -1 is the build's result when the download fails.
    EXPECT_EQ(done.get(), -1);
    EXPECT_EQ(buildRunProbe::fields(run).reason, c.reason);
    // The output keeps the whole error.
    ASSERT_GE(buildRunProbe::fields(run).lines.size(), 2u);
    // lines[1] holds the whole error text, while the reason holds only the hint.
    EXPECT_TRUE(RE2::PartialMatch(buildRunProbe::fields(run).lines[1], c.line)) << buildRunProbe::fields(run).lines[1];
  }
}

TEST(StalledDownload, ReachesTheFailScreen) {
  TempDir tmp;
  std::string home = tmp / "home";
  // A game file under a Steam library in the test's own home, so the launcher has a game to build
  // for.
  writeFile(home + "/.local/share/Steam/steamapps/common/Skyreach Tactics/data/skyreach.pak", "sample");
  fs::create_directories(tmp / "t");
  HostileServer web("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 100000\r\n\r\nPK", then::hold);
  xserver x(tmp / "xvfb.log");
  ASSERT_FALSE(x.display.empty()) << readFile(tmp / "xvfb.log");
  Display* d = XOpenDisplay(x.display.c_str());
  ASSERT_NE(d, nullptr);
  auto env = environment({{"DISPLAY", x.display},
                          {"HOME", home},
                          {"XDG_CONFIG_HOME", home + "/.config"},
                          {"XDG_DATA_HOME", home + "/.local/share"},
                          {"KESTRUNE_GITHUB_WEB", web.url()},
                          {"KESTRUNE_GITHUB_API", web.url()},
                          {"KESTRUNE_GITHUB_RAW", web.url()},
                          {"KESTRUNE_HTTP_STALL_SECONDS", "2"},
                          {"KESTRUNE_SCALE", "1"},
                          {"SDL_VIDEODRIVER", std::nullopt},
                          {"TMPDIR", tmp / "t"},
                          {"PATH", "/usr/bin:/bin"}});
  pid_t launcher = spawn({KESTRUNE_LAUNCHER_BIN}, env, tmp / "out.log", tmp / "err.log");
  ASSERT_GT(launcher, 0);
  std::string xenv = "DISPLAY=" + x.display + " ";
  // xdotool waits up to 60 seconds for a visible window with that name and prints its id.
  std::string id = run(xenv + "timeout 60 xdotool search --sync --onlyvisible --name 'kestrune installer' | head -1");
  ASSERT_FALSE(id.empty()) << readFile(tmp / "err.log");
  Window win = std::stoul(id);
  auto pixel = [&](int px, int py) {
    // Grabs a 900 by 580 window, row by row, so pixel (px, py) is at py * 900 + px. An empty grab
    // reads as 0.
    auto all = grab(d, win, 900, 580);
    return all.empty() ? 0 : all[static_cast<size_t>(py) * 900 + px];
  };
  // The background colour at (450, 40) shows that the start screen has been drawn.
  ASSERT_TRUE(eventually([&] { return pixel(450, 40) == hex(rgb(0x0B0E14)); }, 60s));
  // "Build my kestrune" on the start screen.
  run(xenv + "xdotool mousemove --window " + id + " 749 505 click 1");

  std::string launcherLog = home + "/.config/kestrune-launcher/launcher.log";
  // The log line that records the setup ending with -1 carries the connection reason.
  ASSERT_TRUE(eventually([&] { return readFile(launcherLog).find(" setup exit -1: ") != std::string::npos; }, 120s))
      << readFile(launcherLog);
  EXPECT_NE(readFile(launcherLog)
                .find(" setup exit -1: Could not download corvalent/skyreach-kestrune. Check the "
                      "internet connection and try again. (its output: "),
            std::string::npos)
      << readFile(launcherLog);
  // The fail screen: "Open the log" is enabled.
  EXPECT_TRUE(eventually([&] { return pixel(214, 538) == hex(edge); }, 60s));
  std::string buildLog;
  // The build log folder is read for its last-listed file, which should hold the stall error.
  for (const auto& e : fs::directory_iterator(home + "/kestrune/logs")) buildLog = readFile(e.path().string());
  EXPECT_THAT(buildLog, ::testing::HasSubstr("downloading corvalent/skyreach-kestrune: Operation too slow"));
  // The stalled download left nothing in the launcher's temporary folder.
  EXPECT_TRUE(listing(tmp / "t").empty());

  askToClose(d, win);
  // A close request from the window ends the launcher with status 0.
  EXPECT_EQ(waitFor(launcher, 60s), std::optional<int>(0)) << readFile(tmp / "err.log");
  XCloseDisplay(d);
}

namespace {

// Two 40-character hex ids that differ only in the first character.
const std::string shaA = "a1b2c3d4e5f60718293a4b5c6d7e8f9011121314";
const std::string shaB = "b1b2c3d4e5f60718293a4b5c6d7e8f9011121314";

// The archive GitHub gives of a commit: under one top folder, with the
// commit's id as the comment of its end record (libzip writes that record
// last and without a comment).
std::string githubZip(const std::string& sha, const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<zipItem> items{dirItem("port-" + sha + "/")};
  for (const auto& [name, data] : files) items.push_back(fileItem("port-" + sha + "/" + name, data));
  std::string zip = makeZip(items);
  // A ZIP end record with no comment is 22 bytes and starts with this signature. It must sit that
  // far from the end.
  if (zip.compare(zip.size() - 22, 4, "PK\x05\x06") != 0) throw std::runtime_error("no end record where expected");
  // The record's last two bytes are the comment length, low byte first. Setting the low byte to 40
  // gives the length of the id appended next.
  zip[zip.size() - 2] = 40;
  return zip + sha;
}

// big.bin is 300,000 bytes, large enough that a rewrite would show in its inode or timestamp.
const std::vector<std::pair<std::string, std::string>> filesA = {{"README.md", "read me\n"},
                                                                 {"src/a.c", "int a;\n"},
                                                                 {"src/b.c", "int b;\n"},
                                                                 {"data/big.bin", std::string(300000, 'z')}};

// The API's answer of where a ref points: the bare id when asked for it,
// as GitHub answers Accept: application/vnd.github.sha.
void commitRoute(TestServer& server, const std::string& ref, const std::string* sha) {
  // Any request without the bare-id media type gets a 415, so only the form fetch is expected to
  // use is answered.
  server.route("/repos/owner/port/commits/" + ref, [sha](const httplib::Request& q, httplib::Response& r) {
    if (q.get_header_value("Accept") != "application/vnd.github.sha") {
      r.status = 415;
      return;
    }
    // *sha is read at each request, so the test can move the branch by changing the string it
    // points to.
    r.set_content(*sha, "application/vnd.github.sha");
  });
}

}  // namespace

TEST_F(Fetch, ARecordedCommitIsNotDownloadedAgain) {
  const std::string path = "/owner/port/archive/" + shaA + ".zip";
  server.file(path, githubZip(shaA, filesA));
  ASSERT_FALSE(fetch({}, "owner/port", shaA, dest));
  EXPECT_EQ(server.hits(path), 1);
  auto kept = loadIndex(dest);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->commit, shaA);
  // The index records all four files of the archive.
  EXPECT_EQ(kept->files.size(), filesA.size());
  // The index lies beside the tree, in the build root, not in it.
  EXPECT_EQ(dirOf(indexPath(dest)), build.path());

  std::string upper = shaA;
  // The same id in uppercase still matches the recorded commit, with no request made.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& ref : {shaA, upper}) {
    SCOPED_TRACE(ref);
    std::vector<std::pair<uint64_t, uint64_t>> checked;
    int64_t unchangedFiles = -1;
    fetchWatch w;
    // Any download report fails the test, since this fetch must make none.
    w.downloaded = [&](uint64_t, int64_t) { ADD_FAILURE() << "downloaded"; };
    w.checked = [&](uint64_t done, uint64_t total) { checked.emplace_back(done, total); };
    w.unchanged = [&](uint64_t files) { unchangedFiles = static_cast<int64_t>(files); };
    Status e = fetch({}, "owner/port", ref, dest, w);
    ASSERT_FALSE(e) << e->message();
    // No request at all: neither the archive nor the API.
    EXPECT_EQ(server.requests(), std::vector<std::string>{path});
    EXPECT_EQ(unchangedFiles, static_cast<int64_t>(filesA.size()));
    ASSERT_FALSE(checked.empty());
    // Checking reports run from (0, 4) up to (4, 4) for the four recorded files.
    EXPECT_EQ(checked.front(), std::make_pair(uint64_t{0}, uint64_t{filesA.size()}));
    EXPECT_EQ(checked.back(), std::make_pair(uint64_t{filesA.size()}, uint64_t{filesA.size()}));
  }
  EXPECT_TRUE(listing(tmp.path()).empty());

  // Another commit is downloaded, and recorded in its place.
  const std::string pathB = "/owner/port/archive/" + shaB + ".zip";
  server.file(pathB, githubZip(shaB, {{"README.md", "read me, B\n"}}));
  ASSERT_FALSE(fetch({}, "owner/port", shaB, dest));
  EXPECT_EQ(server.hits(pathB), 1);
  EXPECT_EQ(readFile(dest + "/README.md"), "read me, B\n");
  EXPECT_EQ(loadIndex(dest)->commit, shaB);
  // And going back to the first is a download again: its files changed.
  ASSERT_FALSE(fetch({}, "owner/port", shaA, dest));
  EXPECT_EQ(server.hits(path), 2);
  EXPECT_EQ(readFile(dest + "/README.md"), "read me\n");
}

TEST_F(Fetch, AChangedOrMissingFileIsRepaired) {
  const std::string path = "/owner/port/archive/" + shaA + ".zip";
  server.file(path, githubZip(shaA, filesA));
  ASSERT_FALSE(fetch({}, "owner/port", shaA, dest));
  // The inode and timestamp of big.bin taken now show later that unpacking left it unwritten.
  struct stat untouched {};
  ASSERT_EQ(::stat((dest + "/data/big.bin").c_str(), &untouched), 0);

  struct Case {
    const char* what;
    std::function<void()> change;
    bool counted;  // found only by reading content, so files were counted first
  };
  std::vector<Case> cases = {
      {"a changed file", [&] { writeFile(dest + "/src/a.c", "int A;\n"); }, true},
      {"a missing file", [&] { fs::remove(dest + "/src/b.c"); }, false},
      {"a missing folder", [&] { fs::remove_all(dest + "/src"); }, false},
      {"a link in a file's place",
       [&] {
         fs::remove(dest + "/README.md");
         fs::create_symlink(build / "elsewhere", dest + "/README.md");
       },
       false},
  };
  int hits = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // What the build made in the tree is none of the index's business.
    writeFile(dest + "/build/product.o", "object");
    bool toldUnchanged = false, counted = false;
    fetchWatch w;
    w.checked = [&](uint64_t, uint64_t) { counted = true; };
    w.unchanged = [&](uint64_t) { toldUnchanged = true; };
    ASSERT_FALSE(fetch({}, "owner/port", shaA, dest, w));
    EXPECT_FALSE(toldUnchanged);
    EXPECT_EQ(counted, c.counted);
    // Every case costs exactly one more download.
    EXPECT_EQ(server.hits(path), ++hits);
    for (const auto& [name, data] : filesA) EXPECT_EQ(readFile(dest + "/" + name), data) << name;
    EXPECT_FALSE(fs::is_symlink(dest + "/README.md"));
    EXPECT_EQ(readFile(dest + "/build/product.o"), "object");
    // Unpacking wrote only what differed.
    struct stat now {};
    ASSERT_EQ(::stat((dest + "/data/big.bin").c_str(), &now), 0);
    // Same inode and same nanosecond timestamp mean big.bin was not rewritten.
    EXPECT_EQ(now.st_ino, untouched.st_ino);
    EXPECT_EQ(now.st_mtim.tv_nsec, untouched.st_mtim.tv_nsec);
    // Repaired, the next fetch has nothing to do.
    ASSERT_FALSE(fetch({}, "owner/port", shaA, dest));
    EXPECT_EQ(server.hits(path), hits);
  }
}

TEST_F(Fetch, ABranchIsAskedWhereItPointsNow) {
  std::string now = shaA;
  // The route reads now through the pointer, so assigning to now moves the branch.
  commitRoute(server, "main", &now);
  const std::string path = "/owner/port/archive/main.zip", ask = "/repos/owner/port/commits/main";
  server.file(path, githubZip(shaA, filesA));

  // Nothing recorded yet: nothing to ask.
  ASSERT_FALSE(fetch({}, "owner/port", "main", dest));
  EXPECT_EQ(server.hits(ask), 0);
  EXPECT_EQ(server.hits(path), 1);
  EXPECT_EQ(loadIndex(dest)->commit, shaA);

  // Where it was: one small question and no download.
  uint64_t unchangedFiles = 0;
  fetchWatch w;
  w.unchanged = [&](uint64_t files) { unchangedFiles = files; };
  ASSERT_FALSE(fetch({}, "owner/port", "main", dest, w));
  EXPECT_EQ(server.hits(ask), 1);
  EXPECT_EQ(server.hits(path), 1);
  EXPECT_EQ(unchangedFiles, filesA.size());

  // Moved on: downloaded again, and the new commit recorded.
  now = shaB;
  server.file(path, githubZip(shaB, {{"README.md", "moved on\n"}, {"src/a.c", "int a;\n"}}));
  unchangedFiles = 0;
  ASSERT_FALSE(fetch({}, "owner/port", "main", dest, w));
  EXPECT_EQ(server.hits(ask), 2);
  EXPECT_EQ(server.hits(path), 2);
  // unchanged is not reported when the branch moved, so the value stays 0.
  EXPECT_EQ(unchangedFiles, 0u);
  EXPECT_EQ(readFile(dest + "/README.md"), "moved on\n");
  EXPECT_EQ(loadIndex(dest)->commit, shaB);
  ASSERT_FALSE(fetch({}, "owner/port", "main", dest, w));
  EXPECT_EQ(server.hits(path), 2);
  // The shaB archive has two files, so the unchanged report gives 2.
  EXPECT_EQ(unchangedFiles, 2u);

  // A tag with a slash in it is asked for by its escaped path.
  std::string tagged = shaB;
  commitRoute(server, "release/v1 b", &tagged);
  server.file("/owner/port/archive/release/v1 b.zip", githubZip(shaB, {{"README.md", "moved on\n"}}));
  ASSERT_FALSE(fetch({}, "owner/port", "release/v1 b", dest));
  // tagged equals the recorded shaB, so the question alone settles it. The slash stays while the
  // space becomes %20.
  EXPECT_EQ(server.requests().back(), "/repos/owner/port/commits/release/v1%20b");
  EXPECT_EQ(server.hits("/owner/port/archive/release/v1%20b.zip"), 0);
}

TEST_F(Fetch, AnyFailureOfTheQuestionMeansADownload) {
  EnvVar stall("KESTRUNE_HTTP_STALL_SECONDS", "2");
  const std::string path = "/owner/port/archive/main.zip";
  server.file(path, githubZip(shaA, filesA));
  ASSERT_FALSE(fetch({}, "owner/port", "main", dest));
  ASSERT_EQ(loadIndex(dest)->commit, shaA);

  TestServer answers;
  std::string closed;
  {
    TestServer gone;
    closed = gone.url();
  }
  const std::string ask = "/repos/owner/port/commits/main";
  answers.status("/repos/owner/port/commits/500", 500);
  answers.status("/repos/owner/port/commits/404", 404);
  answers.route("/repos/owner/port/commits/limited", [](const httplib::Request&, httplib::Response& r) {
    r.status = 403;
    r.set_header("X-RateLimit-Remaining", "0");
    r.set_content(R"({"message":"API rate limit exceeded"})", "application/json");
  });
  answers.file("/repos/owner/port/commits/garbage", "<html>sign in</html>", "text/html");
  answers.file("/repos/owner/port/commits/json", R"({"sha":")" + shaA + R"("})", "application/json");
  answers.file("/repos/owner/port/commits/short", shaA.substr(0, 7), "text/plain");
  // A full id followed by 200 spaces and an "x", too long to be a bare id.
  answers.file("/repos/owner/port/commits/long", shaA + std::string(200, ' ') + "x", "text/plain");
  answers.redirect("/repos/owner/port/commits/loop", "/repos/owner/port/commits/loop");
  // Announces 40 bytes, sends only 20 of them, then hangs up.
  HostileServer hangsUp("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + shaA.substr(0, 20), then::hangUp);
  HostileServer silent("", then::hold);
  struct Case {
    const char* what;
    std::string host, prefix;  // the API host, and the part of its path before the question
  };
  std::vector<Case> cases = {
      {"500", answers.url(), "500"},
      {"404", answers.url(), "404"},
      {"rate limited", answers.url(), "limited"},
      {"a web page", answers.url(), "garbage"},
      {"JSON instead of the bare id", answers.url(), "json"},
      {"a short id", answers.url(), "short"},
      {"too long an answer", answers.url(), "long"},
      {"a redirect loop", answers.url(), "loop"},
      {"refused", closed, ""},
      {"hangs up in the body", hangsUp.url(), ""},
      {"never answers", silent.url(), ""},
  };
  int hits = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The question's last part is the ref: each case its own route.
    std::string ref = c.prefix.empty() ? "main" : c.prefix;
    server.file("/owner/port/archive/" + ref + ".zip", githubZip(shaA, filesA));
    EnvVar apiHost("KESTRUNE_GITHUB_API", c.host);
    // Counters taken before the call, so the check below sees that this case put its question.
    const int asked = answers.hits("/repos/owner/port/commits/" + ref), met = hangsUp.accepted() + silent.accepted();
    auto done = std::async(std::launch::async, [&] { return fetch({}, "owner/port", ref, dest); });
    if (done.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the fetch never ended";
      silent.stop();
      hangsUp.stop();
    }
    Status e = done.get();
    ASSERT_FALSE(e) << e->message();
    // "main" is downloaded afresh in every case. Each other ref is new, so it is downloaded once.
    EXPECT_EQ(server.hits("/owner/port/archive/" + ref + ".zip"), ref == "main" ? ++hits : 1);
    EXPECT_EQ(readFile(dest + "/README.md"), "read me\n");
    EXPECT_EQ(loadIndex(dest)->commit, shaA);
    // The question was put, and its answer not taken.
    if (c.host == answers.url()) {
      EXPECT_GT(answers.hits("/repos/owner/port/commits/" + ref), asked);
    } else if (c.host != closed) {
      EXPECT_GT(hangsUp.accepted() + silent.accepted(), met);
    }
  }
  // The fixture's own server never got the question, because every case sent it to its own API
  // host.
  EXPECT_EQ(server.hits(ask), 0);
}

TEST_F(Fetch, CancelWhileChecking) {
  const std::string path = "/owner/port/archive/" + shaA + ".zip";
  server.file(path, githubZip(shaA, filesA));
  ASSERT_FALSE(fetch({}, "owner/port", shaA, dest));
  std::stop_source stop;
  fetchWatch w;
  w.checked = [&](uint64_t done, uint64_t) {
    // Cancelling after the first checked file must end the fetch as cancelled, with no download.
    if (done == 1) stop.request_stop();
  };
  Status e = fetch(stop.get_token(), "owner/port", shaA, dest, w);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->is(kCancelled));
  EXPECT_EQ(server.hits(path), 1);
}

// The build's output says what needed no download, with the files counted
// as a player reads a count; the source's share of the bar is full.
TEST(BuildRunFetch, SaysTheSourceIsUnchanged) {
  TempDir root, tmp;
  TestServer server;
  EnvVar web("KESTRUNE_GITHUB_WEB", server.url());
  EnvVar api("KESTRUNE_GITHUB_API", server.url());
  EnvVar tmpdir("TMPDIR", tmp.path());
  std::vector<std::pair<std::string, std::string>> many;
  // 1234 files, so the message shows the count as "1,234".
  for (int i = 0; i < 1234; i++)
    many.emplace_back("src/f" + std::to_string(i) + ".c", "int f" + std::to_string(i) + ";\n");
  server.file("/owner/port/archive/" + shaA + ".zip", githubZip(shaA, many));
  server.file("/owner/lib/archive/main.zip", makeZip({dirItem("lib-main/"), fileItem("lib-main/l.c", "int l;\n")}));

  job j;
  j.root = root.path();
  j.dir = root / "port";
  j.argv = {"/bin/true"};
  // The port is pinned to a commit id, and lib follows a branch whose archive carries no id. The
  // port is reused on round 1 while lib is downloaded every round.
  j.srcs = {{"owner/port", shaA, "port"}, {"owner/lib", "main", "lib"}};
  const std::string said = "The source is unchanged since the last build; 1,234 files checked";
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    Tasks tasks;
    BuildRun run(tasks, nullptr);
    EXPECT_EQ(run.runBuild(j, nullptr), 0);
    const auto& lines = buildRunProbe::fields(run).lines;
    // The unchanged message appears only on round 1, once the port's commit is recorded.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), round);
    EXPECT_EQ(server.hits("/owner/port/archive/" + shaA + ".zip"), 1);
    EXPECT_EQ(server.hits("/owner/lib/archive/main.zip"), round + 1);
  }

  // The port's source alone: found unchanged, it fills its half of the sources' part.
  Tasks tasks;
  BuildRun run(tasks, nullptr);
  // Fetching only source 0, the port, with nothing to download.
  ASSERT_FALSE(buildRunProbe::fetchSource(run, j, 0));
  const buildView& v = buildRunProbe::fields(run);
  EXPECT_EQ(v.fetch.stage, fetchStage::unpacking);
  EXPECT_EQ(v.fetch.done, 1234u);
  EXPECT_EQ(v.fetch.total, 1234);
  // One of the two sources done fills half of the bar's fetch share.
  EXPECT_DOUBLE_EQ(v.bar, fetchPart / 2);
  EXPECT_EQ(v.lines.front(), said);
}
