// Where Steam may live on this system, in search order.
#include "steam.h"

#include <gtest/gtest.h>

#include <optional>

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
