#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <map>
#include <thread>

#include "app.h"
#include "buildhelp.h"
#include "draw.h"
#include "recording.h"
#include "runprobe.h"
#include "screenhelp.h"
#include "shortcuts.h"
#include "testutil.h"
#include "tree_index.h"
#include "viewhelp.h"

using namespace kestrune;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The work, fail and done screens drawn from views alone, on a kit of the
// built-in fonts at scale 1.
class ResultScreens : public ::testing::Test {
protected:
  viewFrame f;
  workView work;
  failView fail;
  doneView done;

  ResultScreens() { work.accent = rgb(0x2F7FD0); }
  void drawWork() {
    f.frame([&](Ui& kit, Canvas& dst) { return drawWorkScreen(kit, dst, work); });
  }
  void drawFail() {
    f.frame([&](Ui& kit, Canvas& dst) { return drawFailScreen(kit, dst, fail); });
  }
  void drawDone() {
    f.frame([&](Ui& kit, Canvas& dst) { return drawDoneScreen(kit, dst, done); });
  }
  std::vector<std::string> texts() { return described(*f.rec, "text"); }
  // The first piece of each rounded bar at y 196: track, fill, highlight.
  std::vector<drawn> bar() {
    std::vector<drawn> out;
    for (const drawn& d : f.rec->ops())
      if (d.kind == "rect" && d.y == 196 && d.h == 14) out.push_back(d);
    return out;
  }
  // The monospaced output lines drawn at x 52.
  std::vector<std::string> output() {
    std::vector<std::string> out;
    for (const drawn& d : f.rec->ops())
      if (d.kind == "text" && d.x == 52) out.push_back(describe(d));
    return out;
  }
};

// A home, a configuration folder and a build root of the test's own, and an
// App drawn headless at scale 1 on the frame loop's clock moved by hand.
class ResultApp : public ::testing::Test {
protected:
  TempDir tmp;
  EnvVar home{"HOME", tmp / "home"};
  EnvVar cfg{"XDG_CONFIG_HOME", tmp / "config"};
  const std::string dir = tmp / "builds/port";
  std::unique_ptr<App> a = bareApp();
  Headless w{*a};
  handClock clock;

  void SetUp() override { clock.drive(*a); }
  // The port as a build leaves it: its saved state (the build root, the
  // revision built) and the launcher scripts in its build folder.
  void onDisk(const std::vector<std::string>& scripts, const std::string& built = "") {
    writeFile(tmp / "config/kestrune-launcher/port.json",
              R"({"root": ")" + (tmp / "builds") + R"(", "built": ")" + built + R"("})");
    for (const std::string& s : scripts) writeFile(dir + "/" + s, "#!/bin/sh\n", 0755);
  }
  static manifest port() {
    manifest m;
    m.Repo = "corvalent/port";
    m.Title = "Skyreach";
    m.Play = "*.sh";
    m.Accent = "#2F7FD0";
    return m;
  }
  // Updates until cond holds, a minute at most.
  bool until(const std::function<bool()>& cond) { return kestrune::testing::tickUntil(w, cond); }
};

std::deque<std::string> numbered(int n) {
  std::deque<std::string> out;
  for (int i = 1; i <= n; i++) out.push_back("line " + std::to_string(i));
  return out;
}

// A build's output as a copy of it holds it once the build has ended: every
// line kept, the last one the line still being written.
buildView held(std::deque<std::string> lines) {
  buildView b;
  b.lines = std::move(lines);
  b.kept = static_cast<int64_t>(b.lines.size());
  b.ends = b.kept - 1;
  for (const std::string& l : b.lines) b.said += l.find_first_not_of(" \t") != std::string::npos;
  return b;
}

}  // namespace

TEST_F(ResultScreens, WorkStepLineAndBar) {
  // The bar shows the whole build's share, never less than a sliver.
  struct Case {
    int64_t step, steps;
    std::string text, line;
    double bar, f;
  };
  const std::vector<Case> cases = {
      {0, 0, "Getting the kestrune's source", "Getting the kestrune's source", 0, 0.02},
      {0, 11, "Unpacking", "Step 0 of 11:  Unpacking", 0.01, 0.02},
      {1, 11, "Unpacking", "Step 1 of 11:  Unpacking", 0.2, 0.2},
      {4, 11, "Compiling the engine", "Step 4 of 11:  Compiling the engine", 0.5, 0.5},
      {12, 11, "One more", "Step 12 of 11:  One more", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    work.build.step = c.step;
    work.build.steps = c.steps;
    work.build.stepText = c.text;
    work.build.bar = c.bar;
    work.frame = 0;
    drawWork();
    EXPECT_THAT(texts(), Contains("text \"" + c.line + "\" at (36, 162), regular 16, #E8EAF0"));
    auto b = bar();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(describe(b[0]), "rect (43, 196, 814 x 14), #1A1F2B");
    EXPECT_EQ(b[1].c, work.accent);
    EXPECT_NEAR(roundWidth(b[1], 36), 828 * c.f, 1e-3);
    // At frame 0 the highlight starts at the left: min(60, fill) wide.
    EXPECT_EQ(b[2].c, rgb(0x61B1FF));
    EXPECT_NEAR(roundWidth(b[2], 36), std::min(60.0, 828 * c.f), 1e-3);
  }
  EXPECT_THAT(texts(), Contains("text \"Building your kestrune\" at (36, 120), bold 24, #E8EAF0"));
  EXPECT_THAT(f.rec->widgets(), ElementsAre("button \"Show details\" at (36, 518, 160 x 40)",
                                            "button \"Cancel\" at (704, 518, 160 x 40)"));
}

TEST_F(ResultScreens, WorkShowsTheFetch) {
  using enum fetchStage;
  struct Case {
    fetchView f;
    int64_t step, steps;
    std::string shown;  // at the end of the elapsed line; empty: nothing there
    bool stripe;        // a download of unknown size moves along the track
  };
  const std::vector<Case> cases = {
      {{downloading, 0, 1, 12'400'000, 48'000'000, 3'100'000},
       0,
       0,
       "12.4 of 48.0 MB · 3.1 MB/s · less than a minute left",
       false},
      {{downloading, 0, 1, 12'400'000, 480'000'000, 3'100'000},
       0,
       0,
       "12.4 of 480.0 MB · 3.1 MB/s · about 3 min left",
       false},
      {{downloading, 0, 1, 12'400'000, 48'000'000, -1}, 0, 0, "12.4 of 48.0 MB", false},
      {{downloading, 0, 1, 12'400'000, -1, 3'100'000}, 0, 0, "12.4 MB · 3.1 MB/s", true},
      {{downloading, 0, 1, 0, -1, -1}, 0, 0, "0 kB", true},
      {{unpacking, 0, 1, 1234, 21000, -1}, 0, 0, "1,234 of 21,000 files", false},
      {{unpacking, 1, 2, 10, 20, -1}, 0, 0, "10 of 20 files", false},
      {{}, 0, 0, "", false},
      {{}, 4, 11, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    work.build.fetch = c.f;
    work.build.step = c.step;
    work.build.steps = c.steps;
    work.build.bar = 0.1;
    work.frame = 0;
    drawWork();
    std::vector<std::string> right;
    for (const drawn& d : f.rec->ops())
      if (d.kind == "text" && d.y == 222 && d.x > 36) {
        right.push_back(d.label);
        // Its right edge where the bar's is, in the palette's ink.
        EXPECT_NEAR(d.x + f.kit.width(d.label, 14, kindRegular), 864, 1e-6);
        EXPECT_EQ(describe(d).substr(describe(d).find(" at (")),
                  fmt::format(" at ({:g}, 222), regular 14, #E8EAF0", d.x));
      }
    if (c.shown.empty()) {
      EXPECT_TRUE(right.empty());
    } else {
      EXPECT_THAT(right, ElementsAre(c.shown));
    }
    // The elapsed line stays where it was.
    EXPECT_EQ(textsAt(*f.rec, 36, 222, 223).size(), 1u);
    auto b = bar();
    ASSERT_EQ(b.size(), c.stripe ? 4u : 3u);
    EXPECT_NEAR(roundWidth(b[1], 36), 82.8, 1e-3);
    if (c.stripe) {
      // Beyond the fill, in the track's lighter colour, and it moves.
      EXPECT_GE(b[3].x, 36 + 82.8);
      EXPECT_EQ(b[3].c, lighten(panel, 40));
      double was = b[3].x;
      work.frame = 30;
      drawWork();
      EXPECT_GT(bar()[3].x, was);
    }
  }
}

TEST_F(ResultScreens, WorkHighlightMoves) {
  work.build.step = work.build.steps = 11;
  work.build.stepText = "Linking";
  work.build.bar = 10.0 / 11;
  // 60 units wide, it crosses the filled part in 90 frames.
  double fill = 828 * 10.0 / 11;
  struct Case {
    int64_t frame;
    double left;
  };
  for (const Case& c : {Case{0, 36}, Case{30, 36 + (fill - 60) / 3}, Case{45, 36 + (fill - 60) / 2}, Case{90, 36},
                        Case{135, 36 + (fill - 60) / 2}}) {
    work.frame = c.frame;
    drawWork();
    auto b = bar();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_NEAR(b[2].x - 7, c.left, 1e-3) << c.frame;
    EXPECT_NEAR(b[2].w, 46, 1e-3);
  }
}

TEST_F(ResultScreens, WorkStepLineIsFitted) {
  work.build.step = 2;
  work.build.steps = 9;
  work.build.stepText = std::string(200, 'x') + " end";
  drawWork();
  auto shown = textsAt(*f.rec, 36, 162, 163);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].starts_with("Step 2 of 9:  xx")) << shown[0];
  EXPECT_THAT(shown[0], HasSubstr(" … "));
  EXPECT_LE(f.kit.width(shown[0], 16, kindRegular), 828);
}

TEST_F(ResultScreens, WorkElapsedTime) {
  work.now = std::chrono::steady_clock::now();
  struct Case {
    int seconds;
    std::string shown;
  };
  for (const Case& c : {Case{754, R"(12m3\ds)"}, Case{3600, R"(1h0m\ds)"}, Case{45, R"(4\ds)"}}) {
    work.build.start = work.now - std::chrono::seconds(c.seconds);
    drawWork();
    auto shown = textsAt(*f.rec, 36, 222, 223);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(RE2::FullMatch(shown[0], c.shown + R"( so far\. The first build is long; you can leave it running\.)"))
        << shown[0];
    EXPECT_EQ(f.rec->find("text", shown[0])->c, dim);
  }
}

TEST_F(ResultScreens, WorkDetails) {
  struct Case {
    int lines;
    bool details;
    int first, last;  // numbers of the lines shown
  };
  for (const Case& c : {Case{20, true, 7, 20}, Case{3, true, 1, 3}, Case{14, true, 1, 14}, Case{20, false, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.lines << (c.details ? " shown" : " hidden"));
    work.build = held(numbered(c.lines));
    work.details = c.details;
    drawWork();
    std::vector<std::string> want;
    for (int n = c.first; n <= c.last; n++)
      want.push_back(fmt::format("text \"line {}\" at (52, {:g}), mono 12, #9AA3B5", n, 268 + 16.5 * (n - c.first)));
    EXPECT_EQ(output(), want);
    if (c.details) {
      EXPECT_THAT(rectsIn(*f.rec, rgb(0x0A0C11)),
                  ElementsAre("rect (44, 256, 812 x 250), #0A0C11", "rect (36, 264, 828 x 234), #0A0C11"));
    } else {
      EXPECT_TRUE(rectsIn(*f.rec, rgb(0x0A0C11)).empty());
    }
    EXPECT_NE(f.rec->find("button", c.details ? "Hide details" : "Show details"), nullptr);
  }

  work.build = held({std::string(300, 'o') + "!"});
  work.details = true;
  drawWork();
  auto shown = textsAt(*f.rec, 52, 268, 269);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0], HasSubstr(" … "));
  EXPECT_LE(f.kit.width(shown[0], 12, kindMono), 796);
}

// The work screen's buttons in the window, a build running: the details open
// and shut, and Cancel stops the build and says so.
TEST_F(screenFlow, WorkClicks) {
  serveSetup("echo started\nwhile :; do sleep 1; done\n");
  a->build();
  ASSERT_EQ(a->screen(), screenWork);
  Headless h(*a);
  for (bool want : {true, false, true}) {
    h.draw();
    h.click(100, 530);
    EXPECT_EQ(a->workOf().details, want);
  }
  h.draw();
  h.click(780, 530);
  EXPECT_EQ(a->screen(), screenStart);
  EXPECT_TRUE(a->buildNow().cancelled);
  EXPECT_EQ(a->message(), "Stopped. Build again to carry on: finished steps are kept.");
  ASSERT_TRUE(waitBuild(*a));
}

TEST(PlayLabel, Captions) {
  struct Case {
    std::string path, label;
  };
  const std::vector<Case> cases = {
      {"/home/p/kestrune/port/Foo (kestrune).cmd", "Play Foo"},
      {"C:\\Games\\kestrune\\port\\Foo.bat", "Play Foo"},
      {"/x/Play Foo.cmd", "Play Play Foo"},
      {"/x/Foo(kestrune).sh", "Play Foo"},
      {"/x/skyreach.tar.sh", "Play skyreach.tar"},
      // A dot in a folder's name is no extension.
      {"/x/some.dir/run", "Play run"},
      {"C:\\some.dir\\run", "Play run"},
      {"run.sh", "Play run"},
      {"/x/  Spaced(kestrune).sh", "Play Spaced"},
      // "(kestrune)" goes only at the very end, before trimming.
      {"/x/Foo (kestrune) .sh", "Play Foo (kestrune)"},
      {"/x/Foo (kestrune) Editor.sh", "Play Foo (kestrune) Editor"},
  };
  for (const Case& c : cases) EXPECT_EQ(playLabel(c.path), c.label) << c.path;
}

TEST_F(ResultScreens, DoneButtons) {
  done.buildDir = "/builds/port";
  done.launchers = {"/builds/port/Skyreach (kestrune).sh", "/builds/port/skyreach-editor.sh"};
  struct Case {
    std::string built, third;
  };
  // The update names the version it would build; a commit hash by its first seven digits.
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  for (const Case& c : {Case{"", "Rebuild"}, Case{"v2", "Rebuild"}, Case{"v2-old", "Update to v2"},
                        Case{"v2-old", "Update to 0123456"}}) {
    // The revision a build would fetch is the port's own: a picked release's tag.
    done.commit = c.third.ends_with("0123456") ? hash : "v2";
    SCOPED_TRACE(c.built);
    done.built = c.built;
    drawDone();
    EXPECT_THAT(f.rec->widgets(), ElementsAre("button \"Play Skyreach\" at (36, 196, 420 x 58), primary",
                                              "button \"Play skyreach-editor\" at (36, 268, 420 x 58), primary",
                                              "button \"Add shortcuts to the desktop\" at (614, 196, 250 x 42)",
                                              "button \"Open the build folder\" at (614, 250, 250 x 42)",
                                              "button \"" + c.third + "\" at (614, 304, 250 x 42)",
                                              "button \"Add to Steam\" at (614, 358, 250 x 42)",
                                              "button \"Show the log\" at (614, 412, 122 x 42)",
                                              "button \"Check the files\" at (742, 412, 122 x 42)",
                                              "button \"Remove this build\" at (614, 466, 250 x 42)"));
  }
  auto t = texts();
  EXPECT_THAT(t, Contains("text \"Ready to play\" at (36, 120), bold 24, #E8EAF0"));
  EXPECT_THAT(t, Contains("text \"Built in /builds/port\" at (36, 156), regular 14, #9AA3B5"));
  EXPECT_THAT(t, Contains("text \"In the game: F11 is fullscreen, F12 changes the scaling.\" at (36, 506), "
                          "regular 14, #9AA3B5"));
  // A 58-high button gets the larger caption.
  const drawn* caption = f.rec->find("text", "Play Skyreach");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->size, 18);
  EXPECT_EQ(caption->font, kindBold);

  done.launchers.clear();
  drawDone();
  EXPECT_EQ(f.rec->widgets().size(), 7u);
  // The third button of the column, pressed where it stands.
  f.in.x = 700;
  f.in.y = 320;
  f.in.pressed = true;
  EXPECT_EQ(f.frame([&](Ui& kit, Canvas& dst) { return drawDoneScreen(kit, dst, done); }).kind, doneKind::rebuild);
}

TEST_F(ResultApp, AddToSteamListsEveryScript) {
  std::string home = tmp / "home", list = home + "/.local/share/Steam/userdata/4711/config/shortcuts.vdf";
  EnvVar xd("XDG_DATA_HOME", std::nullopt), dirs("XDG_DATA_DIRS", tmp / "nothing");
  std::filesystem::create_directories(dirOf(list));
  onDisk({"Skyreach (kestrune).sh", "editor.sh"});
  a->load(port());
  ASSERT_EQ(a->screen(), screenDone);
  settled(w, clock);
  w.click(739, 379);
  EXPECT_TRUE(until([&] { return !a->message().empty(); }));
  EXPECT_EQ(a->message(), "Added to Steam: the game is in your library the next time Steam starts.");

  auto f = decodeKV(readFile(list));
  ASSERT_TRUE(f);
  std::string icon = home + "/.local/share/icons/hicolor/256x256/apps/kestrune-launcher.png";
  EXPECT_TRUE(present(icon));
  struct Want {
    std::string name, exe;
  };
  std::vector<Want> want = {{"Skyreach", dir + "/Skyreach (kestrune).sh"}, {"Skyreach (editor)", dir + "/editor.sh"}};
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(want[i].name);
    kvNode* e = f->root.find(std::to_string(i));
    ASSERT_NE(e, nullptr);
    std::map<std::string, std::string> got;
    for (const char* k : {"AppName", "Exe", "StartDir", "icon"})
      if (kvNode* v = e->find(k); v && v->str()) got[k] = *v->str();
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"AppName", want[i].name},
                                                       {"Exe", "\"" + want[i].exe + "\""},
                                                       {"StartDir", "\"" + dir + "\""},
                                                       {"icon", icon}}));
  }
  EXPECT_EQ(f->root.find("2"), nullptr);
}

TEST_F(ResultScreens, FailBoxAndTail) {
  // Sixteen numbered lines among blank and space-only ones, some with
  // trailing spaces; the last, still being written, is empty.
  std::deque<std::string> out;
  for (int i = 1; i <= 16; i++) {
    out.push_back("out " + std::to_string(i) + (i % 4 == 0 ? "   " : ""));
    if (i % 5 == 0) out.insert(out.end(), {"", "   ", "\t "});
  }
  out.push_back("");
  fail.build = held(out);

  struct Case {
    int reasonLines;
    std::vector<std::string> box;
    int tailShown;  // the newest of "out 5" to "out 16", oldest first: a short box keeps the last line
  };
  const std::vector<Case> cases = {
      {1, {"rect (44, 220, 812 x 286), #0A0C11", "rect (36, 228, 828 x 270), #0A0C11"}, 12},
      {2, {"rect (44, 220, 812 x 286), #0A0C11", "rect (36, 228, 828 x 270), #0A0C11"}, 12},
      {3, {"rect (44, 240, 812 x 266), #0A0C11", "rect (36, 248, 828 x 250), #0A0C11"}, 12},
      {12, {"rect (44, 456, 812 x 50), #0A0C11", "rect (36, 464, 828 x 34), #0A0C11"}, 2},
      {13, {"rect (44, 480, 812 x 26), #0A0C11", "rect (36, 488, 828 x 10), #0A0C11"}, 0},
      {14, {"rect (37, 504, 826 x 2), #0A0C11", "rect (36, 505, 828 x 0), #0A0C11"}, 0},
      // No room left: no box at all rather than one of negative height.
      {15, {}, 0},
      {20, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reasonLines);
    std::vector<std::string> wantWhy;
    fail.build.reason.clear();
    for (int i = 0; i < c.reasonLines; i++) {
      std::string line = "Reason line " + std::to_string(i + 1);
      fail.build.reason += (i ? "\n" : "") + line;
      // Lines that would start below the window are not drawn at all.
      if (160 + 24 * i < 580)
        wantWhy.push_back(fmt::format("text \"{}\" at (36, {}), regular 16, #E8EAF0", line, 160 + 24 * i));
    }
    drawFail();
    std::vector<std::string> gotWhy;
    for (const drawn& d : f.rec->ops())
      if (d.kind == "text" && d.x == 36 && d.y >= 160) gotWhy.push_back(describe(d));
    EXPECT_EQ(gotWhy, wantWhy);
    EXPECT_EQ(rectsIn(*f.rec, rgb(0x0A0C11)), c.box);
    double top = std::max(220, 160 + 24 * c.reasonLines + 8);
    std::vector<std::string> tail;
    for (int i = 0; i < c.tailShown; i++)
      tail.push_back(
          fmt::format("text \"out {}\" at (52, {:g}), mono 12, #9AA3B5", 17 - c.tailShown + i, top + 12 + 16.5 * i));
    EXPECT_EQ(output(), tail);
  }
  EXPECT_THAT(texts(), Contains("text \"The build stopped\" at (36, 120), bold 24, #FF6B6B"));
}

TEST_F(ResultScreens, FailWrapsTheReason) {
  std::string reason;
  for (int i = 0; i < 8; i++) reason += "Could not download corvalent/port. Check the internet connection. ";
  fail.build.reason = reason;
  drawFail();
  auto lines = f.kit.wrap(reason, 16, kindRegular, 828);
  ASSERT_GE(lines.size(), 3u);
  std::vector<std::string> want, got;
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_LE(f.kit.width(lines[i], 16, kindRegular), 828);
    want.push_back(fmt::format("text \"{}\" at (36, {}), regular 16, #E8EAF0", lines[i], 160 + 24 * i));
  }
  for (const drawn& d : f.rec->ops())
    if (d.kind == "text" && d.x == 36 && d.y >= 160 && d.y < 500) got.push_back(describe(d));
  EXPECT_EQ(got, want);
  double top = std::max<double>(220, 160 + 24 * lines.size() + 8);
  EXPECT_EQ(rectsIn(*f.rec, rgb(0x0A0C11)).at(0), fmt::format("rect (44, {}, 812 x {}), #0A0C11", top, 506 - top));
}

TEST_F(ResultScreens, FailButtons) {
  fail.build.reason = "The setup ended with exit code 2.";
  struct Case {
    std::string log, open;
    size_t targets;
  };
  // The output box is a stop of its own, before the buttons.
  for (const Case& c : {Case{"", "button \"Open the log\" at (208, 518, 160 x 40), disabled", 3},
                        Case{"/builds/logs/port.log", "button \"Open the log\" at (208, 518, 160 x 40)", 4}}) {
    fail.build.logPath = c.log;
    drawFail();
    EXPECT_THAT(f.rec->widgets(), ElementsAre("button \"Back\" at (36, 518, 160 x 40)", c.open,
                                              "button \"Try again\" at (664, 518, 200 x 40), primary"));
    // A disabled button registers no target.
    EXPECT_EQ(f.kit.targets.size(), c.targets);
  }
  f.in.x = 100;
  f.in.y = 530;
  f.in.pressed = true;
  EXPECT_EQ(f.frame([&](Ui& kit, Canvas& dst) { return drawFailScreen(kit, dst, fail); }).kind, failKind::back);
}

// A build that fails shows the fail screen; "Try again" builds again.
TEST_F(screenFlow, FailTryAgain) {
  serveSetup("echo broken\nexit 3\n");
  Headless w(*a);
  a->build();
  ASSERT_TRUE(waitBuild(*a));
  ASSERT_EQ(a->screen(), screenFail);
  w.tick();
  EXPECT_THAT(described(*w.rec, "text"),
              Contains("text \"The setup ended with exit code 3.\" at (36, 160), regular 16, #E8EAF0"));
  EXPECT_THAT(textsAt(*w.rec, 52, 220, 490), Contains("broken"));
  EXPECT_THAT(w.rec->widgets(), Contains("button \"Open the log\" at (208, 518, 160 x 40)"));
  // A double-click on "Try again": the second press lands on the work screen's
  // Cancel, which must not act so soon after the screen appeared.
  w.click(780, 530);
  EXPECT_EQ(a->screen(), screenWork);
  w.draw();
  EXPECT_NE(w.rec->find("button", "Cancel"), nullptr);
  clock.pass(std::chrono::milliseconds(150));
  w.click(780, 530);
  ASSERT_TRUE(waitBuild(*a));
  EXPECT_EQ(a->screen(), screenFail);
  EXPECT_EQ(a->buildNow().reason, "The setup ended with exit code 3.");
  EXPECT_EQ(srv.hits(archive()), 2);
}

namespace {

// Numbered lines through the build's own output path, each one ended.
void feed(BuildRun& r, const std::string& word, int from, int to, const std::string& between = "") {
  std::string s;
  for (int i = from; i <= to; i++) s += word + " " + std::to_string(i) + "\n" + between;
  buildRunProbe::out(r, s);
}

}  // namespace

// The build's output fed to a run of the test's own, and the window's build
// showing a copy of it: the work screen with the details open.
TEST_F(ResultApp, WorkBoxScrollsAndStaysPinnedToTheEnd) {
  Tasks tasks;
  BuildRun r{tasks, [](int64_t) {}};
  auto more = [&](const std::string& word, int from, int to) {
    feed(r, word, from, to);
    a->stage(screenWork, a->loaded(), true, buildRunProbe::fields(r));
  };
  more("line", 1, 40);
  auto& h = w;
  auto shown = [&] {
    h.draw();
    std::vector<std::string> out = textsAt(*h.rec, 52, 256, 506);
    std::erase(out, "");
    return out.empty() ? std::string("none") : out.front() + " .. " + out.back();
  };
  auto thumbs = [&] {
    int n = 0;
    for (const drawn& d : h.rec->ops()) n += d.kind == "rect" && d.x == 852 && d.w == 4;
    return n;
  };
  settled(h, clock);
  // Fourteen rows: the last one is the line still being written, empty here.
  EXPECT_EQ(shown(), "line 28 .. line 40");
  EXPECT_EQ(thumbs(), 0);

  // A notch up over the box: three lines back, and new output leaves it there.
  h.in.x = 400;
  h.in.y = 400;
  h.in.wheel = 1;
  h.tick();
  EXPECT_EQ(shown(), "line 25 .. line 38");
  EXPECT_GT(thumbs(), 0);
  more("line", 41, 60);
  EXPECT_EQ(shown(), "line 25 .. line 38");
  // A notch down is not the end yet.
  h.in.wheel = -1;
  h.tick();
  EXPECT_EQ(shown(), "line 28 .. line 41");

  // The box by keys: Shift+Tab from the lead (the details button) reaches it.
  h.keys({nav::prev});
  h.keys({nav::end});
  EXPECT_EQ(shown(), "line 48 .. line 60");
  EXPECT_EQ(thumbs(), 0);
  // At the end again: pinned, new output follows.
  more("line", 61, 70);
  EXPECT_EQ(shown(), "line 58 .. line 70");
  h.keys({nav::pageUp});
  EXPECT_EQ(shown(), "line 44 .. line 57");
  h.keys({nav::home});
  EXPECT_EQ(shown(), "line 1 .. line 14");
  // Up at the top stays; down moves a line.
  h.keys({nav::up});
  h.keys({nav::down});
  EXPECT_EQ(shown(), "line 2 .. line 15");
  // The output beyond its 5000 kept lines drops the oldest: the box shows the first still kept.
  more("more", 1, 5000);
  EXPECT_EQ(shown(), "more 2 .. more 15");
  h.keys({nav::end});
  EXPECT_EQ(shown(), "more 4988 .. more 5000");
}

// The fail screen with the output of a run of the test's own: thirty lines
// that say something among blank ones.
TEST_F(ResultApp, FailBoxScrollsThroughTheLinesThatSaySomething) {
  Tasks tasks;
  BuildRun r{tasks, [](int64_t) {}};
  feed(r, "out", 1, 30, "\n   \n");
  buildView ended = buildRunProbe::fields(r);
  ended.reason = "The setup ended with exit code 2.";
  a->stage(screenFail, a->loaded(), false, ended);
  auto& h = w;
  auto shown = [&] {
    h.draw();
    std::vector<std::string> out = textsAt(*h.rec, 52, 220, 506);
    return out.empty() ? std::string("none")
                       : out.front() + " .. " + out.back() + " (" + std::to_string(out.size()) + ")";
  };
  settled(h, clock);
  EXPECT_EQ(shown(), "out 19 .. out 30 (12)");
  // Tab from the lead (Try again) comes round to the box.
  h.keys({nav::next});
  h.keys({nav::up});
  EXPECT_EQ(shown(), "out 18 .. out 29 (12)");
  h.keys({nav::home});
  EXPECT_EQ(shown(), "out 1 .. out 12 (12)");
  h.keys({nav::pageDown});
  EXPECT_EQ(shown(), "out 13 .. out 24 (12)");
  h.in.x = 400;
  h.in.y = 400;
  h.in.wheel = -5;
  h.tick();
  EXPECT_EQ(shown(), "out 19 .. out 30 (12)");
  // A screen that appears anew starts at the end.
  h.keys({nav::home});
  a->stage(screenStart, a->loaded(), false, ended);
  h.draw();
  a->stage(screenFail, a->loaded(), false, ended);
  EXPECT_EQ(shown(), "out 19 .. out 30 (12)");
}

namespace {

// A build's copy as the work and fail screens get it: lines "out 1" to
// "out n", all ended, the last one still empty.
buildView withLines(int n) {
  buildView b;
  b.lines.clear();
  for (int i = 1; i <= n; i++) b.lines.push_back("out " + std::to_string(i));
  b.lines.push_back("");
  b.ends = n;
  b.kept = n + 1;
  b.said = n;
  return b;
}

}  // namespace

// The work screen drawn from a view alone: its buttons, the box's wheel, and
// a box scrolled back past the oldest line still held, which stays on it.
TEST(WorkView, ButtonsAndTheBoxGiveTheirActions) {
  const std::optional<int64_t> same;
  struct Case {
    const char* name;
    bool details;
    int64_t end;
    bool saying;
    int64_t ends, kept;  // of the output
    std::string press;   // a label, or nothing: then the wheel
    double notches;
    workKind kind;
    std::optional<int64_t> to;
  };
  const std::vector<Case> cases = {
      {"show details", false, -1, false, 40, 41, "Show details", 0, workKind::details, same},
      {"hide details", true, -1, false, 40, 41, "Hide details", 0, workKind::details, same},
      {"cancel", false, -1, false, 40, 41, "Cancel", 0, workKind::cancel, same},
      {"a frame with no input", true, -1, false, 40, 41, "", 0, workKind::none, same},
      {"a notch up from the end", true, -1, false, 40, 41, "", 1, workKind::none, 38},
      {"a notch up from further back", true, 20, false, 40, 41, "", 1, workKind::none, 17},
      {"no further than the first rows", true, 20, false, 40, 41, "", 5, workKind::none, 14},
      {"fewer rows beside a message", true, 20, true, 40, 41, "", 5, workKind::none, 13},
      {"back down to the end follows it", true, 38, false, 40, 41, "", -1, workKind::none, -1},
      {"down at the end stays there", true, -1, false, 40, 41, "", -1, workKind::none, -1},
      {"no box, no wheel", false, -1, false, 40, 41, "", 1, workKind::none, same},
      // Lines 0 to 50 have gone: the box ends 14 lines after the first one held.
      {"held within what is kept", true, 20, false, 100, 50, "", 0, workKind::none, 65},
      {"and one row fewer beside a message", true, 20, true, 100, 50, "", 0, workKind::none, 64},
      {"and the wheel from there", true, 20, false, 100, 50, "", -1, workKind::none, 68},
      {"a box within what is kept stays", true, 70, false, 100, 50, "", 0, workKind::none, same},
      {"a press with the box held", true, 20, false, 100, 50, "Hide details", 0, workKind::details, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workView v;
    v.build = withLines(40);
    v.build.ends = c.ends;
    v.build.kept = c.kept;
    v.details = c.details;
    v.end = c.end;
    v.saying = c.saying;
    v.accent = rgb(0x2F7FD0);
    viewFrames<workAction> f([&](Ui& kit, Canvas& dst) { return drawWorkScreen(kit, dst, v); });
    workAction got = f.pressOrWheel(c.press, c.notches);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.end, c.to);
  }
}

// The done screen drawn from a view alone: each button gives its action, the
// play buttons and the folder's with the path they are for.
TEST(DoneView, EachButtonGivesItsAction) {
  doneView v;
  v.buildDir = "/builds/port";
  v.launchers = {"/builds/port/Skyreach (kestrune).sh", "/builds/port/editor.sh"};
  v.commit = "v2";
  v.built = "v1";
  doneView current = v;
  current.built = "v2";
  doneView checking = v;
  checking.checking = true;
  checking.checked = 2;
  checking.toCheck = 5;
  doneView damaged = v;
  damaged.repair = true;
  doneView rechecking = damaged;
  rechecking.checking = true;
  struct Case {
    const char* name;
    const doneView& v;
    std::string label;
    doneKind want;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"play", v, "Play Skyreach", doneKind::play, "/builds/port/Skyreach (kestrune).sh"},
      {"play the second", v, "Play editor", doneKind::play, "/builds/port/editor.sh"},
      {"shortcuts", v, "Add shortcuts to the desktop", doneKind::desktop, ""},
      {"folder", v, "Open the build folder", doneKind::openFolder, "/builds/port"},
      {"update", v, "Update to v2", doneKind::rebuild, ""},
      {"rebuild", current, "Rebuild", doneKind::rebuild, ""},
      {"steam", v, "Add to Steam", doneKind::steam, ""},
      {"log", v, "Show the log", doneKind::log, ""},
      {"check", v, "Check the files", doneKind::check, ""},
      {"stop the check", checking, "Stop (40 %)", doneKind::check, ""},
      {"repair", damaged, "Repair", doneKind::repair, ""},
      {"a check under way is stopped, not repaired", rechecking, "Stop (0 %)", doneKind::check, ""},
      {"remove", v, "Remove this build", doneKind::remove, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewFrames<doneAction> f([&](Ui& kit, Canvas& dst) { return drawDoneScreen(kit, dst, c.v); });
    auto got = f.press(c.label);
    ASSERT_TRUE(got) << c.label << " is not drawn";
    EXPECT_EQ(got->kind, c.want);
    EXPECT_EQ(got->path, c.path);
    EXPECT_EQ(f.frame().kind, doneKind::none);
  }
}

// The fail screen drawn from a view alone: its buttons (the log's with its
// path) and the box's wheel over the lines that say something.
TEST(FailView, ButtonsAndTheBoxGiveTheirActions) {
  const std::optional<int64_t> same;
  struct Case {
    const char* name;
    std::string log;
    bool canPlay;
    int64_t below;
    std::string press;  // a label, or nothing: then the wheel
    double notches;
    failKind kind;
    std::string path;
    std::optional<int64_t> to;
  };
  const std::string log = "/builds/logs/port.log";
  const std::vector<Case> cases = {
      {"back", log, false, 0, "Back", 0, failKind::back, "", same},
      {"back with a build to play", log, true, 0, "Back", 0, failKind::back, "", same},
      {"the log", log, false, 0, "Open the log", 0, failKind::log, log, same},
      {"no log to open", "", false, 0, "Open the log", 0, failKind::none, "", same},
      {"back to play", log, true, 0, "Back to play", 0, failKind::play, "", same},
      {"try again", log, false, 0, "Try again", 0, failKind::retry, "", same},
      {"a notch up", log, false, 0, "", 1, failKind::none, "", 3},
      // Thirty lines say something, twelve rows show them.
      {"no further than the first", log, false, 0, "", 10, failKind::none, "", 18},
      {"a notch down", log, false, 5, "", -1, failKind::none, "", 2},
      {"down at the end stays there", log, false, 0, "", -1, failKind::none, "", 0},
      {"a frame with no input", log, false, 5, "", 0, failKind::none, "", same},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failView v;
    v.build = withLines(30);
    v.build.reason = "The setup ended with exit code 2.";
    v.build.logPath = c.log;
    v.canPlay = c.canPlay;
    v.below = c.below;
    viewFrames<failAction> f([&](Ui& kit, Canvas& dst) { return drawFailScreen(kit, dst, v); });
    failAction got = f.pressOrWheel(c.press, c.notches);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.below, c.to);
  }
}

// What App makes of its record for the three screens: the port loaded from
// its saved state and build folder, the boxes and details as the screens'
// actions left them, the build's copy as the window holds it.
TEST_F(ResultApp, TheViewsCarryTheRecord) {
  onDisk({"play.sh"}, "v1");
  a->load(port(), "v2");
  buildView b;
  b.lines = numbered(30);
  b.ends = 29;
  b.kept = 30;
  a->stage(screenWork, a->loaded(), true, b);
  a->act(workAction{workKind::none, 20});
  a->act(failAction{failKind::none, "", 4});
  while (a->workOf().frame < 77) w.update();
  a->say("Stopped.");
  workView v = a->workOf();
  EXPECT_TRUE(v.details);
  EXPECT_EQ(v.end, 20);
  EXPECT_TRUE(v.saying);
  EXPECT_EQ(v.frame, 77);
  EXPECT_EQ(v.accent, rgb(0x2F7FD0));
  // The output up to the box's end.
  EXPECT_EQ(v.build.lines.back(), "line 20");
  a->act(workAction{workKind::details, {}});
  EXPECT_FALSE(a->workOf().details);
  EXPECT_EQ(a->workOf().build.lines.back(), "line 30");

  // The build ends as failed: the message said on the work screen stays
  // there.
  a->ended(3);
  ASSERT_EQ(a->screen(), screenFail);
  EXPECT_EQ(a->message(), "Stopped.");
  failView f = a->failOf();
  EXPECT_EQ(f.below, 4);
  EXPECT_FALSE(f.saying);
  EXPECT_TRUE(f.canPlay);

  a->stage(screenDone, a->loaded(), false, b);
  w.draw();
  doneView d = a->doneOf();
  EXPECT_EQ(d.buildDir, dir);
  EXPECT_EQ(d.launchers, std::vector<std::string>{dir + "/play.sh"});
  EXPECT_EQ(d.launchers, a->loaded().launchers);
  EXPECT_EQ(d.commit, "v2");
  EXPECT_EQ(d.built, "v1");
  EXPECT_FALSE(d.checking);
  EXPECT_FALSE(d.repair);
  // A check of the files against a record of four that are all gone: under
  // way until the frame loop hears its end, then a repair is offered.
  treeIndex idx;
  for (const char* p : {"a.dat", "b.dat", "c.dat", "d.dat"}) idx.files.push_back({p, 4, 0, 0644});
  ASSERT_EQ(saveIndex(dir, idx), std::nullopt);
  a->checkFiles();
  EXPECT_TRUE(a->doneOf().checking);
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       a->background().active() > 0 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  d = a->doneOf();
  EXPECT_TRUE(d.checking);
  EXPECT_EQ(d.checked, 4u);
  EXPECT_EQ(d.toCheck, 4u);
  EXPECT_FALSE(d.repair);
  w.update();
  d = a->doneOf();
  EXPECT_FALSE(d.checking);
  EXPECT_TRUE(d.repair);
  EXPECT_THAT(a->message(), HasSubstr("4 files missing"));
}

// What App does with the work, fail and done screens' actions that stay in
// the window: the boxes, the details, the screens they lead to.
TEST_F(ResultApp, AppAppliesTheActions) {
  onDisk({"play.sh"});
  std::string log = tmp / "builds/logs/port-20261217-101500.log";
  writeFile(log, "kestrune installer: corvalent/port at v1, linux/x86_64\nline 1\n");
  struct Case {
    const char* name;
    int from;
    std::function<void(App&)> act;
    int scr;
    int64_t workEnd, failBack;
    bool details;
  };
  const std::vector<Case> cases = {
      {"work box scrolled", screenWork,
       [](App& a) {
         a.act(workAction{workKind::none, 25});
       },
       screenWork, 25, 3, false},
      {"details", screenWork,
       [](App& a) {
         a.act(workAction{workKind::details, {}});
       },
       screenWork, 7, 3, true},
      {"details and the box at the end", screenWork,
       [](App& a) {
         a.act(workAction{workKind::details, -1});
       },
       screenWork, -1, 3, true},
      {"fail box scrolled", screenFail,
       [](App& a) {
         a.act(failAction{failKind::none, "", 9});
       },
       screenFail, 7, 9, false},
      {"fail back", screenFail,
       [](App& a) {
         a.act(failAction{failKind::back, "", {}});
       },
       screenStart, 7, 3, false},
      {"fail log", screenFail,
       [&](App& a) {
         a.act(failAction{failKind::log, log, {}});
       },
       screenLog, 7, 3, false},
      {"rebuild", screenDone,
       [](App& a) {
         a.act(doneAction{doneKind::rebuild, ""});
       },
       screenStart, 7, 3, false},
      {"the newest log", screenDone,
       [](App& a) {
         a.act(doneAction{doneKind::log, ""});
       },
       screenLog, 7, 3, false},
      {"nothing", screenDone, [](App& a) { a.act(doneAction{}); }, screenDone, 7, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = bareApp();
    app->load(port());
    app->stage(c.from, app->loaded(), false, {});
    app->act(workAction{workKind::none, 7});
    app->act(failAction{failKind::none, "", 3});
    c.act(*app);
    EXPECT_EQ(app->screen(), c.scr);
    EXPECT_EQ(app->workOf().end, c.workEnd);
    EXPECT_EQ(app->failOf().below, c.failBack);
    EXPECT_EQ(app->workOf().details, c.details);
    EXPECT_EQ(app->logOf().path, c.scr == screenLog ? log : "");
  }
}

// A repair builds again, and a play button's action starts the script it
// names: the done screen's actions that reach outside the window.
TEST_F(screenFlow, RepairBuildsAgainAndPlayStartsTheScript) {
  std::string played = home / "played";
  serveSetup("printf '#!/bin/sh\\n' > play.sh\n");
  Headless w(*a);
  a->stage(screenDone, a->loaded(), false, {});
  w.tick();
  // A check that finds a file of the last unpacking gone offers the repair.
  treeIndex idx;
  idx.files.push_back({"gone.dat", 4, 0, 0644});
  std::filesystem::create_directories(a->loaded().repoDir());
  ASSERT_EQ(saveIndex(a->loaded().repoDir(), idx), std::nullopt);
  a->checkFiles();
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !a->doneOf().repair && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    w.tick();
  ASSERT_TRUE(a->doneOf().repair);
  a->act(doneAction{doneKind::repair, ""});
  EXPECT_FALSE(a->doneOf().repair);
  EXPECT_EQ(a->screen(), screenWork);
  ASSERT_TRUE(waitBuild(*a));
  ASSERT_EQ(a->screen(), screenDone);
  EXPECT_EQ(srv.hits(archive()), 1);
  ASSERT_EQ(a->loaded().launchers.size(), 1u);
  std::string script = a->loaded().launchers[0];
  EXPECT_EQ(a->doneOf().launchers, a->loaded().launchers);

  // The built script, made to leave a mark where the test can see it.
  writeFile(script, "#!/bin/sh\necho played > '" + played + "'\n", 0755);
  a->act(doneAction{doneKind::play, script});
  bool there = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !there && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    there = std::filesystem::exists(played);
  EXPECT_TRUE(there);
  EXPECT_EQ(readFile(played), "played\n");
}
