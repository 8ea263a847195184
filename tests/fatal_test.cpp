// The launcher log and the fatal path.
#include "fatal.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>

#include "testutil.h"

using namespace kestrune;

// Each note appends one line to kestrune-launcher/launcher.log under XDG_CONFIG_HOME, prefixed by
// an RFC 3339 time and a space; a newline inside the message is kept as written, and the entry
// ends with a single newline.
TEST(Log, EntriesAppendWithTimestamps) {
  TempDir d;
  EnvVar cfg("XDG_CONFIG_HOME", d.path());
  EXPECT_EQ(logPath(), d / "kestrune-launcher/launcher.log");
  note("start {} {} ({})", "/bin/x", "v1", "abc");
  note("panic: {}\n{}", "boom", "\tframe 1");
  std::string log = readFile(d / "kestrune-launcher/launcher.log");
  EXPECT_TRUE(RE2::FullMatch(log, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) start /bin/x v1 \(abc\)\n)"
                                  R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) panic: boom\n\tframe 1\n)"))
      << log;
}

// tzset makes the C library reread TZ; in POSIX notation "XYZ-05:30" lies east of UTC, so the text
// after the 19 characters "YYYY-MM-DDTHH:MM:SS" is +05:30.
TEST(Log, TimeZoneOffset) {
  EnvVar tz("TZ", "UTC");
  tzset();
  EXPECT_EQ(rfc3339Now().back(), 'Z');
  EnvVar tz2("TZ", "XYZ-05:30");
  tzset();
  EXPECT_EQ(rfc3339Now().substr(19), "+05:30");
}

TEST(Log, UnwritableFolderDropsEntriesSilently) {
  // Root writes through permission bits, so a file where the folder belongs blocks it.
  TempDir d;
  writeFile(d / "kestrune-launcher", "not a folder");
  EnvVar cfg("XDG_CONFIG_HOME", d.path());
  // note must neither throw nor replace the file standing in the folder's place.
  note("lost {}", 1);
  EXPECT_EQ(readFile(d / "kestrune-launcher"), "not a folder");
}

// Without DISPLAY or WAYLAND_DISPLAY the message goes to stderr; EXPECT_EXIT runs guard in a
// child, whose log shows a panic entry with a tab-indented stack, then a stopped entry.
TEST(Fatal, GuardLogsStackAndExits) {
  TempDir d;
  EnvVar cfg("XDG_CONFIG_HOME", d.path());
  EnvVar disp("DISPLAY", std::nullopt);
  EnvVar way("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_EXIT(guard([] { throw std::runtime_error("boom"); }), ::testing::ExitedWithCode(1),
              "The installer stopped: boom\n\nDetails: .*launcher.log");
  std::string log = readFile(d / "kestrune-launcher/launcher.log");
  EXPECT_NE(log.find(" panic: boom\n\t"), std::string::npos) << log;  // a stack follows
  EXPECT_NE(log.find(" stopped: boom\n"), std::string::npos) << log;
}

// When the callable returns normally, guard runs it once and returns.
TEST(Fatal, GuardDoesNothingOnNormalExit) {
  int ran = 0;
  guard([&] { ran++; });
  EXPECT_EQ(ran, 1);
}
