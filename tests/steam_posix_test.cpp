// Where Steam may live on this system, in search order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "steam.h"
#include "testutil.h"

using namespace kestrune;

TEST(SteamRoots, OrderAndDataFolder) {
  TempDir home;
  EnvVar h("HOME", home.path());
  const std::string own = home / ".local/share/Steam";
  struct Case {
    std::optional<std::string> xdg;
    std::string first;
  };
  // Only an absolute XDG_DATA_HOME counts; anything else means the default.
  std::vector<Case> cases = {
      {std::nullopt, own},
      {"", own},
      {"relative/data", own},
      {home / "data", home / "data/Steam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    EnvVar x("XDG_DATA_HOME", c.xdg);
    std::vector<std::string> want = {c.first,
                                     home / ".steam/steam",
                                     home / ".steam/root",
                                     home / ".steam/debian-installation",
                                     home / ".var/app/com.valvesoftware.Steam/.local/share/Steam",
                                     home / ".var/app/com.valvesoftware.Steam/data/Steam",
                                     home / "snap/steam/common/.local/share/Steam"};
    EXPECT_EQ(steamRoots(), want);
  }
}

// steam.pid names a running Steam only with a number a process id can be: a
// value past pid_t (which used to wrap, 4294967297 to 1) counts as no Steam.
TEST(SteamRunning, OnlyNumbersInThePidRange) {
  TempDir home;
  EnvVar h("HOME", home.path());
  const std::string own = std::to_string(::getpid());
  struct Case {
    std::optional<std::string> file;
    bool running;
  };
  const std::vector<Case> cases = {
      {own, true},
      {own + "\n", true},
      {std::nullopt, false},
      {"", false},
      {"4294967297", false},                               // wrapped to 1
      {std::to_string((1ULL << 32) + ::getpid()), false},  // wrapped to this process
      {std::to_string((1ULL << 31) + ::getpid()), false},  // negative as an int
      {"2147483648", false},
      {"99999999999999999999999", false},
      {"0", false},
      {"-" + own, false},
      {"+" + own, false},
      {own + "x", false},
      {"0x10", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("(no file)"));
    std::filesystem::remove_all(home / ".steam");
    if (c.file) writeFile(home / ".steam/steam.pid", *c.file);
    EXPECT_EQ(steamRunning(), c.running);
  }
}
