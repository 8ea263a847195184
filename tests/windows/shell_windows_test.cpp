// The shell leaf's error texts come from ShellExecute's own answer.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "shell.h"
#include "utf16_windows.h"

using namespace kestrune;

TEST(ShellOpen, SaysWhatWentWrong) {
  struct Case {
    std::string path, want;
  };
  const std::string missing = "C:\\windows\\kestrune-no-such-file.txt";
  // The length argument keeps the embedded NUL in "a\0b", so this case expects the NUL message
  // instead of a system text.
  for (const Case& c :
       {Case{missing, "open " + missing + ": " + systemMessage(ERROR_FILE_NOT_FOUND)},
        Case{std::string("a\0b", 3), "open " + std::string("a\0b", 3) + ": a NUL character in the path"}}) {
    Status err = shellOpen(c.path, "");
    // A truthy Status holds an error; on failure the expected text is printed.
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err->message(), c.want);
  }
}
