/*
 * Checks kestrune::regValue against a table of paths, reading values that reg.exe writes once for
 * the whole suite under both HKCU and HKLM, plus one value on the HKCU root and one under HKCR.
 * SetUpTestSuite runs before the table and TearDownTestSuite deletes the same keys and values
 * afterwards. Each reg call adds /f, so a run over leftovers overwrites them instead of prompting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reg.h"
#include "registry.h"

namespace {

const std::string key = "Software\\KestruneTest";

class RegValue : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    for (const std::string root : {"HKCU", "HKLM"}) {
      std::string k = root + "\\" + key;
      reg({"add", k, "/v", "Text", "/t", "REG_SZ", "/d", root + " text"});
      reg({"add", k, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%SystemRoot%\\Steam"});
      reg({"add", k, "/v", "Count", "/t", "REG_DWORD", "/d", "5"});
      // reg.exe takes \0 in the data as the separator between the strings of a REG_MULTI_SZ, so
      // this stores the two strings a and b.
      reg({"add", k, "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"});
      reg({"add", k, "/v", "Empty", "/t", "REG_SZ", "/d", ""});
      reg({"add", k, "/v", "Wide", "/t", "REG_SZ", "/d", "C:\\Spiele\\Größe"});
      // /ve writes the key's unnamed default value, which the table reads through an empty value
      // name after the final backslash.
      reg({"add", k, "/ve", "/d", "the default"});
    }
    reg({"add", "HKCU", "/v", "KestruneTopValue", "/d", "on the root"});
    // This value exists, yet the table expects an empty result for its HKCR path.
    reg({"add", "HKCR\\KestruneTest", "/v", "Text", "/d", "classes"});
  }
  static void TearDownTestSuite() {
    for (const std::string root : {"HKCU", "HKLM"}) reg({"delete", root + "\\" + key});
    reg({"delete", "HKCU", "/v", "KestruneTopValue"});
    reg({"delete", "HKCR\\KestruneTest"});
  }
};

struct Case {
  std::string path, want;
};

TEST_F(RegValue, Table) {
  const std::vector<Case> cases = {
      {"HKCU\\" + key + "\\Text", "HKCU text"},
      {"HKLM\\" + key + "\\Text", "HKLM text"},
      // Expandable strings come back as written.
      {"HKCU\\" + key + "\\Path", "%SystemRoot%\\Steam"},
      {"HKCU\\" + key + "\\Wide", "C:\\Spiele\\Größe"},
      {"HKCU\\" + key + "\\Empty", ""},
      // Other types are not text.
      {"HKCU\\" + key + "\\Count", ""},
      {"HKCU\\" + key + "\\List", ""},
      {"HKCU\\" + key + "\\Missing", ""},
      {"HKCU\\" + key + "\\NoSuchKey\\Text", ""},
      // An empty name reads the default value.
      {"HKCU\\" + key + "\\", "the default"},
      // No key path: the root itself.
      {"HKCU\\KestruneTopValue", "on the root"},
      // Only these two spellings of the two roots.
      {"hkcu\\" + key + "\\Text", ""},
      {"HKEY_CURRENT_USER\\" + key + "\\Text", ""},
      {"HKCR\\KestruneTest\\Text", ""},
      // Without a backslash there is no value name.
      {"HKCU", ""},
      {"", ""},
  };
  // Streaming the path names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(kestrune::regValue(c.path), c.want) << c.path;
}

}  // namespace
