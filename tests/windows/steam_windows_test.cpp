// Where Steam may live on Windows: its two registry values, then the default folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reg.h"
#include "steam.h"

namespace {

const std::string fallback = "C:\\Program Files (x86)\\Steam";

TEST(SteamRoots, RegistryValuesThenTheDefaultFolder) {
  reg({"add", "HKCU\\Software\\Valve\\Steam", "/v", "SteamPath", "/d", "c:/users/p/steam"});
  reg({"add", "HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam", "/v", "InstallPath", "/d", "D:\\Steam"});
  EXPECT_EQ(kestrune::steamRoots(), (std::vector<std::string>{"c:/users/p/steam", "D:\\Steam", fallback}));

  reg({"delete", "HKCU\\Software\\Valve\\Steam"});
  reg({"delete", "HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam"});
  // Values that are gone leave empty places, which the library search skips.
  EXPECT_EQ(kestrune::steamRoots(), (std::vector<std::string>{"", "", fallback}));
}

}  // namespace
