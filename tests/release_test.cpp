/*
 * Tests the release check: newer() and newest() pick an offer from a release list's JSON text
 * against the running version, latest() fetches that list from the API host named by
 * KESTRUNE_GITHUB_API, and checksRelease() decides whether a check runs at all. The helpers build
 * release lists whose page addresses match the expected offers. The last test runs the whole path,
 * from the check through the frame loop to the header's button and the system opener.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app.h"
#include "github.h"
#include "hostile.h"
#include "recording.h"
#include "testserver.h"
#include "testutil.h"
#include "ui.h"

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// The same address goes into the JSON and into the expected offer, so a case holds only when the
// page is passed through unchanged.
std::string page(const std::string& tag) { return "https://github.com/owner/port/releases/tag/" + tag; }

// The tag goes in without JSON escaping, so cases that need escapes or odd keys write their JSON
// by hand. Every release carries one asset, and the draft flag is a JSON boolean.
std::string rel(const std::string& tag, bool draft = false) {
  return R"({"tag_name":")" + tag + R"(","html_url":")" + page(tag) + R"(","draft":)" + (draft ? "true" : "false") +
         R"(,"assets":[{"name":"a.zip","size":1}],"prerelease":false})";
}

// Joins the items with commas between them and none after the last: two items give "[a,b]", none
// give "[]".
std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) out += (i ? "," : "") + items[i];
  return out + "]";
}

}  // namespace

TEST(Newer, Selection) {
  struct Case {
    const char* what;
    std::string version;
    std::string answer;
    offer want;
  };
  // In the long-tag case the escape byte is dropped, leaving the 9 characters "v0.2.0[2J". Nines
  // fill up to tagMax - 3 bytes, and the ellipsis adds its 3 UTF-8 bytes, so the tag is exactly
  // tagMax bytes. The first cut-short case drops the list's closing bracket and starts a second
  // object that never ends.
  std::vector<Case> cases = {
      {"a draft first is skipped",
       "v0.1.0",
       list({rel("v0.3.0", true), rel("v0.2.0"), rel("v0.1.0")}),
       {"v0.2.0", page("v0.2.0")}},
      {"an older tag counts", "v0.2.0", list({rel("v0.1.0")}), {"v0.1.0", page("v0.1.0")}},
      {"letter case counts", "v0.1.0", list({rel("V0.1.0")}), {"V0.1.0", page("V0.1.0")}},
      {"the same tag: nothing, whatever follows", "v0.1.0", list({rel("v0.1.0"), rel("v0.9.0")}), {}},
      {"five drafts",
       "v0.1.0",
       list({rel("v5", true), rel("v4", true), rel("v3", true), rel("v2", true), rel("v1", true)}),
       {}},
      {"empty list", "v0.1.0", "[]", {}},
      {"not JSON", "v0.1.0", "<html>rate limited</html>", {}},
      {"an object instead of a list", "v0.1.0", R"({"message":"Not Found"})", {}},
      {"empty version: the newest published release", "", list({rel("v2", true), rel("v1")}), {"v1", page("v1")}},
      {"empty version and an empty tag", "", list({rel("")}), {}},
      {"keys in another letter case",
       "v0.1.0",
       R"([{"Tag_Name":"v0.2.0","HTML_URL":"https://x/r","Draft":false}])",
       {"v0.2.0", "https://x/r"}},
      {"a key of the wrong type keeps the others",
       "v0.1.0",
       R"([{"tag_name":"v0.2.0","html_url":"https://x/r","draft":"no"}])",
       {"v0.2.0", "https://x/r"}},
      {"cut short: the releases before the break count",
       "v0.1.0",
       list({rel("v0.2.0")}).substr(0, list({rel("v0.2.0")}).size() - 1) + R"(,{"tag_na)",
       {"v0.2.0", page("v0.2.0")}},
      {"cut short inside the first release", "v0.1.0", R"([{"tag_name":"v0.2.0","html_u)", {}},
      {"cut short after a draft", "v0.1.0", R"([{"tag_name":"v9","draft":true},{"tag_name":"v0.2.0")", {}},
      {"a page that is not a web address is dropped",
       "v0.1.0",
       R"([{"tag_name":"v0.2.0","html_url":"file:///bin/sh"}])",
       {"v0.2.0", ""}},
      {"a long tag is cut, its control characters dropped",
       "v0.1.0",
       R"([{"tag_name":"v0.2.0\u001b[2J)" + std::string(5000, '9') + R"(","html_url":"https://x/r"}])",
       {"v0.2.0[2J" + std::string(tagMax - 9 - 3, '9') + "\u2026", "https://x/r"}},
      {"a tag that reads as the running version once cleaned",
       "v0.1.0",
       R"([{"tag_name":"v0.1.\u007f0","html_url":"https://x/r"}])",
       {}},
      {"a long tag compares whole", std::string(100, 'v'), list({rel(std::string(100, 'v'))}), {}},
      {"a page too long to be whole is dropped",
       "v0.1.0",
       R"([{"tag_name":"v0.2.0","html_url":"https://x/)" + std::string(pageMax, 'r') + R"("}])",
       {"v0.2.0", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer got = newer(c.answer, c.version);
    EXPECT_EQ(got, c.want);
    // Holds for every case, offer or not: the shown tag never exceeds tagMax bytes.
    EXPECT_LE(got.tag.size(), tagMax);
  }
}

// What a fetch asks for is the tag as the answer gives it; only the offer's
// tag is cleaned and cut for showing.
TEST(Newer, TheExactTagBesideTheShownOne) {
  // The 207-character tag is longer than a shown tag may be, so the shown tag is cut to tagMax
  // while exact keeps the whole tag.
  const std::string longTag = "v0.2.0-" + std::string(200, 'r');
  picked p = newest(list({rel(longTag)}), "v0.1.0");
  EXPECT_EQ(p.exact, longTag);
  EXPECT_EQ(p.shown, newer(list({rel(longTag)}), "v0.1.0"));
  EXPECT_EQ(p.shown.tag.size(), tagMax);

  // The JSON escape decodes to a real 0x1b byte in exact, and only the shown offer drops it.
  p = newest(R"([{"tag_name":"v0.2.0\u001b[2J","html_url":"https://x/r"}])", "v0.1.0");
  EXPECT_EQ(p.exact, "v0.2.0\x1b[2J");
  EXPECT_EQ(p.shown, (offer{"v0.2.0[2J", "https://x/r"}));

  // Past what a fetch takes: shown, never fetched.
  p = newest(list({rel(std::string(tagFetchMax + 1, 'v'))}), "");
  // The limit is inclusive: tagFetchMax characters are still fetched, and one more leaves exact
  // empty.
  EXPECT_EQ(p.exact, "");
  EXPECT_FALSE(p.shown.tag.empty());
  EXPECT_EQ(newest(list({rel(std::string(tagFetchMax, 'v'))}), "").exact, std::string(tagFetchMax, 'v'));

  // Nothing picked, nothing to fetch.
  EXPECT_EQ(newest(list({rel("v0.1.0")}), "v0.1.0").exact, "");
  EXPECT_EQ(newest("[]", "").exact, "");
}

TEST(Latest, AgainstTheApiHost) {
  TestServer server;
  server.json("/repos/owner/port/releases", list({rel("v0.3.0", true), rel("v0.2.0")}));
  server.status("/repos/owner/limited/releases", 403);
  server.json("/repos/owner/shell/releases", R"([{"tag_name":"v2","html_url":"C:\\Windows\\calc.exe"}])");
  // Beyond the 5-second limit; the server lets go when the test ends.
  server.delayed("/repos/owner/slow/releases", std::chrono::minutes(5), list({rel("v0.2.0")}));
  // A tag of 2 MiB: more than a release list may hold.
  server.json("/repos/owner/hugetag/releases", list({rel(std::string(2 << 20, 'v'))}));
  // A list longer than the cap, its length announced: the releases that came
  // whole at its start decide.
  server.json("/repos/owner/long/releases",
              list({rel("v0.3.0", true), rel("v0.2.0"), rel("v0.1.0" + std::string(2 << 20, '0'))}));
  // Endless answers: the list read up to the limit counts, as a broken one does.
  const std::string json = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
  // Each server sends a header and an open list holding one whole release and a comma. After that,
  // endless sends 64 KiB blocks of spaces without pause, and trickle sends one space a second.
  // Either way the list never closes, and the release read before the cutoff is the offer.
  HostileServer endless(json + "[" + rel("v0.2.0") + ",", HostileServer::then::endless, 0ms,
                        std::string(64 << 10, ' '));
  HostileServer trickle(json + "[" + rel("v0.2.0") + ",", HostileServer::then::trickle, 1s, " ");

  struct Case {
    std::string repo;
    offer want;
    std::string api = "";
  };
  // A case with an empty api uses the shared server. Eight such cases make seven requests, so one
  // of these repos never reaches the server.
  std::vector<Case> cases = {
      {"owner/port", {"v0.2.0", page("v0.2.0")}},
      {"owner/limited", {}},
      {"owner/unknown", {}},  // 404
      {"owner/shell", {}},
      {"owner/slow", {}},
      {"owner/hugetag", {}},
      {"owner/long", {"v0.2.0", page("v0.2.0")}},
      {"../owner/port", {}},
      {"owner/endless", {"v0.2.0", page("v0.2.0")}, endless.url()},
      {"owner/trickle", {"v0.2.0", page("v0.2.0")}, trickle.url()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repo);
    // Points latest() at this case's server before the call.
    EnvVar api("KESTRUNE_GITHUB_API", c.api.empty() ? server.url() : c.api);
    // Runs the check on its own thread so that a hang fails the test after 120 s instead of
    // blocking it. On timeout, the servers are stopped so the check can end before get() waits on
    // it.
    auto got = std::async(std::launch::async, [&] { return latest(c.repo, "v0.1.0"); });
    if (got.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the check never ended";
      endless.stop();
      trickle.stop();
      server.stop();
    }
    EXPECT_EQ(got.get(), c.want);
  }
  // latest() adds the per_page=5 query to the releases path. The slow path is hit once, so a
  // timeout is not retried.
  EXPECT_EQ(server.requests().front(), "/repos/owner/port/releases?per_page=5");
  EXPECT_EQ(server.hits("/repos/owner/slow/releases"), 1);
  EXPECT_EQ(server.requests().size(), 7u);
}

TEST(CheckRelease, OnlyReleaseBuildsInSingleGameModeWithoutCaptures) {
  struct Case {
    const char* version;
    bool shots, allGames, want;
  };
  for (Case c : {Case{"v0.1.0", false, false, true}, Case{"dev", false, false, false}, Case{"", false, false, false},
                 Case{"V0.1.0", false, false, false}, Case{"0.1.0-v", false, false, false},
                 Case{"v0.1.0", true, false, false}, Case{"v0.1.0", false, true, false}}) {
    SCOPED_TRACE(std::string(c.version) + (c.shots ? " with captures" : "") + (c.allGames ? " all games" : ""));
    auto a = bareApp();
    // An empty catalog switches the app to all-games mode, which alone keeps the check from
    // running.
    if (c.allGames) a->useCatalog({});
    EXPECT_EQ(checksRelease(c.version, c.shots, *a), c.want);
  }
}

TEST(CheckRelease, TheOfferReachesTheHeader) {
  TestServer server;
  TempDir d;
  // HOME and the config folder point into the temporary folder, and XDG_DATA_HOME is unset, so no
  // real setting reaches the app.
  EnvVar home("HOME", d / "home"), cfg("XDG_CONFIG_HOME", d / "cfg"), data("XDG_DATA_HOME", std::nullopt);
  EnvVar api("KESTRUNE_GITHUB_API", server.url());
  // The download button hands the release's page to the system's opener:
  // this one writes down what it was given.
  writeFile(d / "bin/xdg-open",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$KT_OUT.tmp\"\n/bin/mv \"$KT_OUT.tmp\" \"$KT_OUT\"\n", 0755);
  // With PATH holding only this folder, the xdg-open found is the recording script.
  EnvVar path("PATH", d / "bin");
  EnvVar out("KT_OUT", d / "opened");
  // An offer needs a tag other than this build's version.
  std::string tag = version + "-next";
  // A draft of the same tag comes first; the offer must come from the published release after it.
  server.json("/repos/owner/port/releases", list({rel(tag, true), rel(tag)}));
  auto a = bareApp();
  auto t = std::chrono::steady_clock::now();
  // The app reads this fixed time, which the test moves forward only by hand.
  a->useClock([&] { return t; });
  manifest m;
  m.Repo = "owner/port";
  a->load(m);
  Headless h(*a);
  a->checkRelease();
  // The answer reaches the header through the frame loop, as updates run it.
  const std::string label = tag + " is out: download";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each tick runs one frame, and polling stops once the recorder has drawn the labelled button or
  // 60 s have passed.
  while (!h.rec->find("button", label) && std::chrono::steady_clock::now() < end) {
    h.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const drawn* b = h.rec->find("button", label);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(server.hits("/repos/owner/port/releases"), 1);

  // Pressed once the screen has settled, it opens the release's page.
  t += settle;
  // The press lands at the centre of the drawn button, after the clock was moved on by settle.
  h.click(static_cast<int>(b->x + b->w / 2), static_cast<int>(b->y + b->h / 2));
  std::string opened;
  end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((opened = readFile(d / "opened")).empty() && std::chrono::steady_clock::now() < end) {
    h.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // printf '%s\n' writes each argument on its own line, so one line holding the page means the
  // opener was given exactly that address.
  EXPECT_EQ(opened, page(tag) + "\n");
}
