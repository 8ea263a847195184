// The HTTP layer against real servers on 127.0.0.1: answers, the time and
// size limits that end a misbehaving exchange, and the hints for answers that
// are no fault of the network.
#include "http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <future>

#include "hostile.h"
#include "testserver.h"
#include "testutil.h"

using namespace kestrune;
using namespace std::chrono_literals;
using then = HostileServer::then;

namespace {

// Stalls are noticed after two seconds instead of a minute.
struct shortLimits {
  // Two seconds sits inside the accepted range; HttpLimits.FromTheEnvironment shows that values
  // such as 0 or 3601 would fall back to the defaults of 30 and 60.
  EnvVar connect{"KESTRUNE_HTTP_CONNECT_SECONDS", "2"};
  EnvVar stall{"KESTRUNE_HTTP_STALL_SECONDS", "2"};
};

// Runs f on its own thread; when it has not ended by the deadline the test
// fails and the server hangs up, so that the test itself ends.
template <class F>
auto within(std::chrono::seconds limit, HostileServer& server, F f) {
  // The future from std::launch::async blocks in its destructor until f returns, so the deadline
  // check has to come before any return.
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "still running after " << limit.count() << "s";
    // Without this hang-up, done.get() would wait as long as f does; once the server stops, the
    // request fails and the result can be returned and checked.
    server.stop();
  }
  return done.get();
}

// The header is left open on purpose: each case appends its own fields and the blank line, or
// stops before it.
const std::string ok200 = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

}  // namespace

TEST(HttpGet, Answers) {
  TestServer server;
  std::string agent;
  server.json("/ok", R"(["x"])");
  server.status("/forbidden", 403);
  server.route("/agent", [&](const httplib::Request& q, httplib::Response& r) {
    agent = q.get_header_value("User-Agent");
    r.set_content("", "text/plain");
  });
  server.slow("/trickle", "part", 200ms, 1000);

  // The second argument bounds the whole exchange in seconds and the third bounds the body in
  // bytes, as the 1 << 20 cases below show.
  auto ok = httpGet(server.url() + "/ok", 20, 100);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->statusLine, "200 OK");
  EXPECT_EQ(ok->contentType, "application/json");
  // `["x"]` is five bytes: two brackets, two quotes and the x.
  EXPECT_EQ(ok->contentLength, 5);
  EXPECT_EQ(ok->body, R"(["x"])");
  EXPECT_FALSE(ok->readError);

  auto no = httpGet(server.url() + "/forbidden", 20, 100);
  ASSERT_TRUE(no.ok());
  EXPECT_EQ(no->status, 403);
  EXPECT_EQ(no->statusLine, "403 Forbidden");

  // The API host turns away requests that carry no User-Agent.
  ASSERT_TRUE(httpGet(server.url() + "/agent", 20, 100).ok());
  EXPECT_EQ(agent.rfind("kestrune-launcher/", 0), 0u) << agent;

  // The limit covers the body: what came before it is kept.
  auto part = httpGet(server.url() + "/trickle", 1, 1 << 20);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part->status, 200);
  EXPECT_EQ(part->body.substr(0, 4), "part");
  ASSERT_TRUE(part->readError);
  EXPECT_THAT(part->readError->message(), ::testing::HasSubstr("timed out"));
}

TEST(HttpGet, TransportErrors) {
  std::string closed;
  {
    // The server is destroyed at the end of this block, so the URL names a port that no longer
    // answers.
    TestServer gone;
    closed = gone.url();
  }
  auto r = httpGet(closed + "/x", 20, 100);
  ASSERT_FALSE(r.ok());
  // Transport errors are prefixed "GET <url>: " and carry no hint, unlike the status errors below.
  EXPECT_EQ(r.error().message().rfind("GET " + closed + "/x: ", 0), 0u) << r.error().message();
  EXPECT_EQ(r.error().hint(), "");

  auto bad = httpGet("file:///etc/passwd", 20, 100);
  ASSERT_FALSE(bad.ok());
}

// A total limit far away: only the stall limits can end these.
TEST(HttpGet, EveryStallEnds) {
  shortLimits limits;
  struct Case {
    const char* what;
    HostileServer server;
    std::string scheme;
    bool header;  // the header arrived: the error is the body's
    std::string body;
  };
  // Each case builds its server in place and all of them listen at once. For "one byte a second",
  // one x arrives every second, well under the default of 1024 bytes a second, so the two-second
  // stall limit ends it.
  Case cases[] = {
      {"accepts and never answers", {"", then::hold}, "http", false, ""},
      {"inside a header", {ok200 + "Content-Le", then::hold}, "http", false, ""},
      {"after the header", {ok200 + "Content-Length: 100\r\n\r\n", then::hold}, "http", true, ""},
      {"inside the body", {ok200 + "Content-Length: 100\r\n\r\n[{\"tag", then::hold}, "http", true, "[{\"tag"},
      {"one byte a second", {ok200 + "Content-Length: 100000\r\n\r\n", then::trickle, 1s}, "http", true, ""},
      {"a TLS handshake that never completes", {"", then::hold, 1s, "x", false}, "https", false, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A total of 3600 seconds leaves only the two-second stall limits; the 120-second guard only
    // catches a call that never ends.
    auto r = within(120s, c.server, [&] { return httpGet(c.server.url(c.scheme) + "/list", 3600, 1 << 20); });
    std::string why;
    // A stall after the full header yields a successful result with readError set; a stall before
    // it fails the whole call.
    if (c.header) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      ASSERT_TRUE(r->readError);
      why = r->readError->message();
      EXPECT_EQ(r->body.substr(0, c.body.size()), c.body);
      EXPECT_EQ(r->readError->hint(), "");
    } else {
      ASSERT_FALSE(r.ok());
      why = r.error().message();
      EXPECT_EQ(r.error().hint(), "");
    }
    EXPECT_TRUE(RE2::PartialMatch(why, "(?i)too slow|timed out|timeout")) << why;
  }
}

TEST(HttpGet, BodiesAreBounded) {
  std::string endless = ok200 + "Connection: close\r\n\r\n[";
  // Without a Content-Length and with Connection: close, the body would run until the socket
  // closes; 64 KiB pieces reach the 1 MiB limit in 16 sends.
  HostileServer fast(endless, then::endless, 0ms, std::string(64 << 10, ' '));
  HostileServer announced(ok200 + "Content-Length: 2000000\r\n\r\n[", then::hold);
  // Up to 1000 bytes each millisecond is far above the stall rate, and the limit of 1 << 30 is
  // never reached, so only the two-second total can end it.
  HostileServer steady(endless, then::trickle, 1ms, std::string(1000, ' '));

  // The answer stops at the limit, whatever the server would still send.
  auto r = within(120s, fast, [&] { return httpGet(fast.url() + "/list", 3600, 1 << 20, "the list"); });
  ASSERT_TRUE(r.ok());
  // 1 << 20 is 1,048,576: the body is cut at exactly the limit, not at a piece boundary.
  EXPECT_EQ(r->body.size(), size_t{1} << 20);
  ASSERT_TRUE(r->readError);
  EXPECT_EQ(r->readError->message(), fast.url() + "/list: the answer is larger than 1 MiB");
  // The fourth argument of httpGet names the thing asked for in the hint.
  EXPECT_EQ(r->readError->hint(), "The answer from GitHub for the list was over 1 MiB, far larger than it should be.");

  // Announced too large: nothing of the body is taken.
  r = within(120s, announced, [&] { return httpGet(announced.url() + "/list", 3600, 1 << 20); });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body, "");
  ASSERT_TRUE(r->readError);
  EXPECT_THAT(r->readError->message(), ::testing::HasSubstr("larger than 1 MiB"));

  // Well within the limits of size and speed, the total time ends it.
  r = within(120s, steady, [&] { return httpGet(steady.url() + "/list", 2, 1 << 30); });
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->readError);
  EXPECT_THAT(r->readError->message(), ::testing::HasSubstr("timed out"));
}

TEST(HttpGet, StatusLinesAreCut) {
  // Content-Length 0 ends the answer, so then::hold never delays the client. The 5000 A's and the
  // screen-clearing escape must not reach the status line as they are.
  HostileServer server("HTTP/1.1 500 " + std::string(5000, 'A') + "\x1b[2J\r\nContent-Length: 0\r\n\r\n", then::hold);
  auto r = within(120s, server, [&] { return httpGet(server.url() + "/x", 20, 100); });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 500);
  EXPECT_LE(r->statusLine.size(), 80u);
  EXPECT_TRUE(r->statusLine.starts_with("500 AAAA")) << r->statusLine;
  EXPECT_EQ(r->statusLine.find('\x1b'), std::string::npos);
}

TEST(HttpLimits, FromTheEnvironment) {
  struct Case {
    std::optional<std::string> connect, stall, archive;
    httpLimits want;
  };
  // The fields are connectSeconds, stallBytesPerSecond, stallSeconds and archiveBytes. Zero,
  // negatives, trailing letters, empty strings, exponents, 3601 and overflowing numbers all fall
  // back to the defaults. The rate is never taken from the environment here and stays 1024.
  std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, {30, 1024, 60, 0}},
      {"5", "7", "1048576", {5, 1024, 7, 1 << 20}},
      {"0", "-3", "-1", {30, 1024, 60, 0}},
      {"2x", "", "1e6", {30, 1024, 60, 0}},
      {"3601", "99999999999999999999", "99999999999999999999", {30, 1024, 60, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect.value_or("unset") + " " + c.stall.value_or("unset") + " " + c.archive.value_or("unset"));
    EnvVar connect("KESTRUNE_HTTP_CONNECT_SECONDS", c.connect);
    EnvVar stall("KESTRUNE_HTTP_STALL_SECONDS", c.stall);
    EnvVar archive("KESTRUNE_HTTP_ARCHIVE_BYTES", c.archive);
    httpLimits l = currentLimits();
    EXPECT_EQ(l.connectSeconds, c.want.connectSeconds);
    EXPECT_EQ(l.stallBytesPerSecond, c.want.stallBytesPerSecond);
    EXPECT_EQ(l.stallSeconds, c.want.stallSeconds);
    EXPECT_EQ(l.archiveBytes, c.want.archiveBytes);
  }
}

TEST(StatusError, Hints) {
  // Local time is UTC here, so "at HH:MM" can be written down.
  EnvVar tz("TZ", "UTC");
  ::tzset();
  auto now = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20 UTC
  // Only the ending varies: a relative wait, a clock time, or "later".
  const std::string limited = "GitHub is turning away requests from this computer for a while. Try again ";
  struct Case {
    answerHead h;
    std::string hint;
  };
  // The worked times: a reset 570 seconds ahead is 9.5 minutes, rounded up to 10. Retry-After 30
  // rounds up to 1 minute. A reset equal to now still says 1 minute. A reset 7200 seconds ahead is
  // 00:13:20 UTC, written "at 00:13". A reset about 5.8 days ahead, or an unreadable "soon", gives
  // "later". A remaining count of 42 makes a 403 a plain refusal.
  std::vector<Case> cases = {
      {{404, "404 Not Found"}, "Not there."},
      {{410, "410 Gone"}, "Not there."},
      {{429, "429 Too Many Requests", "", -1, "120"}, limited + "in 2 minutes."},
      {{429, "429 Too Many Requests", "", -1, "30"}, limited + "in 1 minute."},
      {{403, "403 Forbidden", "", -1, "", "0", "1700000570"}, limited + "in 10 minutes."},
      {{403, "403 Forbidden", "", -1, "", "", "1700007200"}, limited + "at 00:13."},
      {{403, "403 Forbidden", "", -1, "Wed, 15 Nov 2023 01:30:00 GMT"}, limited + "at 01:30."},
      {{401, "401 Unauthorized", "", -1, "", "0", "1700000000"}, limited + "in 1 minute."},
      {{429, "429 Too Many Requests"}, limited + "later."},
      {{429, "429 Too Many Requests", "", -1, "", "0", "1700500000"}, limited + "later."},
      {{429, "429 Too Many Requests", "", -1, "soon"}, limited + "later."},
      {{403, "403 Forbidden", "", -1, "", "42", "1700000570"}, "GitHub refused access to the thing (403 Forbidden)."},
      {{401, "401 Unauthorized"}, "GitHub refused access to the thing (401 Unauthorized)."},
      {{500, "500 Internal Server Error"},
       "GitHub could not give the thing just now (500 Internal Server Error). Try again later."},
      {{418, "418 I'm a teapot"}, "GitHub answered 418 I'm a teapot when asked for the thing."},
      {{299, ""}, "GitHub answered 299 when asked for the thing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h.statusLine);
    // The message passes through unchanged; the head and time decide only the hint.
    Error e = statusError("x: " + c.h.statusLine, c.h, "the thing", "Not there.", now);
    EXPECT_EQ(e.message(), "x: " + c.h.statusLine);
    EXPECT_EQ(e.hint(), c.hint);
  }
  ::unsetenv("TZ");
  ::tzset();
}

// max counts bytes, and the ellipsis takes three. 100 a's cut to 10 give seven a's plus "…". Six
// é's (12 bytes) give three é's plus "…", since a fourth would make 11. A limit of 2 leaves no
// room even for "…", so the result is empty. The ESC byte is dropped but "[31m" stays.
TEST(OutsideText, CleansAndCuts) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  std::vector<Case> cases = {
      {"v1.2.3", 64, "v1.2.3"},
      {"v1\n\r\t\x1b[31m\x7f", 64, "v1[31m"},
      {std::string(100, 'a'), 10, "aaaaaaa\u2026"},
      {std::string(10, 'a'), 10, std::string(10, 'a')},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 10, "\u00e9\u00e9\u00e9\u2026"},
      {"a\xff"
       "b",
       64,
       "a\uFFFD"
       "b"},
      {"abcdef", 2, ""},
  };
  for (const Case& c : cases) {
    std::string got = outsideText(c.in, c.max);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_LE(got.size(), c.max);
  }
}

// The built-in path wins if it exists, and an empty one means the system's TLS. Otherwise the
// first candidate that is a regular file wins. If none is found, the missing built-in path is
// returned as given.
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
  // Each case is labelled by name, since a mismatch shows only paths inside the temporary folder.
  for (const Case& c : cases) EXPECT_EQ(caFile(c.builtIn, c.candidates), c.want) << c.name;
}
