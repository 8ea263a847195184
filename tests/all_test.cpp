#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app.h"
#include "catalog.h"
#include "draw.h"
#include "github.h"
#include "hostile.h"
#include "recording.h"
#include "state.h"
#include "testserver.h"
#include "testutil.h"

using namespace kestrune;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

std::vector<entry> catalog(const std::vector<std::string>& labels) {
  std::vector<entry> out;
  for (size_t i = 0; i < labels.size(); i++)
    out.push_back({"corvalent/port-" + std::to_string(i), "Port " + std::to_string(i), labels[i]});
  return out;
}

// Ports' state files and the launcher log go to a folder of the test's own.
class Picker : public ::testing::Test {
protected:
  std::unique_ptr<App> open(std::vector<entry> games) {
    auto a = bareApp();
    a->games = std::move(games);
    a->toPicker();
    return a;
  }
  void writeState(const std::string& name, const std::string& bytes) {
    writeFile(home / ("config/kestrune-launcher/" + name + ".json"), bytes);
  }

  TempDir home;
  EnvVar h{"HOME", home.path()};
  EnvVar cfg{"XDG_CONFIG_HOME", home / "config"};
  EnvVar data{"XDG_DATA_HOME", std::nullopt};
  // A stray pick never reaches GitHub.
  EnvVar api{"KESTRUNE_GITHUB_API", "http://127.0.0.1:9"};
  EnvVar raw{"KESTRUNE_GITHUB_RAW", "http://127.0.0.1:9"};
};

std::vector<const drawn*> buttons(const Recorder& rec, bool tabs) {
  std::vector<const drawn*> out;
  for (const drawn& d : rec.ops())
    if (d.kind == "button" && (tabs ? d.y == 110 && d.h == 32 : d.w == 268)) out.push_back(&d);
  return out;
}

// The scroll bar's long piece: round(872, y, 4, h, 2) fills (872, y + 2, 4 x h - 4).
const drawn* scrollBar(const Recorder& rec) {
  for (const drawn& d : rec.ops())
    if (d.kind == "rect" && d.x == 872 && d.w == 4) return &d;
  return nullptr;
}

}  // namespace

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

TEST(Catalog, Decode) {
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> titles;  // or the error's start
    bool ok = true;
  };
  std::vector<Case> cases = {
      {"empty", "[]", {}},
      {"keys in any letter case, unknown keys ignored",
       R"([{"REPO":"a/b","Title":"B","platform":"PC","stars":5},{"title":"C"}])", {"B", "C"}},
      {"not a list", R"({"repo":"a/b"})", {"the catalog is not a list"}, false},
      {"not JSON", "[{", {"invalid JSON"}, false},
      {"a title of the wrong type", R"([{"title":7}])", {"\"[0].title\" holds a number"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decodeCatalog(c.json);
    ASSERT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.titles[0]));
      continue;
    }
    std::vector<std::string> titles;
    for (const entry& e : *r) titles.push_back(e.Title);
    EXPECT_EQ(titles, c.titles);
  }
  auto r = decodeCatalog(R"([{"repo":"a/b","title":"B","platform":"PC"},{"title":"C"}])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].Repo, "a/b");
  EXPECT_EQ((*r)[0].Platform, "PC");
  EXPECT_EQ((*r)[1].Repo, "");
}

TEST(Catalog, PlatformsByCountTiesInFirstOrder) {
  EXPECT_THAT(platforms(catalog({"A", "B", "B", "C", "B"})), ElementsAre("B", "A", "C"));
  EXPECT_THAT(platforms(catalog({"C", "A", "A", "C", "B"})), ElementsAre("C", "A", "B"));
  EXPECT_TRUE(platforms({}).empty());
}

TEST_F(Picker, ToPickerResetsTheGameAndKeepsThePlace) {
  auto a = open(catalog({"PC", "PC"}));
  a->m.Title = "Skyreach Tactics";
  a->accent = rgb(0x2F7FD0);
  a->msg = "old";
  a->scr = screenDone;
  a->plat = "PC";
  a->scroll = 12;
  writeState("port-1", R"({"built":"v1.0.0"})");
  a->toPicker();
  EXPECT_EQ(a->m.Title, "");
  EXPECT_EQ(a->scr, screenPick);
  EXPECT_EQ(a->msg, "");
  EXPECT_EQ(a->accent, defaultAccent);
  EXPECT_EQ(a->title, "Kestrune launcher " + version);
  EXPECT_THAT(a->isBuilt, ElementsAre(false, true));
  EXPECT_EQ(a->plat, "PC");
  EXPECT_EQ(a->scroll, 12);
}

TEST_F(Picker, TabsInCountOrder) {
  auto a = open(catalog({"A", "B", "B", "C", "B"}));
  a->plat = "A";
  Headless h(*a);
  h.tick();
  std::vector<std::string> labels;
  double x = 36;
  for (const drawn* b : buttons(*h.rec, true)) {
    labels.push_back(b->label);
    EXPECT_EQ(b->x, x) << b->label;
    EXPECT_EQ(b->w, a->width(b->label, 15, kindRegular) + 28) << b->label;
    EXPECT_EQ(b->h, 32);
    EXPECT_EQ(b->primary, b->label == "A") << b->label;
    x += b->w + 8;
  }
  EXPECT_THAT(labels, ElementsAre("All games", "B", "A", "C"));
  // Only platform A's one entry is listed.
  auto list = buttons(*h.rec, false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(describe(*list[0]), "button \"Port 0\" at (36, 158, 268 x 32)");
}

TEST_F(Picker, TheWholeBuiltInCatalogScrolls) {
  auto games = loadCatalog();
  ASSERT_TRUE(games.ok());
  auto a = open(*games);
  Headless h(*a);
  struct Case {
    double scroll, want;
  };
  // 22 rows: 830 units of content in a view of 382, so 448 to scroll.
  for (Case c : {Case{0, 0}, Case{100, 100}, Case{1e6, 448}, Case{-50, 0}}) {
    SCOPED_TRACE(c.scroll);
    a->scroll = c.scroll;
    h.tick();
    EXPECT_EQ(a->scroll, c.want);
    const drawn* bar = scrollBar(*h.rec);
    ASSERT_NE(bar, nullptr);
    EXPECT_NEAR(bar->h + 4, 145924.0 / 830, 1e-3);  // about 175.8
    EXPECT_NEAR(bar->y - 2, 158 + 382 * c.want / 830, 1e-3);
  }
  // At the end the 22nd row sits at the view's bottom edge.
  a->scroll = 448;
  h.tick();
  auto list = buttons(*h.rec, false);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back()->y, 158 + 38 * 21 - 448);
  EXPECT_EQ(list.back()->y + 32, 540);
  EXPECT_EQ(list.back()->label, a->fit(games->back().Title, 15, kindRegular, 228));
}

TEST_F(Picker, TextStaysRightAfterFramesOfTheWholeCatalog) {
  auto games = loadCatalog();
  ASSERT_TRUE(games.ok());
  size_t onyx = 0;
  while (onyx < games->size() && (*games)[onyx].Title != "Onyx Rescue") onyx++;
  ASSERT_LT(onyx, games->size());
  for (double k : {1.0, 2.0}) {
    SCOPED_TRACE(k);
    // What a kit that has drawn nothing measures.
    auto fresh = bareApp();
    Headless hf(*fresh, k);
    auto a = open(*games);
    Headless h(*a, k);
    h.tick();
    for (const char* s : {"x", "Onyx Rescue", "Zephyr Saga"})
      EXPECT_EQ(a->width(s, 15, kindRegular), fresh->width(s, 15, kindRegular)) << s;

    // Onyx Rescue's row scrolled into view: its label is drawn whole, centred
    // in its own tile and nowhere else.
    a->scroll = 38.0 * static_cast<double>(onyx / 3) - 100;
    h.tick();
    const drawn* tile = h.rec->find("button", "Onyx Rescue");
    const drawn* label = h.rec->find("text", "Onyx Rescue");
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(label, nullptr);
    double w = fresh->width("Onyx Rescue", 15, kindRegular);
    EXPECT_DOUBLE_EQ(label->x, tile->x + (tile->w - w) / 2);
    auto px = h.canvas->Pixels();
    int stride = h.canvas->width();
    auto inked = [&](int x0, int x1) {
      int lo = x1, hi = -1;
      for (int y = static_cast<int>(tile->y * k); y < static_cast<int>((tile->y + tile->h) * k); y++)
        for (int x = x0; x < x1; x++)
          if (px[(static_cast<size_t>(y) * stride + x) * 4] > 0x80) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
          }
      return std::make_pair(lo, hi);
    };
    auto [lo, hi] = inked(static_cast<int>(tile->x * k), static_cast<int>((tile->x + tile->w) * k));
    EXPECT_NEAR(lo, label->x * k, 3 * k);
    EXPECT_NEAR(hi, (label->x + w) * k, 3 * k);
    // The gaps beside the tile stay empty.
    EXPECT_EQ(inked(static_cast<int>((tile->x - 12) * k), static_cast<int>(tile->x * k)).second, -1);
    EXPECT_EQ(inked(static_cast<int>((tile->x + tile->w) * k), static_cast<int>((tile->x + tile->w + 12) * k)).second,
              -1);
  }
}

TEST_F(Picker, AListThatFitsHasNoBarAndNoScroll) {
  auto a = open(catalog({"PC", "PC", "PC", "PC", "PC", "N64"}));
  a->plat = "PC";
  a->scroll = 300;
  Headless h(*a);
  h.tick();
  EXPECT_EQ(a->scroll, 0);
  EXPECT_EQ(scrollBar(*h.rec), nullptr);
  std::vector<std::string> at;
  for (const drawn* b : buttons(*h.rec, false)) at.push_back(fmt::format("{:g},{:g}", b->x, b->y));
  EXPECT_THAT(at, ElementsAre("36,158", "316,158", "596,158", "36,196", "316,196"));
}

TEST_F(Picker, ChoosingATabScrollsToTheTop) {
  auto a = open(catalog(std::vector<std::string>(40, "PC")));
  Headless h(*a);
  for (const char* label : {"All games", "All games", "PC"}) {
    SCOPED_TRACE(label);
    a->scroll = 100;
    h.tick();
    const drawn* tab = h.rec->find("button", label);
    ASSERT_NE(tab, nullptr);
    h.click(static_cast<int>(tab->x) + 5, 120);
    EXPECT_EQ(a->scroll, 0);
    EXPECT_EQ(a->plat, std::string(label) == "PC" ? "PC" : "");
  }
}

TEST_F(Picker, AnEmptyCatalogShowsOnlyAllGames) {
  auto a = open({});
  Headless h(*a);
  h.tick();
  EXPECT_THAT(h.rec->widgets(), ElementsAre(::testing::StartsWith("button \"All games\" at (36, 110, ")));
  EXPECT_EQ(scrollBar(*h.rec), nullptr);
}

TEST_F(Picker, BuiltPortsShowADot) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    bool dot;
  };
  std::vector<Case> cases = {
      {"built", R"({"root":"/r","built":"v1.2.0"})", true},
      {"never built", R"({"root":"/r","built":""})", false},
      {"no file", std::nullopt, false},
      {"empty file", "", false},
      {"bad JSON", R"({"built":"v1)", false},
      {"a key of the wrong type", R"({"built":"v1","picked":7})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(home / "config");
    if (c.file) writeState("port-1", *c.file);
    auto a = open(catalog({"PC", "PC"}));
    Headless h(*a);
    h.tick();
    std::vector<std::string> dots;
    for (const drawn& d : h.rec->ops())
      if (d.kind == "circle" && d.w == 5) dots.push_back(describe(d));
    if (c.dot) {
      EXPECT_THAT(dots, ElementsAre(fmt::format("circle (330, 174) r 5, #4CC38A")));
    } else {
      EXPECT_TRUE(dots.empty());
    }
  }
}

TEST_F(Picker, LongTitlesAreShortenedInTheMiddle) {
  auto games = catalog({"PC"});
  games[0].Title = "The Extraordinarily Long Chronicle of the Everlasting Windswept Highlands";
  auto a = open(games);
  Headless h(*a);
  h.tick();
  auto list = buttons(*h.rec, false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_THAT(list[0]->label, HasSubstr(" \u2026 "));
  EXPECT_TRUE(list[0]->label.starts_with("The Extra"));
  EXPECT_TRUE(list[0]->label.ends_with("Highlands"));
  EXPECT_LE(a->width(list[0]->label, 15, kindRegular), 228);
}

TEST_F(Picker, ARowHalfOutOfViewIsClickableOnlyInside) {
  auto a = open(catalog(std::vector<std::string>(40, "PC")));
  a->scroll = 20;  // the first row spans 138 to 170
  Headless h(*a);
  h.tick();
  h.click(100, 150);  // above the view: no pick
  EXPECT_EQ(a->msg, "");
  EXPECT_EQ(a->picking, 0);
}

namespace {

std::string rel(const std::string& tag, bool draft = false) {
  return R"({"tag_name":")" + tag + R"(","html_url":"https://github.com/r/)" + tag + R"(","draft":)" +
         (draft ? "true" : "false") + "}";
}

std::string portManifest(const std::string& title, const std::string& repo) {
  return R"({"title":")" + title + R"(","repo":")" + repo + R"(","game":{"files":["x.pak"]},"play":"run*"})";
}

// Holds an answer back until the test lets it go (or ends).
class gate {
public:
  ~gate() { open(); }
  void open() {
    {
      std::lock_guard l(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock l(mu_);
    cv_.wait(l, [this] { return open_; });
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Runs updates until cond holds; false after a generous deadline.
bool updateUntil(Headless& h, const std::function<bool()>& cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    h.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until a background task has queued its follow-up, without running it.
bool queued(App& a) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (a.tasks.pending() > 0) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

TEST(Release, AgainstTheLoopbackServer) {
  TestServer server;
  EnvVar api("KESTRUNE_GITHUB_API", server.url());
  EnvVar raw("KESTRUNE_GITHUB_RAW", server.url() + "/");
  EnvVar stall("KESTRUNE_HTTP_STALL_SECONDS", "2");
  server.json("/repos/corvalent/ok/releases", "[" + rel("v3", true) + "," + rel("v2") + "]");
  server.json("/corvalent/ok/v2/launcher/launcher.json", portManifest("Ok Port", "corvalent/ok"));
  server.status("/repos/corvalent/limited/releases", 403);
  server.route("/repos/corvalent/busy/releases", [](const httplib::Request&, httplib::Response& r) {
    r.status = 429;
    r.set_header("Retry-After", "120");
    r.set_content("", "text/plain");
  });
  server.status("/repos/corvalent/broken/releases", 502);
  server.json("/repos/corvalent/drafts/releases", "[" + rel("v2", true) + "," + rel("v1", true) + "]");
  server.json("/repos/corvalent/none/releases", "[]");
  server.json("/repos/corvalent/garbled/releases", "<html>");
  server.json("/repos/corvalent/nomanifest/releases", "[" + rel("v1") + "]");
  server.json("/repos/corvalent/badmanifest/releases", "[" + rel("v1") + "]");
  server.json("/corvalent/badmanifest/v1/launcher/launcher.json", "{\"title\":");
  server.json("/repos/corvalent/big/releases", "[" + rel("v1") + "]");
  server.json("/corvalent/big/v1/launcher/launcher.json", std::string(300 << 10, ' '));
  server.json("/repos/corvalent/climb/releases", "[" + rel("../../../etc") + "]");
  server.json("/repos/corvalent/folder/releases", "[" + rel("v1") + "]");
  server.json("/corvalent/folder/v1/launcher/launcher.json", portManifest("Up", "corvalent/.."));
  // Hosts that misbehave on their own.
  const std::string json = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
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
    EnvVar host("KESTRUNE_GITHUB_API", c.api.empty() ? u : c.api);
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
      EXPECT_EQ(r->m.Title, "Ok Port");
    } else {
      EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.tagOrError));
      EXPECT_EQ(r.error().hint(), c.hint);
    }
  }
  EXPECT_EQ(server.requests().front(), "/repos/corvalent/ok/releases?per_page=5");
  EXPECT_EQ(server.hits("/corvalent/ok/v2/launcher/launcher.json"), 1);
  // Nothing but release lists and manifests was asked for.
  for (const std::string& t : server.requests())
    EXPECT_TRUE(t.starts_with("/repos/corvalent/") || t.ends_with("/launcher/launcher.json")) << t;
}

TEST(Release, ASlowAnswerEndsInAnError) {
  TestServer server;
  EnvVar api("KESTRUNE_GITHUB_API", server.url());
  server.delayed("/repos/corvalent/slow/releases", std::chrono::minutes(5), "[" + rel("v1") + "]");
  auto r = release("corvalent/slow");
  EXPECT_FALSE(r.ok());
}

TEST_F(Picker, APickLoadsTheReleaseOrSaysWhyNot) {
  TestServer server;
  EnvVar apiHere("KESTRUNE_GITHUB_API", server.url());
  EnvVar rawHere("KESTRUNE_GITHUB_RAW", server.url());
  server.json("/repos/corvalent/port-0/releases", "[" + rel("v0.4.0") + "]");
  server.json("/corvalent/port-0/v0.4.0/launcher/launcher.json", portManifest("Zero Port", "corvalent/port-0"));
  server.json("/repos/corvalent/port-1/releases", "[" + rel("v1") + "]");
  std::string saved = commit;

  auto a = open(catalog({"PC", "PC"}));
  Headless h(*a);
  h.tick();
  h.click(330, 170);  // Port 1: its manifest is missing
  EXPECT_EQ(a->msg, "Getting Port 1\u2026");
  ASSERT_TRUE(updateUntil(h, [&] { return !a->msg.starts_with("Getting"); }));
  EXPECT_EQ(a->msg, "Couldn't get Port 1. The release v1 of corvalent/port-1 carries no launcher.json.");
  EXPECT_EQ(a->scr, screenPick);
  EXPECT_EQ(commit, saved);

  h.click(50, 170);  // Port 0
  ASSERT_TRUE(updateUntil(h, [&] { return a->scr != screenPick; }));
  EXPECT_EQ(a->scr, screenStart);
  EXPECT_EQ(a->m.Title, "Zero Port");
  EXPECT_EQ(a->msg, "");
  EXPECT_EQ(commit, "v0.4.0");
  EXPECT_EQ(a->title, "Zero Port \u2014 kestrune launcher " + version);
  // The header's way back.
  h.tick();
  const drawn* back = h.rec->find("button", "All games");
  ASSERT_NE(back, nullptr);
  // A press counts once the new screen has been on show for a double-click's time.
  ASSERT_TRUE(updateUntil(h, [&] {
    h.click(740, 60);
    return a->scr == screenPick;
  }));
  EXPECT_EQ(a->m.Title, "");
  commit = saved;
}

TEST_F(Picker, OnlyTheLatestPickLoads) {
  for (bool firstAnswersFirst : {false, true}) {
    SCOPED_TRACE(firstAnswersFirst ? "the first pick answers first" : "the second pick answers first");
    // Both answers wait at the server until the test lets them go, so neither
    // can land between the two picks however slow this machine is.
    gate answer[2];
    TestServer server;
    struct openOnExit {
      gate* g;
      ~openOnExit() { g[0].open(), g[1].open(); }
    } letGo{answer};
    EnvVar apiHere("KESTRUNE_GITHUB_API", server.url());
    EnvVar rawHere("KESTRUNE_GITHUB_RAW", server.url());
    for (int i : {0, 1}) {
      std::string n = std::to_string(i);
      std::string list = "[" + rel("v" + n) + "]";
      gate* g = &answer[i];
      server.route("/repos/corvalent/port-" + n + "/releases",
                   [list, g](const httplib::Request&, httplib::Response& r) {
                     g->wait();
                     r.set_content(list, "application/json");
                   });
      server.json("/corvalent/port-" + n + "/v" + n + "/launcher/launcher.json",
                  portManifest("Port " + n + " itself", "corvalent/port-" + n));
    }
    std::string saved = commit;
    auto a = open(catalog({"PC", "PC"}));
    Headless h(*a);
    h.tick();
    h.click(50, 170);   // Port 0
    h.tick();
    h.click(330, 170);  // Port 1, before Port 0's answer
    EXPECT_EQ(a->picking, 2);
    EXPECT_EQ(a->msg, "Getting Port 1\u2026");

    // One answer comes first: the first pick's is dropped...
    answer[firstAnswersFirst ? 0 : 1].open();
    ASSERT_TRUE(queued(*a));
    h.tick();
    if (firstAnswersFirst) {
      EXPECT_EQ(a->scr, screenPick);
      EXPECT_EQ(a->msg, "Getting Port 1\u2026");
      EXPECT_EQ(a->m.Title, "");
    } else {
      EXPECT_EQ(a->m.Title, "Port 1 itself");
    }
    // ...and whatever comes later, the second pick's stays.
    answer[firstAnswersFirst ? 1 : 0].open();
    ASSERT_TRUE(queued(*a));
    h.tick();
    EXPECT_EQ(a->m.Title, "Port 1 itself");
    EXPECT_EQ(commit, "v1");
    EXPECT_EQ(a->title, "Port 1 itself \u2014 kestrune launcher " + version);
    commit = saved;
  }
}
