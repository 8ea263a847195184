// The catalog's rows and tabs, and fetching a port's manifest from its release.
#include "catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "cataloghelp.h"
#include "hostile.h"
#include "testserver.h"
#include "testutil.h"

using namespace kestrune;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// The built-in catalog must decode without error. The counts pin its size, so adding a row or a
// new platform label means changing 66 or 9 here.
TEST(Catalog, BuiltIn) {
  auto games = loadCatalog();
  ASSERT_TRUE(games.ok()) << games.error().message();
  EXPECT_EQ(games->size(), 66u);
  EXPECT_EQ(platforms(*games).size(), 9u);
  for (const entry& e : *games) {
    EXPECT_TRUE(e.Repo.starts_with("corvalent/")) << e.Repo;
    EXPECT_FALSE(e.Title.empty());
  }
}

// decodeCatalog is checked on whole texts. A good text must give titles in row order; a bad one
// must give an error whose message starts with the expected words.
TEST(Catalog, Decode) {
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> titles;  // or the error's start
    bool ok = true;
  };
  // The second case mixes key cases ("REPO", "Title"), carries an unknown "stars" key, and has a
  // row with only a title; all of this must still decode. The last case shows that a type error
  // names its place as "[0].title".
  std::vector<Case> cases = {
      {"empty", "[]", {}},
      {"keys in any letter case, unknown keys ignored",
       R"([{"REPO":"a/b","Title":"B","platform":"PC","stars":5},{"title":"C"}])",
       {"B", "C"}},
      {"not a list", R"({"repo":"a/b"})", {"the catalog is not a list"}, false},
      {"not JSON", "[{", {"invalid JSON"}, false},
      {"a title of the wrong type", R"([{"title":7}])", {"\"[0].title\" holds a number"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decodeCatalog(c.json);
    ASSERT_EQ(r.ok(), c.ok);
    // Only the start of the message is compared, so whatever the decoder appends after it can
    // change freely.
    if (!c.ok) {
      EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.titles[0]));
      continue;
    }
    std::vector<std::string> titles;
    for (const entry& e : *r) titles.push_back(e.Title);
    EXPECT_EQ(titles, c.titles);
  }
  // The case table above checks titles only. This checks that repo and platform land in their
  // fields and that a row with no repo decodes to an empty Repo.
  auto r = decodeCatalog(R"([{"repo":"a/b","title":"B","platform":"PC"},{"title":"C"}])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].Repo, "a/b");
  EXPECT_EQ((*r)[0].Platform, "PC");
  EXPECT_EQ((*r)[1].Repo, "");
}

// Labels are ranked by how many rows carry them; a tie goes to the label seen first. In A,B,B,C,B,
// B has 3, then A and C tie at 1 and A came first. In C,A,A,C,B, C and A tie at 2 and C leads.
TEST(Catalog, PlatformsByCountTiesInFirstOrder) {
  EXPECT_THAT(platforms(catalog({"A", "B", "B", "C", "B"})), ElementsAre("B", "A", "C"));
  EXPECT_THAT(platforms(catalog({"C", "A", "A", "C", "B"})), ElementsAre("C", "A", "B"));
  EXPECT_TRUE(platforms({}).empty());
}

TEST(Release, AgainstTheLoopbackServer) {
  TestServer server;
  EnvVar api("KESTRUNE_GITHUB_API", server.url());
  EnvVar raw("KESTRUNE_GITHUB_RAW", server.url() + "/");
  // A two-second stall limit keeps the silent host's case, which expects "Operation too slow",
  // from taking long.
  EnvVar stall("KESTRUNE_HTTP_STALL_SECONDS", "2");
  // v3 is a draft, so v2 is chosen, and its manifest is then fetched from the raw host under the
  // v2 tag.
  server.json("/repos/corvalent/ok/releases", "[" + rel("v3", true) + "," + rel("v2") + "]");
  server.json("/corvalent/ok/v2/launcher/launcher.json", portManifest("Ok Port", "corvalent/ok"));
  server.status("/repos/corvalent/limited/releases", 403);
  // A Retry-After of 120 seconds is what the hint turns into "Try again in 2 minutes".
  server.route("/repos/corvalent/busy/releases", [](const httplib::Request&, httplib::Response& r) {
    r.status = 429;
    r.set_header("Retry-After", "120");
    r.set_content("", "text/plain");
  });
  server.status("/repos/corvalent/broken/releases", 502);
  // A list of only drafts gives the same "no release yet" error as an empty list or the non-JSON
  // "<html>" body.
  server.json("/repos/corvalent/drafts/releases", "[" + rel("v2", true) + "," + rel("v1", true) + "]");
  server.json("/repos/corvalent/none/releases", "[]");
  server.json("/repos/corvalent/garbled/releases", "<html>");
  server.json("/repos/corvalent/nomanifest/releases", "[" + rel("v1") + "]");
  server.json("/repos/corvalent/badmanifest/releases", "[" + rel("v1") + "]");
  server.json("/corvalent/badmanifest/v1/launcher/launcher.json", "{\"title\":");
  server.json("/repos/corvalent/big/releases", "[" + rel("v1") + "]");
  // 300 << 10 is 307200 bytes, over the 256 KiB cap for a manifest.
  server.json("/corvalent/big/v1/launcher/launcher.json", std::string(300 << 10, ' '));
  server.json("/repos/corvalent/climb/releases", "[" + rel("../../../etc") + "]");
  server.json("/repos/corvalent/folder/releases", "[" + rel("v1") + "]");
  server.json("/corvalent/folder/v1/launcher/launcher.json", portManifest("Up", "corvalent/.."));
  // Longer than the 1 MiB cap, and saying so in the header: the releases that
  // came whole at its start still count.
  const std::string big = R"({"tag_name":"v0","draft":false,"body":")" + std::string(2 << 20, 'x') + R"("})";
  // The third release is 2 MiB. The list is cut at 1 MiB, but v3 and v2 arrived whole before the
  // cut, so v2 is still chosen. In longfirst, nothing whole comes before the big entry, so it
  // fails.
  server.json("/repos/corvalent/long/releases", "[" + rel("v3", true) + "," + rel("v2") + "," + big + "]");
  server.json("/corvalent/long/v2/launcher/launcher.json", portManifest("Ok Port", "corvalent/long"));
  server.json("/repos/corvalent/longfirst/releases", "[" + big + "," + rel("v2") + "]");
  // Tags fetched exactly as GitHub gives them: longer than the 64 bytes an
  // offer shows, or with a control character that showing drops.
  const std::string longTag = "v1." + std::string(200, '9');
  server.json("/repos/corvalent/longtag/releases", "[" + rel(longTag) + "]");
  server.json("/corvalent/longtag/" + longTag + "/launcher/launcher.json",
              portManifest("Ok Port", "corvalent/longtag"));
  server.json("/repos/corvalent/ctl/releases", R"([{"tag_name":"v1\u0001x","draft":false}])");
  // The manifest path keeps the \x01 byte. If the byte were dropped, the "Wrong Port" manifest at
  // v1x would be fetched instead, and the title check would fail.
  server.json("/corvalent/ctl/v1\x01x/launcher/launcher.json", portManifest("Ok Port", "corvalent/ctl"));
  server.json("/corvalent/ctl/v1x/launcher/launcher.json", portManifest("Wrong Port", "corvalent/ctl"));
  // A 2000-byte tag is over the 1024-byte limit, so it is refused before any manifest is asked
  // for.
  server.json("/repos/corvalent/hugetag/releases", "[" + rel(std::string(2000, 'v')) + "]");
  // Hosts that misbehave on their own.
  const std::string json = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  // After its header and "[", this host repeats a draft entry without end. Only the 1 MiB cap ends
  // the read. The silent host sends nothing and holds the connection open.
  HostileServer endless(json + "Connection: close\r\n\r\n[", HostileServer::then::endless, 0ms,
                        R"({"tag_name":"v1","draft":true},)");
  HostileServer silent("", HostileServer::then::hold);

  std::string u = server.url();
  struct Case {
    std::string repo;
    std::string tagOrError;
    std::string hint;
    bool ok = false;
    std::string api = "";  // another API host
  };
  // When ok, tagOrError is the expected tag; otherwise it is the error message's start, and hint
  // must match exactly (empty where none).
  std::vector<Case> cases = {
      {"corvalent/ok", "v2", "", true},
      {"corvalent/limited", u + "/repos/corvalent/limited/releases?per_page=5: 403 Forbidden",
       "GitHub refused access to corvalent/limited's releases (403 Forbidden)."},
      {"corvalent/busy", u + "/repos/corvalent/busy/releases?per_page=5: 429 Too Many Requests",
       "GitHub is turning away requests from this computer for a while. Try again in 2 minutes."},
      {"corvalent/broken", u + "/repos/corvalent/broken/releases?per_page=5: 502 Bad Gateway",
       "GitHub could not give corvalent/broken's releases just now (502 Bad Gateway). Try again later."},
      {"corvalent/unknown", u + "/repos/corvalent/unknown/releases?per_page=5: 404 Not Found",
       "The repository corvalent/unknown is not on GitHub."},
      {"corvalent/drafts", "corvalent/drafts has no release yet", ""},
      {"corvalent/none", "corvalent/none has no release yet", ""},
      {"corvalent/garbled", "corvalent/garbled has no release yet", ""},
      {"corvalent/nomanifest", u + "/corvalent/nomanifest/v1/launcher/launcher.json: 404 Not Found",
       "The release v1 of corvalent/nomanifest carries no launcher.json."},
      {"corvalent/badmanifest", "invalid JSON", ""},
      {"corvalent/big", u + "/corvalent/big/v1/launcher/launcher.json: the answer is larger than 256 KiB",
       "The answer from GitHub for the launcher.json of corvalent/big v1 was over 256 KiB, far larger than it should "
       "be."},
      {"corvalent/climb", "\"../../../etc\" cannot be part of an address", ""},
      {"corvalent/folder", "launcher.json: \"corvalent/..\" cannot name a build folder", ""},
      {"corvalent/long", "v2", "", true},
      {"corvalent/longfirst", u + "/repos/corvalent/longfirst/releases?per_page=5: the answer is larger than 1 MiB",
       "The answer from GitHub for corvalent/longfirst's releases was over 1 MiB, far larger than it should be."},
      {"corvalent/longtag", longTag, "", true},
      {"corvalent/ctl", "v1\x01x", "", true},
      {"corvalent/hugetag", "corvalent/hugetag's newest release has a tag longer than 1024 bytes", ""},
      {"../corvalent", "\"../corvalent\" cannot be part of an address", ""},
      {"corvalent/endless",
       endless.url() + "/repos/corvalent/endless/releases?per_page=5: the answer is larger than 1 MiB",
       "The answer from GitHub for corvalent/endless's releases was over 1 MiB, far larger than it should be.", false,
       endless.url()},
      {"corvalent/silent", "GET " + silent.url() + "/repos/corvalent/silent/releases?per_page=5: Operation too slow",
       "", false, silent.url()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repo);
    // Only the API host changes per case; EnvVar restores it when the iteration ends. Manifests
    // always come from the loopback server.
    EnvVar host("KESTRUNE_GITHUB_API", c.api.empty() ? u : c.api);
    // If a request hangs past 120 seconds, stopping every server is meant to end it, so that get()
    // below returns instead of blocking the whole run.
    auto done = std::async(std::launch::async, [&] { return release(c.repo); });
    if (done.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the request never ended";
      endless.stop();
      silent.stop();
      server.stop();
    }
    auto r = done.get();
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r->tag : r.error().message());
    if (c.ok) {
      EXPECT_EQ(r->tag, c.tagOrError);
      // Every good manifest is titled "Ok Port", which is what tells ctl's right manifest from the
      // wrong one.
      EXPECT_EQ(r->m.Title, "Ok Port");
    } else {
      EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.tagOrError));
      EXPECT_EQ(r.error().hint(), c.hint);
    }
  }
  // The very first request asks for five releases at most, and the chosen manifest is fetched only
  // once.
  EXPECT_EQ(server.requests().front(), "/repos/corvalent/ok/releases?per_page=5");
  EXPECT_EQ(server.hits("/corvalent/ok/v2/launcher/launcher.json"), 1);
  // Nothing but release lists and manifests was asked for.
  for (const std::string& t : server.requests())
    EXPECT_TRUE(t.starts_with("/repos/corvalent/") || t.ends_with("/launcher/launcher.json")) << t;
}

// The list is delayed five minutes, and release must end in an error rather than wait for it.
TEST(Release, ASlowAnswerEndsInAnError) {
  TestServer server;
  EnvVar api("KESTRUNE_GITHUB_API", server.url());
  server.delayed("/repos/corvalent/slow/releases", std::chrono::minutes(5), "[" + rel("v1") + "]");
  auto r = release("corvalent/slow");
  EXPECT_FALSE(r.ok());
}
