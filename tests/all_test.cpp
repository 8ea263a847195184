// The all-games picker screen: tabs, scrolling, marks of built ports, picks.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app.h"
#include "canvas_cairo.h"
#include "cataloghelp.h"
#include "draw.h"
#include "recording.h"
#include "testserver.h"
#include "testutil.h"
#include "viewhelp.h"

using namespace kestrune;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

// Ports' state files and the launcher log go to a folder of the test's own.
class PickerScreen : public ::testing::Test {
protected:
  std::unique_ptr<App> open(std::vector<entry> games) {
    auto a = bareApp();
    a->useCatalog(std::move(games));
    return a;
  }
  // Runs updates until the built marks, read in the background, are in.
  static void marked(App& a, Headless& h) {
    for (int i = 0; i < 6000 && (a.background().active() > 0 || a.background().pending() > 0); i++) {
      h.update();
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(a.background().active() + a.background().pending(), 0u) << "the marks never came";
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

// The picker's screen alone, drawn from a record the test makes: its tabs,
// scroll and focus move as the screen's keys, wheel and presses ask, and
// each frame gives the game it picked.
class pickerFrames {
public:
  explicit pickerFrames(std::vector<entry> games, double k = 1) {
    p.games = std::move(games);
    p.isBuilt.assign(p.games->size(), false);
    if (k != 1) {
      f.kit.k = k;
      f.canvas = newCairoCanvas(static_cast<int>(900 * k), static_cast<int>(580 * k));
      f.rec = std::make_unique<Recorder>(*f.canvas, k);
    }
  }
  // One frame with the input as it stands.
  std::optional<entry> frame() { return f.frame(draw()); }
  // Keys and typed letters, answered by the next frame.
  std::optional<entry> keys(std::vector<nav> navs, std::string typed = "") {
    return f.keys(std::move(navs), std::move(typed), draw());
  }
  // A click at (x, y), answered by the next frame.
  std::optional<entry> click(int x, int y) {
    f.in.x = x;
    f.in.y = y;
    f.in.pressed = true;
    f.in.last = device::mouse;
    return frame();
  }
  // The caption of the focused button.
  std::string focused() const {
    for (const target& t : f.kit.targets) {
      if (t.id != f.kit.focus()) continue;
      for (const drawn& d : f.rec->ops())
        if (d.kind == "button" && static_cast<int64_t>(d.x) == t.r.l && static_cast<int64_t>(d.y + d.h) == t.r.b &&
            static_cast<int64_t>(d.x + d.w) == t.r.r)
          return d.label;
    }
    return "none";
  }
  const Recorder& rec() const { return *f.rec; }

  Picker p;
  viewFrame f;
  // The frame's time.
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();

private:
  std::function<std::optional<entry>(Ui&, Canvas&)> draw() {
    return [this](Ui& kit, Canvas& dst) { return drawPicker(kit, dst, p, t); };
  }
};

// The scroll bar's long piece: round(872, y, 4, h, 2) fills (872, y + 2, 4 x h - 4).
const drawn* scrollBar(const Recorder& rec) {
  for (const drawn& d : rec.ops())
    if (d.kind == "rect" && d.x == 872 && d.w == 4) return &d;
  return nullptr;
}

}  // namespace

TEST_F(PickerScreen, ToPickerResetsTheGameAndKeepsThePlace) {
  auto a = open(catalog(std::vector<std::string>(40, "PC")));
  Headless h(*a);
  marked(*a, h);
  // The place: the tab PC, scrolled down a little.
  h.tick();
  const drawn* tab = h.rec->find("button", "PC");
  ASSERT_NE(tab, nullptr);
  h.click(static_cast<int>(tab->x) + 5, 120);
  ASSERT_EQ(a->picks().plat, "PC");
  h.in.x = 450;
  h.in.y = 300;
  h.in.wheel = -1;
  h.tick();
  const double scroll = a->picks().scroll;
  ASSERT_GT(scroll, 0);
  // A port with a title and an accent of its own, built, and a message on show.
  manifest m;
  m.Repo = "corvalent/port-9";
  m.Title = "Skyreach Tactics";
  m.Accent = "#2F7FD0";
  m.Play = "run*";
  writeState("port-9", R"({"root":")" + home / "builds" + R"("})");
  writeFile(home / "builds/port-9/run.sh", "#!/bin/sh\n", 0755);
  a->load(m);
  ASSERT_EQ(a->screen(), screenDone);
  ASSERT_EQ(a->loaded().accent, rgb(0x2F7FD0));
  a->say("old");
  writeState("port-1", R"({"built":"v1.0.0"})");
  a->toPicker();
  // The marks arrive from the background, through the frame loop.
  marked(*a, h);
  EXPECT_EQ(a->loaded().m.Title, "");
  EXPECT_EQ(a->screen(), screenPick);
  EXPECT_EQ(a->message(), "");
  EXPECT_EQ(a->loaded().accent, defaultAccent);
  EXPECT_EQ(a->windowTitle(), "Kestrune launcher " + version);
  ASSERT_EQ(a->picks().isBuilt.size(), 40u);
  EXPECT_FALSE(a->picks().isBuilt[0]);
  EXPECT_TRUE(a->picks().isBuilt[1]);
  EXPECT_EQ(std::count(a->picks().isBuilt.begin(), a->picks().isBuilt.end(), true), 1);
  EXPECT_EQ(a->picks().plat, "PC");
  EXPECT_EQ(a->picks().scroll, scroll);
}

// Reads started one after another may end in any order; the marks shown are
// the latest read's, whichever answer comes last.
TEST_F(PickerScreen, OnlyTheLatestReadOfTheMarksCounts) {
  std::vector<entry> games;
  for (int i = 0; i < 200; i++)
    games.push_back(
        entry{.Repo = "o/port-" + std::to_string(i), .Title = "Port " + std::to_string(i), .Platform = "PC"});
  auto a = open(games);
  Headless h(*a);
  for (int i = 0; i < 100; i++) {
    writeState("port-7", i % 2 ? R"({"built":"v1"})" : "{}");
    a->toPicker();
  }
  marked(*a, h);
  const std::vector<bool>& marks = a->picks().isBuilt;
  ASSERT_EQ(marks.size(), 200u);
  EXPECT_TRUE(marks[7]);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), true), 1);
}

TEST_F(PickerScreen, TabsInCountOrder) {
  pickerFrames v(catalog({"A", "B", "B", "C", "B"}));
  v.p.plat = "A";
  v.frame();
  std::vector<std::string> labels;
  double x = 36;
  for (const drawn* b : buttons(v.rec(), true)) {
    labels.push_back(b->label);
    EXPECT_EQ(b->x, x) << b->label;
    EXPECT_EQ(b->w, v.f.kit.width(b->label, 15, kindRegular) + 28) << b->label;
    EXPECT_EQ(b->h, 32);
    EXPECT_EQ(b->primary, b->label == "A") << b->label;
    x += b->w + 8;
  }
  EXPECT_THAT(labels, ElementsAre("All games", "B", "A", "C"));
  // Only platform A's one entry is listed.
  auto list = buttons(v.rec(), false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(describe(*list[0]), "button \"Port 0\" at (36, 158, 268 x 32)");
}

TEST_F(PickerScreen, TheWholeBuiltInCatalogScrolls) {
  auto games = loadCatalog();
  ASSERT_TRUE(games.ok());
  pickerFrames v(*games);
  struct Case {
    double scroll, want;
  };
  // 22 rows: 830 units of content in a view of 382, so 448 to scroll.
  for (Case c : {Case{0, 0}, Case{100, 100}, Case{1e6, 448}, Case{-50, 0}}) {
    SCOPED_TRACE(c.scroll);
    v.p.scroll = c.scroll;
    v.frame();
    EXPECT_EQ(v.p.scroll, c.want);
    const drawn* bar = scrollBar(v.rec());
    ASSERT_NE(bar, nullptr);
    EXPECT_NEAR(bar->h + 4, 145924.0 / 830, 1e-3);  // about 175.8
    EXPECT_NEAR(bar->y - 2, 158 + 382 * c.want / 830, 1e-3);
  }
  // At the end the 22nd row sits at the view's bottom edge.
  v.p.scroll = 448;
  v.frame();
  auto list = buttons(v.rec(), false);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back()->y, 158 + 38 * 21 - 448);
  EXPECT_EQ(list.back()->y + 32, 540);
  EXPECT_EQ(list.back()->label, v.f.kit.fit(games->back().Title, 15, kindRegular, 228));
}

TEST_F(PickerScreen, TextStaysRightAfterFramesOfTheWholeCatalog) {
  auto games = loadCatalog();
  ASSERT_TRUE(games.ok());
  size_t onyx = 0;
  while (onyx < games->size() && (*games)[onyx].Title != "Onyx Rescue") onyx++;
  ASSERT_LT(onyx, games->size());
  for (double k : {1.0, 2.0}) {
    SCOPED_TRACE(k);
    // What a kit that has drawn nothing measures.
    viewFrame fresh;
    fresh.kit.k = k;
    pickerFrames v(*games, k);
    v.frame();
    for (const char* s : {"x", "Onyx Rescue", "Zephyr Saga"})
      EXPECT_EQ(v.f.kit.width(s, 15, kindRegular), fresh.kit.width(s, 15, kindRegular)) << s;

    // Onyx Rescue's row scrolled into view: its label is drawn whole, centred
    // in its own tile and nowhere else.
    v.p.scroll = 38.0 * static_cast<double>(onyx / 3) - 100;
    v.frame();
    const drawn* tile = v.rec().find("button", "Onyx Rescue");
    const drawn* label = v.rec().find("text", "Onyx Rescue");
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(label, nullptr);
    double w = fresh.kit.width("Onyx Rescue", 15, kindRegular);
    EXPECT_DOUBLE_EQ(label->x, tile->x + (tile->w - w) / 2);
    auto px = v.f.canvas->Pixels();
    int stride = v.f.canvas->width();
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

TEST_F(PickerScreen, AListThatFitsHasNoBarAndNoScroll) {
  pickerFrames v(catalog({"PC", "PC", "PC", "PC", "PC", "N64"}));
  v.p.plat = "PC";
  v.p.scroll = 300;
  v.frame();
  EXPECT_EQ(v.p.scroll, 0);
  EXPECT_EQ(scrollBar(v.rec()), nullptr);
  std::vector<std::string> at;
  for (const drawn* b : buttons(v.rec(), false)) at.push_back(fmt::format("{:g},{:g}", b->x, b->y));
  EXPECT_THAT(at, ElementsAre("36,158", "316,158", "596,158", "36,196", "316,196"));
}

TEST_F(PickerScreen, ChoosingATabScrollsToTheTop) {
  pickerFrames v(catalog(std::vector<std::string>(40, "PC")));
  for (const char* label : {"All games", "All games", "PC"}) {
    SCOPED_TRACE(label);
    v.p.scroll = 100;
    v.frame();
    const drawn* tab = v.rec().find("button", label);
    ASSERT_NE(tab, nullptr);
    v.click(static_cast<int>(tab->x) + 5, 120);
    EXPECT_EQ(v.p.scroll, 0);
    EXPECT_EQ(v.p.plat, std::string(label) == "PC" ? "PC" : "");
  }
}

TEST_F(PickerScreen, AnEmptyCatalogShowsOnlyAllGames) {
  auto a = open({});
  Headless h(*a);
  h.tick();
  EXPECT_THAT(h.rec->widgets(), ElementsAre(::testing::StartsWith("button \"All games\" at (36, 110, ")));
  EXPECT_EQ(scrollBar(*h.rec), nullptr);
}

TEST_F(PickerScreen, BuiltPortsShowADot) {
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
    marked(*a, h);
    h.tick();
    std::vector<std::string> dots;
    for (const drawn& d : h.rec->ops())
      if (d.kind == "circle" && d.w == 5 && d.y < 540) dots.push_back(describe(d));
    // The mark's legend at the foot says what it means, while a mark shows.
    const drawn* legend = h.rec->find("text", "Built");
    if (c.dot) {
      EXPECT_THAT(dots, ElementsAre(fmt::format("circle (330, 174) r 5, #4CC38A")));
      ASSERT_NE(legend, nullptr);
      EXPECT_EQ(legend->y, 548);
    } else {
      EXPECT_TRUE(dots.empty());
      EXPECT_EQ(legend, nullptr);
    }
  }
}

TEST_F(PickerScreen, LongTitlesAreShortenedInTheMiddle) {
  auto games = catalog({"PC"});
  games[0].Title = "The Extraordinarily Long Chronicle of the Everlasting Windswept Highlands";
  pickerFrames v(games);
  v.frame();
  auto list = buttons(v.rec(), false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_THAT(list[0]->label, HasSubstr(" \u2026 "));
  EXPECT_TRUE(list[0]->label.starts_with("The Extra"));
  EXPECT_TRUE(list[0]->label.ends_with("Highlands"));
  EXPECT_LE(v.f.kit.width(list[0]->label, 15, kindRegular), 228);
}

TEST_F(PickerScreen, ARowHalfOutOfViewIsClickableOnlyInside) {
  pickerFrames v(catalog(std::vector<std::string>(40, "PC")));
  v.p.scroll = 20;  // the first row spans 138 to 170
  v.frame();
  EXPECT_EQ(v.click(100, 150), std::nullopt);  // above the view: no pick
  // Inside the view the same row picks.
  EXPECT_EQ(v.click(100, 165).value_or(entry{}).Title, "Port 0");
}

namespace {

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
    if (a.background().pending() > 0) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

TEST_F(PickerScreen, APickLoadsTheReleaseOrSaysWhyNot) {
  TestServer server;
  EnvVar apiHere("KESTRUNE_GITHUB_API", server.url());
  EnvVar rawHere("KESTRUNE_GITHUB_RAW", server.url());
  server.json("/repos/corvalent/port-0/releases", "[" + rel("v0.4.0") + "]");
  server.json("/corvalent/port-0/v0.4.0/launcher/launcher.json", portManifest("Zero Port", "corvalent/port-0"));
  server.json("/repos/corvalent/port-1/releases", "[" + rel("v1") + "]");

  auto a = open(catalog({"PC", "PC"}));
  Headless h(*a);
  h.tick();
  h.click(330, 170);  // Port 1: its manifest is missing
  EXPECT_EQ(a->message(), "Getting Port 1\u2026");
  ASSERT_TRUE(updateUntil(h, [&] { return !a->message().starts_with("Getting"); }));
  EXPECT_EQ(a->message(), "Couldn't get Port 1. The release v1 of corvalent/port-1 carries no launcher.json.");
  EXPECT_EQ(a->screen(), screenPick);
  EXPECT_EQ(a->loaded().commit, buildinfo::commit);

  h.click(50, 170);  // Port 0
  ASSERT_TRUE(updateUntil(h, [&] { return a->screen() != screenPick; }));
  EXPECT_EQ(a->screen(), screenStart);
  EXPECT_EQ(a->loaded().m.Title, "Zero Port");
  EXPECT_EQ(a->message(), "");
  EXPECT_EQ(a->loaded().commit, "v0.4.0");
  EXPECT_EQ(a->windowTitle(), "Zero Port \u2014 kestrune launcher " + version);
  // The header's way back.
  h.tick();
  const drawn* back = h.rec->find("button", "All games");
  ASSERT_NE(back, nullptr);
  // A press counts once the new screen has been on show for a double-click's time.
  ASSERT_TRUE(updateUntil(h, [&] {
    h.click(740, 60);
    return a->screen() == screenPick;
  }));
  EXPECT_EQ(a->loaded().m.Title, "");
}

TEST_F(PickerScreen, OnlyTheLatestPickLoads) {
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
    auto a = open(catalog({"PC", "PC"}));
    Headless h(*a);
    // The picker's look for built ports answers first: on a busy machine its
    // answer would otherwise be the one a pick's wait below sees.
    ASSERT_TRUE(updateUntil(h, [&] { return a->background().active() == 0 && a->background().pending() == 0; }));
    h.click(50, 170);  // Port 0
    h.tick();
    h.click(330, 170);  // Port 1, before Port 0's answer
    EXPECT_EQ(a->picks().picking, 2);
    EXPECT_EQ(a->message(), "Getting Port 1\u2026");

    // One answer comes first: the first pick's is dropped...
    answer[firstAnswersFirst ? 0 : 1].open();
    ASSERT_TRUE(queued(*a));
    h.tick();
    if (firstAnswersFirst) {
      EXPECT_EQ(a->screen(), screenPick);
      EXPECT_EQ(a->message(), "Getting Port 1\u2026");
      EXPECT_EQ(a->loaded().m.Title, "");
    } else {
      EXPECT_EQ(a->loaded().m.Title, "Port 1 itself") << a->message();
    }
    // ...and whatever comes later, the second pick's stays.
    answer[firstAnswersFirst ? 1 : 0].open();
    ASSERT_TRUE(queued(*a));
    h.tick();
    EXPECT_EQ(a->loaded().m.Title, "Port 1 itself") << a->message();
    EXPECT_EQ(a->loaded().commit, "v1");
    EXPECT_EQ(a->windowTitle(), "Port 1 itself \u2014 kestrune launcher " + version);
  }
}

namespace {

// The picker driven by keys, its frame's time in the test's hand.
class PickerKeys : public ::testing::Test {
protected:
  std::unique_ptr<pickerFrames> v;
  // The games picked in the frames so far.
  std::vector<std::string> picked;

  void show(std::vector<entry> games) {
    v = std::make_unique<pickerFrames>(std::move(games));
    v->frame();
  }
  void keys(std::vector<nav> navs, std::string typed = "") { note(v->keys(std::move(navs), std::move(typed))); }
  void frame() { note(v->frame()); }
  std::string focused() const { return v->focused(); }
  void pass(std::chrono::milliseconds d) { v->t += d; }

private:
  void note(const std::optional<entry>& e) {
    if (e) picked.push_back(e->Title);
  }
};

std::vector<entry> titled(const std::vector<std::string>& titles) {
  std::vector<entry> out;
  for (size_t i = 0; i < titles.size(); i++) out.push_back({"corvalent/t-" + std::to_string(i), titles[i], "PC"});
  return out;
}

}  // namespace

TEST_F(PickerKeys, ArrowsAndPagesMoveThroughTheGridAndScrollItIntoView) {
  show(catalog(std::vector<std::string>(100, "PC")));
  // 34 rows of 38 in a view of 382: the list scrolls up to 904.
  struct Step {
    std::vector<nav> keys;
    std::string focus;
    double scroll;
  };
  const Step steps[] = {
      {{}, "Port 0", 0},
      {{nav::down}, "Port 3", 0},
      {{nav::right}, "Port 4", 0},
      {{nav::left, nav::left}, "Port 2", 0},  // the row's edge: on to the row before
      {{nav::end}, "Port 99", 904},
      {{nav::down}, "Port 99", 904},  // the last row: nowhere further
      {{nav::up, nav::right}, "Port 97", 904},
      {{nav::down}, "Port 99", 904},  // into the shorter last row
      {{nav::home}, "Port 0", 0},
      {{nav::pageDown}, "Port 30", 30},  // ten rows on: row 10's foot at the view's
      {{nav::pageDown}, "Port 60", 30 + 380},
      {{nav::pageUp}, "Port 30", 380},  // row 10 at the view's top
      {{nav::pageUp}, "Port 0", 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::PrintToString(s.focus));
    keys(s.keys);
    frame();
    EXPECT_EQ(focused(), s.focus);
    EXPECT_EQ(v->p.scroll, s.scroll);
  }
  // Up from the first row: the tabs above.
  keys({nav::right, nav::up});
  frame();
  EXPECT_EQ(focused(), "PC");
  EXPECT_EQ(v->p.plat, "");
}

TEST_F(PickerKeys, TabKeysGoRoundThePlatforms) {
  show(catalog({"PC", "SNES", "PC", "N64"}));
  struct Step {
    nav key;
    std::string plat, focus;
  };
  const Step steps[] = {
      {nav::tabNext, "PC", "Port 0"},
      {nav::tabNext, "SNES", "Port 1"},
      {nav::tabPrev, "PC", "Port 0"},
      {nav::tabPrev, "", "Port 0"},
      {nav::tabPrev, "N64", "Port 3"},
      // A focused title still in the list keeps the focus.
      {nav::tabNext, "", "Port 3"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.plat);
    keys({s.key});
    frame();
    EXPECT_EQ(v->p.plat, s.plat);
    EXPECT_EQ(focused(), s.focus);
    EXPECT_EQ(v->p.scroll, 0);
  }
  // With the focus on a tab (the one above the first title), it goes to the chosen one.
  keys({nav::up});
  keys({nav::up});
  frame();
  EXPECT_EQ(focused(), "PC");
  EXPECT_EQ(v->p.plat, "");
  keys({nav::tabPrev});
  frame();
  EXPECT_EQ(focused(), "N64");
  EXPECT_EQ(v->p.plat, "N64");
}

TEST_F(PickerKeys, TypedLettersFindATitle) {
  show(titled({"Ember Knights", "Vale Garden", "Iron Tactics", "Tide League", "Tiny Ember", "vast lands"}));
  struct Step {
    std::string typed;
    int ms;  // since the letters before
    std::string focus;
  };
  const Step steps[] = {
      {"t", 0, "Tide League"},      {"i", 300, "Tide League"}, {"n", 300, "Tiny Ember"},
      {"V", 2000, "Vale Garden"},   {"AS", 900, "vast lands"}, {"i", 1100, "Iron Tactics"},
      {"zz", 1500, "Iron Tactics"},  // nothing begins so: the focus stays
      {"e", 1500, "Ember Knights"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.typed);
    pass(std::chrono::milliseconds(s.ms));
    keys({}, s.typed);
    frame();
    EXPECT_EQ(focused(), s.focus);
  }
  EXPECT_TRUE(picked.empty());

  // A space within a search goes on with it and presses nothing.
  pass(2s);
  keys({}, "tiny");
  pass(200ms);
  keys({nav::act}, " ");
  pass(200ms);
  keys({}, "e");
  frame();
  EXPECT_EQ(focused(), "Tiny Ember");
  EXPECT_TRUE(picked.empty());
  // A lone space from the Space key, no search going: it presses the focused title.
  pass(2s);
  keys({nav::act}, " ");
  EXPECT_THAT(picked, ElementsAre("Tiny Ember"));
}

// Down and Enter within one update: Enter presses the title Down went to.
TEST_F(PickerKeys, AMoveAndAPressInOneUpdate) {
  show(catalog(std::vector<std::string>(9, "PC")));
  keys({nav::down, nav::act});
  EXPECT_TRUE(picked.empty());
  frame();
  EXPECT_EQ(focused(), "Port 3");
  EXPECT_THAT(picked, ElementsAre("Port 3"));
}

TEST_F(PickerKeys, ATypedTitleFarDownScrollsIntoView) {
  show(catalog(std::vector<std::string>(100, "PC")));
  keys({}, "port 9");
  frame();
  EXPECT_EQ(focused(), "Port 9");
  EXPECT_EQ(v->p.scroll, 0);
  pass(300ms);
  keys({}, "5");
  frame();
  EXPECT_EQ(focused(), "Port 95");
  // Row 31's foot at the view's foot.
  EXPECT_EQ(v->p.scroll, 38 * 31 + 32 - 382);
}

// A failed pick says the failure's hint, the nearest its causes carry, and
// without one what went wrong underneath.
TEST(PickFailed, SaysTheHintElseTheMessage) {
  Error hinted = Error("releases: 404").withHint("The port has no release yet.");
  struct Case {
    const char* name;
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {"plain", Error("connection refused"), "Couldn't get Port 7: connection refused"},
      {"hinted", hinted, "Couldn't get Port 7. The port has no release yet."},
      {"wrapped", Error::wrap("fetching: ", hinted), "Couldn't get Port 7. The port has no release yet."},
      {"wrapped plain", Error::wrap("fetching: ", Error("timed out")), "Couldn't get Port 7: fetching: timed out"},
  };
  for (const Case& c : cases) EXPECT_EQ(pickFailed("Port 7", c.err), c.want) << c.name;
}
