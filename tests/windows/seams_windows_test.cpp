// The system, clock, paths and file leaves on Windows, with names that only
// the wide calls can spell.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "clock.h"
#include "file.h"
#include "lock.h"
#include "paths.h"
#include "system.h"

using namespace kestrune;

namespace {

// Latin, Greek and CJK letters together fit no single ANSI code page, so each directory, file and
// variable built from this name must keep its characters through every seam.
const std::string name = "J\xC3\xBCrgen \xCE\xA9 \xE6\x97\xA5";  // Jürgen Ω 日

// Reads the whole file in binary mode, so line ends compare as written; a file that cannot be
// opened yields an empty string.
std::string slurp(const std::string& p) {
  std::ifstream f(fsPath(p), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Sets a variable for one test and puts the old value back.
class envVar {
public:
  // got is 0 both for an unset variable and for an empty one, so an empty old value is put back as
  // unset.
  envVar(const std::wstring& n, const wchar_t* v) : n_(n) {
    wchar_t buf[32768];
    DWORD got = GetEnvironmentVariableW(n.c_str(), buf, 32768);
    had_ = got > 0;
    if (had_) old_.assign(buf, got);
    SetEnvironmentVariableW(n.c_str(), v);
  }
  // Passing nullptr deletes the variable, which restores a variable that was unset before.
  ~envVar() { SetEnvironmentVariableW(n_.c_str(), had_ ? old_.c_str() : nullptr); }

private:
  std::wstring n_, old_;
  bool had_ = false;
};

class Seams : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes running at once from sharing one folder.
    dir = join(tempDir(), name + " " + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(makeDirs(join(dir, "a", "b")));
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(fsPath(dir), ec);
  }
  std::string dir;
};

}  // namespace

TEST(System, Keys) {
  EXPECT_STREQ(systemKey, "windows");
  EXPECT_TRUE(windows);
  EXPECT_EQ(sep, '\\');
}

TEST(System, EnvironmentInUtf8) {
  std::string longer(300, 'x');
  // Runs once with the short name and once with 300 ASCII characters before it, so a longer value
  // also round-trips.
  for (const std::string& v : {name, longer + name}) {
    ASSERT_FALSE(setEnv("KESTRUNE_SEAM", v));
    EXPECT_EQ(env("KESTRUNE_SEAM"), v);
  }
  // Removing the variable with the plain Windows call checks that env reports an unset variable as
  // an empty string.
  SetEnvironmentVariableW(L"KESTRUNE_SEAM", nullptr);
  EXPECT_EQ(env("KESTRUNE_SEAM"), "");
}

TEST(System, UserFoldersFromTheVariablesElseTheShell) {
  {
    envVar profile(L"USERPROFILE", L"C:\\Users\\J\u00fcrgen");
    envVar appData(L"APPDATA", L"C:\\Users\\J\u00fcrgen\\AppData\\Roaming");
    EXPECT_EQ(homeDir(), "C:\\Users\\J\xC3\xBCrgen");
    EXPECT_EQ(configDir(), "C:\\Users\\J\xC3\xBCrgen\\AppData\\Roaming");
  }
  // With both variables removed, the test only checks that each folder still comes back non-empty.
  envVar profile(L"USERPROFILE", nullptr);
  envVar appData(L"APPDATA", nullptr);
  EXPECT_NE(homeDir(), "");
  EXPECT_NE(configDir(), "");
}

TEST(System, ShareKeepsItsHead) {
  EXPECT_EQ(join("\\\\server\\share", "x"), "\\\\server\\share\\x");
  EXPECT_EQ(dirOf("\\\\server\\share\\x"), "\\\\server\\share");
}

TEST(Clock, OffsetOfTheZone) {
  struct Case {
    const char* tz;
    long offset;
  };
  // POSIX-style TZ strings give the offset west of UTC, so XYZ-05:30 means 5 h 30 east and localAt
  // must report 19800 seconds, while ABC+08 must give -28800.
  for (Case c : {Case{"UTC0", 0}, Case{"XYZ-05:30", 5 * 3600 + 30 * 60}, Case{"ABC+08", -8 * 3600}}) {
    _putenv_s("TZ", c.tz);
    _tzset();
    EXPECT_EQ(localAt(1700000000).offset, c.offset) << c.tz;
  }
  // An empty value removes TZ from the C runtime's environment, and _tzset then goes back to the
  // system's zone.
  _putenv_s("TZ", "");
  _tzset();
}

TEST_F(Seams, AppendAddsAtTheEnd) {
  std::string p = join(dir, "launcher " + name + ".log");
  ASSERT_FALSE(appendFile(p, "one\n"));
  ASSERT_FALSE(appendFile(p, "two\n"));
  EXPECT_EQ(slurp(p), "one\ntwo\n");
}

TEST_F(Seams, AtomicWriteReplacesAndLeavesNothingBehind) {
  std::string p = join(dir, "a", name + ".json");
  ASSERT_FALSE(writeFileAtomic(p, "first"));
  ASSERT_FALSE(writeFileAtomic(p, "second, longer"));
  EXPECT_EQ(slurp(p), "second, longer");
  int entries = 0;
  // Counts only regular files, so a temporary file left by either write would push the count above
  // one.
  for (auto& e : std::filesystem::directory_iterator(fsPath(join(dir, "a")))) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
  // A missing parent folder is not created: the write returns an error.
  EXPECT_TRUE(writeFileAtomic(join(dir, "missing", "x.json"), "x").has_value());
}

TEST_F(Seams, CreateNewTouchAndOverwrite) {
  std::string p = join(join(dir, "a", "b"), name + ".log");
  auto fd = createNew(p, 0666);
  ASSERT_TRUE(fd.ok()) << fd.error().message();
  ASSERT_FALSE(writeAll(*fd, p, "kept", 4));
  sysClose(*fd);
  auto again = createNew(p, 0666);
  ASSERT_FALSE(again.ok());
  // createNew refuses an existing file with kExists instead of truncating it, and touch must then
  // leave the content as it was.
  EXPECT_TRUE(again.error().is(kExists)) << again.error().message();
  ASSERT_FALSE(touch(p));
  EXPECT_EQ(slurp(p), "kept");
  ASSERT_FALSE(overwriteFile(p, "new"));
  EXPECT_EQ(slurp(p), "new");
  // A folder is no file to write.
  EXPECT_TRUE(overwriteFile(join(dir, "a"), "x").has_value());
}

// The build lock's leaf: a file of its own is locked once, a read-only one
// still locks, and what is no file (a folder) or cannot be made is refused
// with its kind.
TEST_F(Seams, LockTakesOnlyAFileOfItsOwn) {
  std::string p = join(dir, "." + name + ".lock");
  auto first = fileLock::tryLock(p);
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = fileLock::tryLock(p);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().is(kBusy)) << second.error().message();
  first->release();
  EXPECT_TRUE(fileLock::tryLock(p).ok());

  // The lock must still be taken on a read-only file; 0644 restores write access afterwards.
  ASSERT_EQ(sysChmod(p, 0444), 0);
  auto readOnly = fileLock::tryLock(p);
  EXPECT_TRUE(readOnly.ok()) << readOnly.error().message();
  readOnly->release();
  ASSERT_EQ(sysChmod(p, 0644), 0);

  auto folder = fileLock::tryLock(join(dir, "a"));
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().is(kLockNotFile)) << folder.error().message();
  // A lock file whose parent folder does not exist cannot be made and is reported as kLockDenied.
  auto missing = fileLock::tryLock(join(dir, "missing", "x.lock"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(kLockDenied)) << missing.error().message();
}
