/*
 * Checks the launcher's command-line parsing in two ways. First, parseFlags is run in-process over
 * a table of argument lists, covering its exit code, the first line it prints and the flag values
 * it yields. Next, the exact usage text is compared. Finally, the built launcher binary is spawned
 * with bad or help flags, and its exit status and streams are checked. An exit code of -1 means
 * parsing went on, and only then are the flag values compared. Code 0 is help and code 2 is an
 * error, which also prints the usage.
 */
#include "flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "testutil.h"

using namespace kestrune;

TEST(Flags, CommandLines) {
  // allDefault is passed as parseFlags's third argument, the default of -all. That is why the
  // empty command line yields all=false in one row and all=true in the next.
  struct Case {
    std::vector<std::string> args;
    bool allDefault;
    int exitCode;      // -1: go on
    const char* says;  // the first line printed, or "" for nothing
    std::string shots;
    bool build;
    bool all;
  };
  // Parsing stops at the first non-flag argument, and also at "--" or a lone "-". So in {"-all",
  // "false"}, "false" is an operand and -all stays true.
  const std::vector<Case> cases = {
      {{}, false, -1, "", "", false, false},
      {{}, true, -1, "", "", false, true},
      {{"-all=false"}, true, -1, "", "", false, false},
      {{"-all"}, false, -1, "", "", false, true},
      {{"--all=0", "-build"}, false, -1, "", "", true, false},
      {{"-shots=x"}, false, -1, "", "x", false, false},
      {{"-shots", "out dir", "-build"}, false, -1, "", "out dir", true, false},
      {{"-shots="}, false, -1, "", "", false, false},
      // The value of -shots is the next argument, whatever it looks like.
      {{"-shots", "-build"}, false, -1, "", "-build", false, false},
      // The first argument that is no flag ends the flags.
      {{"-build", "extra", "-all"}, false, -1, "", "", true, false},
      {{"-all", "false"}, false, -1, "", "", false, true},
      {{"--", "-build"}, false, -1, "", "", false, false},
      {{"-", "-build"}, false, -1, "", "", false, false},
      {{"-h"}, false, 0, "Usage of prog:", "", false, false},
      {{"-help"}, true, 0, "Usage of prog:", "", false, true},
      {{"-build", "--help"}, false, 0, "Usage of prog:", "", true, false},
      {{"-nope"}, false, 2, "flag provided but not defined: -nope", "", false, false},
      {{"-all=maybe"}, false, 2, "invalid boolean value \"maybe\" for -all: parse error", "", false, false},
      {{"-build="}, false, 2, "invalid boolean value \"\" for -build: parse error", "", false, false},
      {{"-shots"}, false, 2, "flag needs an argument: -shots", "", false, false},
      {{"---all"}, false, 2, "bad flag syntax: ---all", "", false, false},
      {{"-=x"}, false, 2, "bad flag syntax: -=x", "", false, false},
      {{"-fullscreen=maybe"},
       false,
       2,
       "invalid boolean value \"maybe\" for -fullscreen: parse error",
       "",
       false,
       false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    // The trace joins the arguments with a trailing space, so a failing row can be told apart from
    // the others.
    SCOPED_TRACE(line + (c.allDefault ? "(all defaults to true)" : ""));
    ParsedFlags p = parseFlags(c.args, "prog", c.allDefault);
    EXPECT_EQ(p.exitCode, c.exitCode);
    // With no newline in the output, find gives npos and substr keeps the whole output, so an
    // empty output matches "".
    EXPECT_EQ(p.output.substr(0, p.output.find('\n')), c.says);
    // An error line is followed by the full usage on its own lines.
    if (c.exitCode == 2) {
      EXPECT_NE(p.output.find("\nUsage of prog:\n"), std::string::npos) << p.output;
    }
    // When parsing ends the program, the flag values are not meaningful and are skipped.
    if (c.exitCode >= 0) continue;
    EXPECT_EQ(p.flags.shots, c.shots);
    EXPECT_EQ(p.flags.build, c.build);
    EXPECT_EQ(p.flags.all, c.all);
  }
  // -fullscreen has no column in the table, so its value is checked here on its own.
  EXPECT_TRUE(parseFlags({"-fullscreen"}, "prog", false).flags.fullscreen);
  EXPECT_FALSE(parseFlags({"-fullscreen=false", "-build"}, "prog", false).flags.fullscreen);
  EXPECT_FALSE(parseFlags({}, "prog", false).flags.fullscreen);
}

TEST(Flags, UsageListsEveryFlagWithItsHelp) {
  std::string u = parseFlags({"-h"}, "kestrune-launcher", true).output;
  EXPECT_EQ(u,
            "Usage of kestrune-launcher:\n"
            "  -all\n"
            "    \tthe all-games launcher: open on the list of games (default true)\n"
            "  -build\n"
            "    \tstart building at once (the game found or chosen before)\n"
            "  -fullscreen\n"
            "    \tfill the display, the screens scaled to fit (F11 or the controller's Back button toggles it)\n"
            "  -shots string\n"
            "    \trender each screen into this folder as a PNG, then quit\n");
  // With -all defaulting to false, no flag shows a "(default …)" note, so false defaults are left
  // unprinted.
  EXPECT_EQ(parseFlags({"-h"}, "p", false).output.find("(default"), std::string::npos);
}

TEST(Flags, TheProgramEndsWithTheParsersCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{"-h"}, 0, "Usage of " KESTRUNE_LAUNCHER_BIN ":\n"},
      {{"-nope", "-h"}, 2, "flag provided but not defined: -nope\nUsage of "},
      {{"-all=x"}, 2, "invalid boolean value \"x\" for -all: parse error\nUsage of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Each case gets a fresh configuration folder, so the absent launcher.log can only be this
    // run's.
    TempDir tmp;
    std::vector<std::string> argv{KESTRUNE_LAUNCHER_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // XDG_CONFIG_HOME points into the temporary folder, and DISPLAY is given no value.
    auto env = kestrune::testing::environment({{"XDG_CONFIG_HOME", tmp.path()}, {"DISPLAY", std::nullopt}});
    pid_t pid = kestrune::testing::spawn(argv, env, tmp / "out", tmp / "err");
    ASSERT_GT(pid, 0);
    // waitFor yields the exit status, or nothing if the process is still running after 20 seconds.
    EXPECT_EQ(kestrune::testing::waitFor(pid, std::chrono::seconds(20)), std::optional<int>(c.code));
    EXPECT_TRUE(readFile(tmp / "err").starts_with(c.says)) << readFile(tmp / "err");
    // Usage and errors both go to standard error, so standard output stays empty.
    EXPECT_EQ(readFile(tmp / "out"), "");
    // Nothing is logged for the command line.
    EXPECT_FALSE(std::filesystem::exists(tmp / "kestrune-launcher/launcher.log"));
  }
}
