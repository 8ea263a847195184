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
#include "viewhelp.h"

using namespace kestrune;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class ResultScreens : public screenTest {
protected:
  // The first piece of each rounded bar at y 196: track, fill, highlight.
  std::vector<drawn> bar() {
    std::vector<drawn> out;
    for (const drawn& d : h.rec->ops())
      if (d.kind == "rect" && d.y == 196 && d.h == 14) out.push_back(d);
    return out;
  }
  // The monospaced output lines drawn at x 52.
  std::vector<std::string> output() {
    std::vector<std::string> out;
    for (const drawn& d : h.rec->ops())
      if (d.kind == "text" && d.x == 52) out.push_back(describe(d));
    return out;
  }
};

std::deque<std::string> numbered(int n) {
  std::deque<std::string> out;
  for (int i = 1; i <= n; i++) out.push_back("line " + std::to_string(i));
  return out;
}

}  // namespace

TEST_F(ResultScreens, WorkStepLineAndBar) {
  a->scr = screenWork;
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
    buildRunProbe::fields(a->run).step = c.step;
    buildRunProbe::fields(a->run).steps = c.steps;
    buildRunProbe::fields(a->run).stepText = c.text;
    buildRunProbe::fields(a->run).bar = c.bar;
    a->frame = 0;
    h.draw();
    EXPECT_THAT(texts(), Contains("text \"" + c.line + "\" at (36, 162), regular 16, #E8EAF0"));
    auto b = bar();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(describe(b[0]), "rect (43, 196, 814 x 14), #1A1F2B");
    EXPECT_EQ(b[1].c, a->port.accent);
    EXPECT_NEAR(roundWidth(b[1], 36), 828 * c.f, 1e-3);
    // At frame 0 the highlight starts at the left: min(60, fill) wide.
    EXPECT_EQ(b[2].c, rgb(0x61B1FF));
    EXPECT_NEAR(roundWidth(b[2], 36), std::min(60.0, 828 * c.f), 1e-3);
  }
  EXPECT_THAT(texts(), Contains("text \"Building your kestrune\" at (36, 120), bold 24, #E8EAF0"));
  EXPECT_THAT(h.rec->widgets(), ElementsAre("button \"Show details\" at (36, 518, 160 x 40)",
                                            "button \"Cancel\" at (704, 518, 160 x 40)"));
}

TEST_F(ResultScreens, WorkShowsTheFetch) {
  a->scr = screenWork;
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
    buildRunProbe::fields(a->run).fetch = c.f;
    buildRunProbe::fields(a->run).step = c.step;
    buildRunProbe::fields(a->run).steps = c.steps;
    buildRunProbe::fields(a->run).bar = 0.1;
    a->frame = 0;
    h.draw();
    std::vector<std::string> right;
    for (const drawn& d : h.rec->ops())
      if (d.kind == "text" && d.y == 222 && d.x > 36) {
        right.push_back(d.label);
        // Its right edge where the bar's is, in the palette's ink.
        EXPECT_NEAR(d.x + a->kit.width(d.label, 14, kindRegular), 864, 1e-6);
        EXPECT_EQ(describe(d).substr(describe(d).find(" at (")),
                  fmt::format(" at ({:g}, 222), regular 14, #E8EAF0", d.x));
      }
    if (c.shown.empty()) {
      EXPECT_TRUE(right.empty());
    } else {
      EXPECT_THAT(right, ElementsAre(c.shown));
    }
    // The elapsed line stays where it was.
    EXPECT_EQ(textsAt(*h.rec, 36, 222, 223).size(), 1u);
    auto b = bar();
    ASSERT_EQ(b.size(), c.stripe ? 4u : 3u);
    EXPECT_NEAR(roundWidth(b[1], 36), 82.8, 1e-3);
    if (c.stripe) {
      // Beyond the fill, in the track's lighter colour, and it moves.
      EXPECT_GE(b[3].x, 36 + 82.8);
      EXPECT_EQ(b[3].c, lighten(panel, 40));
      double was = b[3].x;
      a->frame = 30;
      h.draw();
      EXPECT_GT(bar()[3].x, was);
    }
  }
}

TEST_F(ResultScreens, WorkHighlightMoves) {
  a->scr = screenWork;
  buildRunProbe::fields(a->run).step = buildRunProbe::fields(a->run).steps = 11;
  buildRunProbe::fields(a->run).stepText = "Linking";
  buildRunProbe::fields(a->run).bar = 10.0 / 11;
  // 60 units wide, it crosses the filled part in 90 frames.
  double fill = 828 * 10.0 / 11;
  struct Case {
    int64_t frame;
    double left;
  };
  for (const Case& c : {Case{0, 36}, Case{30, 36 + (fill - 60) / 3}, Case{45, 36 + (fill - 60) / 2}, Case{90, 36},
                        Case{135, 36 + (fill - 60) / 2}}) {
    a->frame = c.frame;
    h.draw();
    auto b = bar();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_NEAR(b[2].x - 7, c.left, 1e-3) << c.frame;
    EXPECT_NEAR(b[2].w, 46, 1e-3);
  }
}

TEST_F(ResultScreens, WorkStepLineIsFitted) {
  a->scr = screenWork;
  buildRunProbe::fields(a->run).step = 2;
  buildRunProbe::fields(a->run).steps = 9;
  buildRunProbe::fields(a->run).stepText = std::string(200, 'x') + " end";
  h.draw();
  auto shown = textsAt(*h.rec, 36, 162, 163);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].starts_with("Step 2 of 9:  xx")) << shown[0];
  EXPECT_THAT(shown[0], HasSubstr(" … "));
  EXPECT_LE(a->kit.width(shown[0], 16, kindRegular), 828);
}

TEST_F(ResultScreens, WorkElapsedTime) {
  a->scr = screenWork;
  // Drawn a moment after the start is set: the last digit may have moved on.
  struct Case {
    int seconds;
    std::string shown;
  };
  for (const Case& c : {Case{754, R"(12m3\ds)"}, Case{3600, R"(1h0m\ds)"}, Case{45, R"(4\ds)"}}) {
    buildRunProbe::fields(a->run).start = std::chrono::steady_clock::now() - std::chrono::seconds(c.seconds);
    h.draw();
    auto shown = textsAt(*h.rec, 36, 222, 223);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(RE2::FullMatch(shown[0], c.shown + R"( so far\. The first build is long; you can leave it running\.)"))
        << shown[0];
    EXPECT_EQ(h.rec->find("text", shown[0])->c, dim);
  }
}

TEST_F(ResultScreens, WorkDetails) {
  a->scr = screenWork;
  struct Case {
    int lines;
    bool details;
    int first, last;  // numbers of the lines shown
  };
  for (const Case& c : {Case{20, true, 7, 20}, Case{3, true, 1, 3}, Case{14, true, 1, 14}, Case{20, false, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.lines << (c.details ? " shown" : " hidden"));
    buildRunProbe::fields(a->run).lines = numbered(c.lines);
    a->details = c.details;
    h.draw();
    std::vector<std::string> want;
    for (int n = c.first; n <= c.last; n++)
      want.push_back(fmt::format("text \"line {}\" at (52, {:g}), mono 12, #9AA3B5", n, 268 + 16.5 * (n - c.first)));
    EXPECT_EQ(output(), want);
    if (c.details) {
      EXPECT_THAT(rectsIn(*h.rec, rgb(0x0A0C11)),
                  ElementsAre("rect (44, 256, 812 x 250), #0A0C11", "rect (36, 264, 828 x 234), #0A0C11"));
    } else {
      EXPECT_TRUE(rectsIn(*h.rec, rgb(0x0A0C11)).empty());
    }
    EXPECT_NE(h.rec->find("button", c.details ? "Hide details" : "Show details"), nullptr);
  }

  buildRunProbe::fields(a->run).lines = {std::string(300, 'o') + "!"};
  a->details = true;
  h.draw();
  auto shown = textsAt(*h.rec, 52, 268, 269);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0], HasSubstr(" … "));
  EXPECT_LE(a->kit.width(shown[0], 12, kindMono), 796);
}

TEST_F(ResultScreens, WorkClicks) {
  a->scr = screenWork;
  for (bool want : {true, false, true}) {
    h.draw();
    h.click(100, 530);
    EXPECT_EQ(a->details, want);
  }
  h.draw();
  h.click(780, 530);
  EXPECT_EQ(a->scr, screenStart);
  EXPECT_TRUE(buildRunProbe::fields(a->run).cancelled);
  EXPECT_EQ(a->msg, "Stopped. Build again to carry on: finished steps are kept.");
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
  a->scr = screenDone;
  a->port.launchers = {tmp / "builds/port/Skyreach (kestrune).sh", tmp / "builds/port/skyreach-editor.sh"};
  // The revision a build would fetch is the port's own: a picked release's tag.
  a->port.commit = "v2";
  struct Case {
    std::string built, third;
  };
  // The update names the version it would build; a commit hash by its first seven digits.
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  for (const Case& c : {Case{"", "Rebuild"}, Case{"v2", "Rebuild"}, Case{"v2-old", "Update to v2"},
                        Case{"v2-old", "Update to 0123456"}}) {
    a->port.commit = c.third.ends_with("0123456") ? hash : "v2";
    SCOPED_TRACE(c.built);
    a->port.st.Built = c.built;
    h.draw();
    EXPECT_THAT(h.rec->widgets(), ElementsAre("button \"Play Skyreach\" at (36, 196, 420 x 58), primary",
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
  EXPECT_THAT(t, Contains("text \"Built in " + tmp / "builds/port" + "\" at (36, 156), regular 14, #9AA3B5"));
  EXPECT_THAT(t, Contains("text \"In the game: F11 is fullscreen, F12 changes the scaling.\" at (36, 506), "
                          "regular 14, #9AA3B5"));
  // A 58-high button gets the larger caption.
  const drawn* caption = h.rec->find("text", "Play Skyreach");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->size, 18);
  EXPECT_EQ(caption->font, kindBold);

  a->port.launchers.clear();
  h.draw();
  EXPECT_EQ(h.rec->widgets().size(), 7u);
  h.click(700, 320);
  EXPECT_EQ(a->scr, screenStart);
}

TEST_F(ResultScreens, AddToSteamListsEveryScript) {
  std::string home = tmp / "home", list = home + "/.local/share/Steam/userdata/4711/config/shortcuts.vdf";
  EnvVar hv("HOME", home), xd("XDG_DATA_HOME", std::nullopt), dirs("XDG_DATA_DIRS", tmp / "nothing");
  std::filesystem::create_directories(dirOf(list));
  a->scr = screenDone;
  a->port.m.Title = "Skyreach";
  std::string dir = tmp / "builds/port";
  a->port.launchers = {dir + "/Skyreach (kestrune).sh", dir + "/editor.sh"};
  settled(h, clock);
  h.click(739, 379);
  for (int i = 0; i < 6000 && a->msg.empty(); i++) {
    h.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(a->msg, "Added to Steam: the game is in your library the next time Steam starts.");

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
  a->scr = screenFail;
  // Sixteen numbered lines among blank and space-only ones, some with
  // trailing spaces; the last, still being written, is empty.
  std::deque<std::string> out;
  for (int i = 1; i <= 16; i++) {
    out.push_back("out " + std::to_string(i) + (i % 4 == 0 ? "   " : ""));
    if (i % 5 == 0) out.insert(out.end(), {"", "   ", "\t "});
  }
  out.push_back("");
  buildRunProbe::fields(a->run).lines = out;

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
    buildRunProbe::fields(a->run).reason.clear();
    for (int i = 0; i < c.reasonLines; i++) {
      std::string line = "Reason line " + std::to_string(i + 1);
      buildRunProbe::fields(a->run).reason += (i ? "\n" : "") + line;
      // Lines that would start below the window are not drawn at all.
      if (160 + 24 * i < 580)
        wantWhy.push_back(fmt::format("text \"{}\" at (36, {}), regular 16, #E8EAF0", line, 160 + 24 * i));
    }
    h.draw();
    std::vector<std::string> gotWhy;
    for (const drawn& d : h.rec->ops())
      if (d.kind == "text" && d.x == 36 && d.y >= 160) gotWhy.push_back(describe(d));
    EXPECT_EQ(gotWhy, wantWhy);
    EXPECT_EQ(rectsIn(*h.rec, rgb(0x0A0C11)), c.box);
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
  a->scr = screenFail;
  std::string reason;
  for (int i = 0; i < 8; i++) reason += "Could not download corvalent/port. Check the internet connection. ";
  buildRunProbe::fields(a->run).reason = reason;
  h.draw();
  auto lines = a->kit.wrap(reason, 16, kindRegular, 828);
  ASSERT_GE(lines.size(), 3u);
  std::vector<std::string> want, got;
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_LE(a->kit.width(lines[i], 16, kindRegular), 828);
    want.push_back(fmt::format("text \"{}\" at (36, {}), regular 16, #E8EAF0", lines[i], 160 + 24 * i));
  }
  for (const drawn& d : h.rec->ops())
    if (d.kind == "text" && d.x == 36 && d.y >= 160 && d.y < 500) got.push_back(describe(d));
  EXPECT_EQ(got, want);
  double top = std::max<double>(220, 160 + 24 * lines.size() + 8);
  EXPECT_EQ(rectsIn(*h.rec, rgb(0x0A0C11)).at(0), fmt::format("rect (44, {}, 812 x {}), #0A0C11", top, 506 - top));
}

TEST_F(ResultScreens, FailButtons) {
  a->scr = screenFail;
  buildRunProbe::fields(a->run).reason = "The setup ended with exit code 2.";
  struct Case {
    std::string log, open;
    size_t targets;
  };
  // The output box is a stop of its own, before the buttons.
  for (const Case& c : {Case{"", "button \"Open the log\" at (208, 518, 160 x 40), disabled", 3},
                        Case{tmp / "port.log", "button \"Open the log\" at (208, 518, 160 x 40)", 4}}) {
    buildRunProbe::fields(a->run).logPath = c.log;
    h.draw();
    EXPECT_THAT(h.rec->widgets(), ElementsAre("button \"Back\" at (36, 518, 160 x 40)", c.open,
                                              "button \"Try again\" at (664, 518, 200 x 40), primary"));
    // A disabled button registers no target.
    EXPECT_EQ(a->kit.targets.size(), c.targets);
  }
  h.click(100, 530);
  EXPECT_EQ(a->scr, screenStart);
}

// A build that fails shows the fail screen; "Try again" builds again.
TEST_F(screenFlow, FailTryAgain) {
  serveSetup("echo broken\nexit 3\n");
  Headless w(*a);
  a->build();
  ASSERT_TRUE(waitBuild(*a));
  ASSERT_EQ(a->scr, screenFail);
  w.tick();
  EXPECT_THAT(described(*w.rec, "text"),
              Contains("text \"The setup ended with exit code 3.\" at (36, 160), regular 16, #E8EAF0"));
  EXPECT_THAT(textsAt(*w.rec, 52, 220, 490), Contains("broken"));
  EXPECT_THAT(w.rec->widgets(), Contains("button \"Open the log\" at (208, 518, 160 x 40)"));
  // A double-click on "Try again": the second press lands on the work screen's
  // Cancel, which must not act so soon after the screen appeared.
  w.click(780, 530);
  EXPECT_EQ(a->scr, screenWork);
  w.draw();
  EXPECT_NE(w.rec->find("button", "Cancel"), nullptr);
  clock.pass(std::chrono::milliseconds(150));
  w.click(780, 530);
  ASSERT_TRUE(waitBuild(*a));
  EXPECT_EQ(a->scr, screenFail);
  EXPECT_EQ(a->run.snapshot().reason, "The setup ended with exit code 3.");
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

TEST_F(ResultScreens, WorkBoxScrollsAndStaysPinnedToTheEnd) {
  a->scr = screenWork;
  a->details = true;
  feed(a->run, "line", 1, 40);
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
  feed(a->run, "line", 41, 60);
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
  feed(a->run, "line", 61, 70);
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
  feed(a->run, "more", 1, 5000);
  EXPECT_EQ(shown(), "more 2 .. more 15");
  h.keys({nav::end});
  EXPECT_EQ(shown(), "more 4988 .. more 5000");
}

TEST_F(ResultScreens, FailBoxScrollsThroughTheLinesThatSaySomething) {
  a->scr = screenFail;
  buildRunProbe::fields(a->run).reason = "The setup ended with exit code 2.";
  feed(a->run, "out", 1, 30, "\n   \n");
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
  a->scr = screenStart;
  h.draw();
  a->scr = screenFail;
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

// What App makes of its record for the three screens.
TEST_F(ResultScreens, TheViewsCarryTheRecord) {
  a->port.launchers = {tmp / "builds/port/play.sh"};
  a->port.commit = "v2";
  a->port.st.Built = "v1";
  a->details = true;
  a->workEnd = 20;
  a->failBack = 4;
  a->frame = 77;
  a->scr = screenWork;
  a->say("Stopped.");
  buildRunProbe::fields(a->run).lines = numbered(30);
  buildRunProbe::fields(a->run).ends = 29;
  buildRunProbe::fields(a->run).kept = 30;
  workView w = a->workOf();
  EXPECT_TRUE(w.details);
  EXPECT_EQ(w.end, 20);
  EXPECT_TRUE(w.saying);
  EXPECT_EQ(w.frame, 77);
  EXPECT_EQ(w.accent, rgb(0x2F7FD0));
  // The output up to the box's end.
  EXPECT_EQ(w.build.lines.back(), "line 20");
  a->details = false;
  EXPECT_EQ(a->workOf().build.lines.back(), "line 30");

  a->scr = screenFail;
  failView f = a->failOf();
  EXPECT_EQ(f.below, 4);
  EXPECT_FALSE(f.saying);
  EXPECT_TRUE(f.canPlay);

  a->scr = screenDone;
  doneView d = a->doneOf();
  EXPECT_EQ(d.buildDir, tmp / "builds/port");
  EXPECT_EQ(d.launchers, a->port.launchers);
  EXPECT_EQ(d.commit, "v2");
  EXPECT_EQ(d.built, "v1");
  EXPECT_FALSE(d.checking);
  EXPECT_FALSE(d.repair);
  a->fileCheck.repairOffered = true;
  a->fileCheck.running = std::make_shared<checkProgress>();
  a->fileCheck.running->done = 3;
  a->fileCheck.running->total = 4;
  d = a->doneOf();
  EXPECT_TRUE(d.checking);
  EXPECT_EQ(d.checked, 3u);
  EXPECT_EQ(d.toCheck, 4u);
  EXPECT_TRUE(d.repair);
  a->fileCheck.running.reset();
}

// What App does with the work, fail and done screens' actions that stay in
// the window: the boxes, the details, the screens they lead to.
TEST_F(ResultScreens, AppAppliesTheActions) {
  std::string log = tmp / "builds/logs/port-20261217-101500.log";
  writeFile(log, "kestrune installer: corvalent/port at v1, linux/x86_64\nline 1\n");
  struct Case {
    const char* name;
    int from;
    std::function<void(OpenApp&)> act;
    int scr;
    int64_t workEnd, failBack;
    bool details;
  };
  const std::vector<Case> cases = {
      {"work box scrolled", screenWork,
       [](OpenApp& a) {
         a.act(workAction{workKind::none, 25});
       },
       screenWork, 25, 3, false},
      {"details", screenWork,
       [](OpenApp& a) {
         a.act(workAction{workKind::details, {}});
       },
       screenWork, 7, 3, true},
      {"details and the box at the end", screenWork,
       [](OpenApp& a) {
         a.act(workAction{workKind::details, -1});
       },
       screenWork, -1, 3, true},
      {"fail box scrolled", screenFail,
       [](OpenApp& a) {
         a.act(failAction{failKind::none, "", 9});
       },
       screenFail, 7, 9, false},
      {"fail back", screenFail,
       [](OpenApp& a) {
         a.act(failAction{failKind::back, "", {}});
       },
       screenStart, 7, 3, false},
      {"fail log", screenFail,
       [&](OpenApp& a) {
         a.act(failAction{failKind::log, log, {}});
       },
       screenLog, 7, 3, false},
      {"rebuild", screenDone,
       [](OpenApp& a) {
         a.act(doneAction{doneKind::rebuild, ""});
       },
       screenStart, 7, 3, false},
      {"the newest log", screenDone,
       [](OpenApp& a) {
         a.act(doneAction{doneKind::log, ""});
       },
       screenLog, 7, 3, false},
      {"nothing", screenDone, [](OpenApp& a) { a.act(doneAction{}); }, screenDone, 7, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a->scr = c.from;
    a->workEnd = 7;
    a->failBack = 3;
    a->details = false;
    a->logScr.path.clear();
    c.act(*a);
    EXPECT_EQ(a->scr, c.scr);
    EXPECT_EQ(a->workEnd, c.workEnd);
    EXPECT_EQ(a->failBack, c.failBack);
    EXPECT_EQ(a->details, c.details);
    EXPECT_EQ(a->logScr.path, c.scr == screenLog ? log : "");
  }
}

// A repair builds again, and a play button's action starts the script it
// names: the done screen's actions that reach outside the window.
TEST_F(screenFlow, RepairBuildsAgainAndPlayStartsTheScript) {
  std::string played = home / "played";
  serveSetup("printf '#!/bin/sh\\n' > play.sh\n");
  Headless w(*a);
  w.tick();
  a->scr = screenDone;
  a->fileCheck.repairOffered = true;
  a->act(doneAction{doneKind::repair, ""});
  EXPECT_FALSE(a->fileCheck.repairOffered);
  EXPECT_EQ(a->scr, screenWork);
  ASSERT_TRUE(waitBuild(*a));
  ASSERT_EQ(a->scr, screenDone);
  EXPECT_EQ(srv.hits(archive()), 1);
  ASSERT_EQ(a->port.launchers.size(), 1u);
  std::string script = a->port.launchers[0];
  EXPECT_EQ(a->doneOf().launchers, a->port.launchers);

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
