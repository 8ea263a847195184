// The build run's pure parts: output lines and progress, the setup command,
// the reason and closing line that finish settles; and the screen that a real
// build's end picks.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "app.h"
#include "buildhelp.h"
#include "child.h"
#include "fatal.h"
#include "runprobe.h"
#include "testserver.h"
#include "testutil.h"
#include "text.h"

using namespace kestrune;

using kestrune::testing::handRun;

TEST(Out, LinesAndProgress) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    int64_t step, steps;
    std::string stepText;
  };
  // Each case feeds its pieces in order. The expected lines end with "" because the unfinished
  // current line is kept as well. A bracket with no text after it, or one that is not at the
  // line's start, leaves progress alone. A sequence split between pieces is not rejoined, so each
  // of its three bytes becomes a replacement. A carriage return starts the current line over, and
  // only the text after it counts.
  std::vector<Case> cases = {
      {{"[3/12] Compiling\n"}, {"[3/12] Compiling", ""}, 3, 12, "Compiling"},
      {{"  [3/12]   Compiling  \n"}, {"  [3/12]   Compiling  ", ""}, 3, 12, "Compiling"},
      {{"[3/1", "2] Comp", "iling\n"}, {"[3/12] Compiling", ""}, 3, 12, "Compiling"},
      {{"[3/12]\n", "x [3/12] y\n"}, {"[3/12]", "x [3/12] y", ""}, 0, 0, "start"},
      {{"[3/12] a\n[4/12] b\n"}, {"[3/12] a", "[4/12] b", ""}, 4, 12, "b"},
      {{"[99999999999999999999/5] big\n"}, {"[99999999999999999999/5] big", ""}, INT64_MAX, 5, "big"},
      {{"50%\r60%\n"}, {"60%", ""}, 0, 0, "start"},
      {{"a\tb"}, {"a    b"}, 0, 0, "start"},
      {{"bad \xff byte"}, {"bad \xEF\xBF\xBD byte"}, 0, 0, "start"},
      {{"cut \xE2\x82", "\xAC"}, {"cut \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, 0, 0, "start"},
      // Blanks that trimming takes, before a step line and after its bracket.
      {{"\v\f\t[2/3]\t v\n"}, {"\v\f    [2/3]     v", ""}, 2, 3, "v"},
      {{"[7/9]x\n"}, {"[7/9]x", ""}, 7, 9, "x"},
      {{"[/9] x\n[x7/9] y\n[7/] z\n"}, {"[/9] x", "[x7/9] y", "[7/] z", ""}, 0, 0, "start"},
      {{"[1/2] a\r[3/4] b\n"}, {"[3/4] b", ""}, 3, 4, "b"},
  };
  // Every case gets a fresh run with stepText preset to "start", so a case that reads no progress
  // shows it unchanged rather than empty.
  for (const Case& c : cases) {
    handRun r;
    // Setting stepText before any output is what lets the "start" rows prove that no progress line
    // was read.
    buildRunProbe::fields(r.run).stepText = "start";
    for (const auto& p : c.pieces) buildRunProbe::out(r.run, p);
    EXPECT_EQ(
        std::vector<std::string>(buildRunProbe::fields(r.run).lines.begin(), buildRunProbe::fields(r.run).lines.end()),
        c.lines)
        << c.pieces[0];
    EXPECT_EQ(buildRunProbe::fields(r.run).step, c.step) << c.pieces[0];
    EXPECT_EQ(buildRunProbe::fields(r.run).steps, c.steps);
    EXPECT_EQ(buildRunProbe::fields(r.run).stepText, c.stepText);
  }
}

// Progress is read by hand; the pattern itself says what a progress line is.
// Random lines of the pieces that matter, each checked against RE2.
TEST(Out, ProgressLinesAsThePatternMatchesThem) {
  // The pattern requires at least one character of text after the bracket, so "[3/12]" alone never
  // counts, while "[7/9]x" does because \s* may match nothing.
  static const RE2 step(R"(^\[(\d+)/(\d+)\]\s*(.+)$)");
  const std::vector<std::string> bits = {"[",      "]",  "/",   "1", "23",       "99999999999999999999", " ",
                                         "\t",     "\v", "\f",  "a", "\xC3\xA9", "\xE2\x80\x83",         "[3/12]",
                                         "[4/5] ", "\r", "\xFF"};
  auto count = [](const std::string& d) {
    int64_t v = 0;
    // Saturating decimal read: once v*10+d would pass INT64_MAX, the value clamps there, so twenty
    // nines give INT64_MAX, as the run's own reader must.
    for (char c : d) v = v > (INT64_MAX - (c - '0')) / 10 ? INT64_MAX : v * 10 + (c - '0');
    return v;
  };
  // A fixed seed makes every run draw the same 30000 lines, so a failure repeats.
  std::mt19937 rng(5);
  handRun r;
  buildView& f = buildRunProbe::fields(r.run);
  int64_t wantStep = 0, wantSteps = 0, matched = 0;
  std::string wantText;
  for (int n = 0; n < 30000; n++) {
    std::string line;
    // Each line joins zero to eight random bits, so empty lines, lone brackets, blanks, bad bytes
    // and carriage returns all occur.
    for (int k = static_cast<int>(rng() % 9); k > 0; k--) line += bits[rng() % bits.size()];
    buildRunProbe::out(r.run, line + "\n");
    // After the newline the last entry is the new empty current line, so the line just finished
    // sits second from the end.
    const std::string& kept = f.lines[f.lines.size() - 2];
    std::string n1, n2, text;
    // The run's expected progress is matched against the kept, trimmed text, so tab expansion and
    // replaced bytes are already applied, as the run sees them.
    if (RE2::FullMatch(trimSpace(kept), step, &n1, &n2, &text)) {
      wantStep = count(n1);
      wantSteps = count(n2);
      wantText = text;
      matched++;
    }
    // When a line does not match, the wants keep their old values, which checks that such lines
    // leave progress untouched.
    ASSERT_EQ(f.step, wantStep) << ::testing::PrintToString(line);
    ASSERT_EQ(f.steps, wantSteps) << ::testing::PrintToString(line);
    ASSERT_EQ(f.stepText, wantText) << ::testing::PrintToString(line);
  }
  // This guards against a bit mix that would almost never form a progress line and so test
  // nothing.
  EXPECT_GT(matched, 1000);
}

// Each character as decodeRune takes it: well-formed ones kept, every byte
// of a bad one a replacement character, also between long ASCII runs.
TEST(Out, CharactersAsDecodeRuneTakesThem) {
  const std::vector<std::string> seqs = {
      "\xC0\x80",
      "\xC1\xBF",
      "\xC2\x80",
      "\xDF\xBF",
      "\xE0\x80\x80",
      "\xE0\x9F\xBF",
      "\xE0\xA0\x80",
      "\xED\x9F\xBF",
      "\xED\xA0\x80",
      "\xEF\xBF\xBF",
      "\xEF\xBF\xBD",
      "\xF0\x8F\xBF\xBF",
      "\xF0\x90\x80\x80",
      "\xF4\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80",
      "\xFF",
      "\x80",
      "\xE2\x82x",
      "\xE2\x82",
      "\xF0\x9F\x98",
      "\xC3",
      "\x1b\x07\x7f",
      "\xE2\x82\xAC",
  };
  for (const std::string& q : seqs) {
    // Each sequence is tried alone, between two 16-byte ASCII runs, and next to copies of itself,
    // so that both the start of a run and bad bytes directly after good ones are exercised.
    for (const std::string& piece : {q, "abcdefghijklmnop" + q + "qrstuvwxyz012345", "a" + q + q + "b" + q}) {
      std::string want;
      // The expected text is built with decodeRune itself: a well-formed character copies its
      // original bytes, a bad one appends the rune decodeRune returned, and the loop steps on from
      // wherever decodeRune left i.
      for (size_t i = 0; i < piece.size();) {
        size_t at = i;
        bool ok;
        char32_t r = decodeRune(piece, i, &ok);
        if (ok)
          want.append(piece, at, i - at);
        else
          appendRune(want, r);
      }
      handRun r;
      buildRunProbe::out(r.run, piece);
      // There is no newline in any piece, so everything lands in the single current line.
      ASSERT_EQ(buildRunProbe::fields(r.run).lines.size(), 1u);
      EXPECT_EQ(buildRunProbe::fields(r.run).lines.back(), want) << ::testing::PrintToString(piece);
    }
  }
}

TEST(Out, KeepsTheLast5000Lines) {
  handRun r;
  std::string s;
  // 5001 finished lines plus the empty current one make 5002 entries; with the cap of 5000, the
  // first two are dropped.
  for (int i = 1; i <= 5001; i++) s += "line " + std::to_string(i) + "\n";
  buildRunProbe::out(r.run, s);
  ASSERT_EQ(buildRunProbe::fields(r.run).lines.size(), 5000u);
  EXPECT_EQ(buildRunProbe::fields(r.run).lines.front(), "line 3");  // 5001 lines and the empty current one
  // Index 4998 is the last finished line, and index 4999 is the empty current line.
  EXPECT_EQ(buildRunProbe::fields(r.run).lines[4998], "line 5001");
  EXPECT_EQ(buildRunProbe::fields(r.run).lines.back(), "");
}

TEST(Out, LongLinesAreCutOnScreen) {
  const std::string as(100000, 'a');
  std::string es;
  for (int i = 0; i < 50000; i++) es += "\u00e9";
  struct Case {
    const char* what;
    std::string s;
    std::vector<std::string> lines;  // as kept on screen
    int64_t step = 0, steps = 0;
    std::string stepText = "start";
  };
  // A character is appended only while the line holds at most 4092 bytes. ASCII therefore stops at
  // 4093 bytes, two-byte characters at 4094, four spaces after 4090 bytes reach 4094 and drop the
  // second tab, and a replacement after 4092 bytes gives 4095. Progress is still read from the cut
  // line: 6 bracket bytes plus 4087 make 4093.
  const std::vector<Case> cases = {
      {"ASCII", as + "\nnext\n", {as.substr(0, 4093), "next", ""}},
      {"two-byte characters end whole", es + "\n", {es.substr(0, 4094), ""}},
      {"tabs end whole", std::string(4090, 'a') + "\t\tb\n", {std::string(4090, 'a') + "    ", ""}},
      {"a bad byte at the end", std::string(4092, 'a') + "\xff\xff\n", {std::string(4092, 'a') + "\xEF\xBF\xBD", ""}},
      {"progress still read", "[5/9] " + as + "\n", {"[5/9] " + as.substr(0, 4087), ""}, 5, 9, as.substr(0, 4087)},
      {"a carriage return starts over", as + "\r60%\n", {"60%", ""}},
      {"unfinished", as, {as.substr(0, 4093)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handRun r;
    buildRunProbe::fields(r.run).stepText = "start";
    // In the build's 4096-byte pieces.
    for (size_t at = 0; at < c.s.size(); at += 4096) buildRunProbe::out(r.run, std::string_view(c.s).substr(at, 4096));
    EXPECT_EQ(
        std::vector<std::string>(buildRunProbe::fields(r.run).lines.begin(), buildRunProbe::fields(r.run).lines.end()),
        c.lines);
    EXPECT_EQ(buildRunProbe::fields(r.run).step, c.step);
    EXPECT_EQ(buildRunProbe::fields(r.run).steps, c.steps);
    EXPECT_EQ(buildRunProbe::fields(r.run).stepText, c.stepText);
  }
}

// Lines of changing lengths, long and short, in the build's pieces, well
// past the cap: the kept lines are always the last ones as they were.
TEST(Out, LinesPastTheCapKeepTheirText) {
  std::vector<std::string> all;
  std::string s;
  for (int i = 0; i < 12000; i++) {
    // The filler alternates between 'x' and a lone 0xC3 byte that is always followed by another
    // 0xC3 or a newline, so each 0xC3 becomes one replacement character.
    std::string l = std::to_string(i) + std::string(static_cast<size_t>(i * 37 % 5000), i % 2 ? 'x' : '\xC3');
    s += l + "\n";
    all.push_back(l);
  }
  handRun r;
  for (size_t at = 0; at < s.size(); at += 4096) buildRunProbe::out(r.run, std::string_view(s).substr(at, 4096));
  const auto& lines = buildRunProbe::fields(r.run).lines;
  ASSERT_EQ(lines.size(), 5000u);
  EXPECT_EQ(lines.back(), "");
  for (size_t k = 0; k < 4999; k++) {
    // The kept line k is the k-th of the last 4999 input lines, recomputed with the same 4092-byte
    // append rule as on screen.
    std::string l = all[all.size() - 4999 + k], want;
    for (size_t i = 0; i < l.size() && want.size() + 4 <= 4096;) {
      if (l[i] == 'x' || (l[i] >= '0' && l[i] <= '9')) {
        want += l[i];
      } else {
        want += "\xEF\xBF\xBD";
      }
      i++;
    }
    ASSERT_EQ(lines[k], want) << k;
  }
  // ends counts every line that was ended, 12000 here, even though only 4999 of them are still
  // kept.
  EXPECT_EQ(buildRunProbe::fields(r.run).ends, 12000);
}

TEST(Out, ManyLongLinesStayBounded) {
  handRun r;
  const std::string line(20000, 'x');
  for (int i = 0; i < 6000; i++) buildRunProbe::out(r.run, line + "\n");
  ASSERT_EQ(buildRunProbe::fields(r.run).lines.size(), 5000u);
  size_t bytes = 0;
  for (const std::string& l : buildRunProbe::fields(r.run).lines) bytes += l.size();
  // 4999 finished lines each cut to 4093 bytes, plus the empty current line.
  EXPECT_EQ(bytes, 4999u * 4093u);

  // Once short lines follow, the long lines' buffers go with them.
  for (int i = 0; i < 6000; i++) buildRunProbe::out(r.run, "short\n");
  size_t held = 0;
  for (const std::string& l : buildRunProbe::fields(r.run).lines) held += l.capacity();
  // Capacity, not size, is summed, so this fails if strings cut from long lines keep their large
  // buffers after short lines replace them.
  EXPECT_LT(held, 5000u * 512u);
}

TEST(SetupCommand, FillsGameAndChoices) {
  Port p;
  // The command comes from the Setup entry for systemKey. {game} and {choices} are replaced
  // wherever they occur, including twice within one argument.
  p.m.Setup = {{systemKey, {"cmd", "/c", "setup.cmd", "--game", "{game}", "--only", "{choices}", "{game}{game}"}}};
  p.m.Choices = {{"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}};
  p.st.Game = "D:\\Games\\Some Game";
  // Picks come out in the manifest's Choices order, joined with commas; "zzz" is not a choice and
  // is dropped, giving "a,c".
  p.st.Picked = {"c", "zzz", "a"};
  EXPECT_EQ(p.setupCommand(), (std::vector<std::string>{"cmd", "/c", "setup.cmd", "--game", "D:\\Games\\Some Game",
                                                        "--only", "a,c", "D:\\Games\\Some GameD:\\Games\\Some Game"}));
  p.st.Picked.clear();
  EXPECT_EQ(p.setupCommand()[6], "");
  EXPECT_EQ(p.m.Setup[systemKey][4], "{game}");  // the manifest stays as it was
  // With no entry for systemKey, the command is empty.
  p.m.Setup = {{"otheros", {"x"}}};
  EXPECT_TRUE(p.setupCommand().empty());
}

TEST(Finish, Reasons) {
  struct Case {
    std::vector<std::string> output;
    int code;
    bool cancelled;
    std::string preset;
    std::string reason;
    int loggedCode;
  };
  // The reason is taken from the last "Setup stopped:" line, starting after the first marker in
  // that line, trimmed, with its first letter capitalized, including a non-ASCII letter. Exit 0
  // gives no reason, and an unmarked failure gives a generic text with the code. A preset reason
  // wins over the output. Cancelling overrides everything and logs -2.
  std::vector<Case> cases = {
      {{"ok"}, 0, false, "", "", 0},
      {{"Setup stopped: the tools did not install."}, 3, false, "", "The tools did not install.", 3},
      {{"Setup stopped: first", "Setup stopped:  second  ", "more"}, 3, false, "", "Second", 3},
      {{"x Setup stopped: a Setup stopped: b"}, 3, false, "", "A Setup stopped: b", 3},
      {{"nothing"}, 5, false, "", "The setup ended with exit code 5.", 5},
      {{"Setup stopped: why"}, -1, false, "Could not download o/p. Check", "Could not download o/p. Check", -1},
      {{"Setup stopped: why"}, 137, true, "", "Stopped by the player", -2},
      {{"Setup stopped: équipe"}, 2, false, "", "Équipe", 2},
  };
  for (const Case& c : cases) {
    TempDir d;
    // The log is written under XDG_CONFIG_HOME, so each case points it at its own temporary
    // directory and reads only that case's line.
    EnvVar cfg("XDG_CONFIG_HOME", d / "cfg");
    handRun r;
    for (const auto& l : c.output) buildRunProbe::out(r.run, l + "\n");
    buildRunProbe::fields(r.run).reason = c.preset;
    buildRunProbe::fields(r.run).cancelled = c.cancelled;
    buildRunProbe::fields(r.run).running = true;
    bool stopped = false;
    // finish must call the stop hook, clear running and queue exactly one task.
    buildRunProbe::stop(r.run) = [&] { stopped = true; };
    buildRunProbe::finish(r.run, c.code);
    EXPECT_EQ(buildRunProbe::fields(r.run).reason, c.reason);
    EXPECT_FALSE(buildRunProbe::fields(r.run).running);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(r.tasks.pending(), 1u);
    std::string log = readFile(d / "cfg/kestrune-launcher/launcher.log");
    EXPECT_NE(log.find("setup exit " + std::to_string(c.loggedCode) + ": " + c.reason + "\n"), std::string::npos)
        << log;
  }
}

// The build's end picks the screen that follows and records what was built:
// real builds on the loopback server, a setup per case, one stopped midway.
TEST(Finish, FollowUpPicksTheScreen) {
  struct Case {
    const char* what;
    std::string setup;
    bool cancel;
    int screen;
    bool built;
  };
  // The script writes play.sh into the port directory, which is what the done screen needs.
  const std::string launcher = "printf '#!/bin/sh\\n' > play.sh\n";
  // Only an exit of 0 that also leaves play.sh leads to screenDone and records the commit as
  // Built. A zero exit without play.sh, or a nonzero exit with it, fails. Cancelling returns to
  // screenStart.
  const std::vector<Case> cases = {
      {"success with a launcher", launcher, false, screenDone, true},
      {"success with nothing to play", "true\n", false, screenFail, false},
      {"a failure that left a launcher", launcher + "exit 3\n", false, screenFail, false},
      {"stopped by the player", launcher + "echo '[1/2] Waiting'\nexec sleep 300\n", true, screenStart, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loopbackHome h;
    writeFile(h.home / "game/game.dat", "data");
    // The saved state points the game at a directory that holds a data file.
    writeFile(h.home / "cfg/kestrune-launcher/port.json", R"({"game":")" + h.home.path() + R"(/game"})");
    App a;
    a.load(loopbackPort());
    ASSERT_EQ(a.screen(), screenStart);
    // The loopback server serves the port archive under the build's commit, with setup.sh marked
    // executable.
    h.srv.file("/corvalent/port/archive/" + std::string(buildinfo::commit) + ".zip",
               kestrune::testing::makeZip({kestrune::testing::fileItem("port-main/setup.sh", c.setup, 0755)}));
    a.build();
    ASSERT_EQ(a.screen(), screenWork);
    if (c.cancel) {
      // Cancelling only after step 1 is seen ensures the script is really running and sleeping, so
      // the stop is tested midway. The wait is capped at 60 seconds.
      ASSERT_TRUE(kestrune::testing::eventually([&] { return a.buildNow().step == 1; }, std::chrono::seconds(60)));
      a.cancel();
    }
    ASSERT_TRUE(waitBuild(a));
    EXPECT_EQ(a.screen(), c.screen) << a.buildNow().reason;
    EXPECT_EQ(a.loaded().st.Built, c.built ? buildinfo::commit : "");
  }
}

TEST(Duration, Format) {
  using std::chrono::milliseconds, std::chrono::seconds;
  // Durations are cut to whole seconds, so 999 ms shows as 0s. Minutes appear from 60 s with "0s"
  // kept, and hours keep a zero minute field, as in 1h0m7s.
  EXPECT_EQ(kestrune::duration(milliseconds(999)), "0s");
  EXPECT_EQ(kestrune::duration(seconds(59)), "59s");
  EXPECT_EQ(kestrune::duration(seconds(60)), "1m0s");
  EXPECT_EQ(kestrune::duration(seconds(125)), "2m5s");
  EXPECT_EQ(kestrune::duration(seconds(3607)), "1h0m7s");
  EXPECT_EQ(kestrune::duration(seconds(3725)), "1h2m5s");
}

// A frame copies the output's end only: the last 14 lines, and back to the
// 12th that says something, as the work and fail screens show them.
TEST(Snapshot, CopiesTheLinesTheScreensShow) {
  struct Case {
    const char* what;
    std::string output;
    size_t first;  // index in the whole output of the first line copied
  };
  std::string many, gappy;
  for (int i = 0; i < 100; i++) many += "line " + std::to_string(i) + "\n";
  for (int i = 0; i < 30; i++) gappy += "said " + std::to_string(i) + "\n\n\n";
  // The many case has 100 lines plus the empty current one, 101 in all, so the copy starts at 87.
  // In the gappy case, "said" lines sit at every third index from 0 to 87; the 12th from the end
  // is "said 18" at 54, which is earlier than the start of the last 14 at 77, so the copy starts
  // at 54. With only blank lines, no line says something, so all 41 are copied.
  const std::vector<Case> cases = {
      {"short output whole", "a\nb\n", 0},
      {"the last 14 when all say something", many, 101 - 14},
      {"back to the 12th that says something", gappy, 3 * 18},
      {"blank output whole", std::string(40, '\n'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handRun r;
    buildRunProbe::out(r.run, c.output);
    buildRunProbe::fields(r.run).reason = "why";
    const auto& all = buildRunProbe::fields(r.run).lines;
    buildView v = r.run.snapshot();
    EXPECT_EQ(std::vector<std::string>(v.lines.begin(), v.lines.end()),
              std::vector<std::string>(all.begin() + static_cast<ptrdiff_t>(c.first), all.end()));
    // The snapshot carries the reason along with the lines.
    EXPECT_EQ(v.reason, "why");
  }
}
