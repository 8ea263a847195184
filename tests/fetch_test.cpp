#include "unzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "makezip.h"
#include "testutil.h"

using namespace kestrune;
using namespace kestrune::testing;
namespace fs = std::filesystem;

namespace {

int modeOf(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool present(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

struct file {
  std::string content;
  int mode;
};

}  // namespace

TEST(Unzip, Entries) {
  struct Case {
    const char* what;
    std::vector<zipItem> items;
    std::string err;                      // the exact error; empty for success
    std::map<std::string, file> files;    // under dest
    std::vector<std::string> dirs;        // under dest
    std::vector<std::string> absent;      // relative to dest, may climb out
  };
  std::vector<Case> cases = {
      {"top folder stripped, root entries skipped",
       {dirItem("port-main/"), fileItem("port-main/src/a.c", "int a;\n"), fileItem("README", "root"),
        dirItem("port-main/empty/"), fileItem("port-main/docs/deep/x.md", "# x")},
       "",
       {{"src/a.c", {"int a;\n", 0644}}, {"docs/deep/x.md", {"# x", 0644}}},
       {"empty", "src", "docs/deep"},
       {"README", "port-main"}},
      {"climbing out stops the unpacking, earlier entries stay",
       {fileItem("top/ok.txt", "ok"), fileItem("top/../../evil.txt", "bad"), fileItem("top/after.txt", "late")},
       "top/../../evil.txt: a path outside the folder",
       {{"ok.txt", {"ok", 0644}}},
       {},
       {"after.txt", "../evil.txt", "../../evil.txt"}},
      {"a path that folds to the folder itself", {fileItem("top/a", "a"), dirItem("top/./")},
       "top/./: a path outside the folder", {{"a", {"a", 0644}}}, {}, {}},
      {"the parent of the folder", {dirItem("top/..")}, "top/..: a path outside the folder", {}, {}, {}},
      {"absolute name", {fileItem("/top/etc/passwd", "x")}, "/top/etc/passwd: a path outside the folder", {}, {},
       {"etc", "top"}},
      {"backslashes", {fileItem("top/..\\..\\evil.txt", "x")}, "top/..\\..\\evil.txt: a path outside the folder", {},
       {}, {"..\\..\\evil.txt"}},
      {"drive letter", {fileItem("top/C:/evil.txt", "x")}, "top/C:/evil.txt: a path outside the folder", {}, {},
       {"C:"}},
      {"drive-relative name", {fileItem("top/d:evil.txt", "x")}, "top/d:evil.txt: a path outside the folder", {}, {},
       {"d:evil.txt"}},
      {"a symbolic link creates nothing, later entries go on",
       {linkItem("top/link", "/etc/passwd"), linkItem("top/ldir", ".."), fileItem("top/after.txt", "after")},
       "",
       {{"after.txt", {"after", 0644}}},
       {},
       {"link", "ldir"}},
      {"permission bits from Unix modes and MS-DOS attributes",
       {fileItem("top/run.sh", "#!/bin/sh\n", 0755), fileItem("top/secret", "s", 0600),
        fileItem("top/mine", "m", 0700), fileItem("top/ro.txt", "r", 0444),
        dosItem("top/dos-ro.txt", "d", 0x01), dosItem("top/dos.txt", "d", 0x20), dosItem("top/dosdir", "", 0x10),
        {"top/amiga.txt", "a", ZIP_OPSYS_AMIGA, 0xffffffff}},
       "",
       {{"run.sh", {"#!/bin/sh\n", 0755}},
        {"secret", {"s", 0644}},
        {"mine", {"m", 0744}},
        {"ro.txt", {"r", 0644}},
        {"dos-ro.txt", {"d", 0644}},
        {"dos.txt", {"d", 0644}},
        {"amiga.txt", {"a", 0644}}},
       {"dosdir"},
       {}},
      {"a folder by its Unix mode without a trailing slash",
       {dirItem("top/plain"), fileItem("top/plain/f", "f")}, "", {{"plain/f", {"f", 0644}}}, {"plain"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    std::string zipPath = tmp / "a.zip";
    writeZip(zipPath, c.items);
    std::string dest = tmp / "out/dest";

    Status err = unzip(zipPath, dest);

    EXPECT_EQ(err ? err->message() : "", c.err);
    for (const auto& [rel, want] : c.files) {
      EXPECT_EQ(readFile(dest + "/" + rel), want.content) << rel;
      EXPECT_EQ(modeOf(dest + "/" + rel), want.mode) << rel;
    }
    for (const auto& rel : c.dirs) EXPECT_TRUE(fs::is_directory(dest + "/" + rel)) << rel;
    for (const auto& rel : c.absent) EXPECT_FALSE(present(dest + "/" + rel)) << rel;
  }
}

TEST(Unzip, OverAnExistingTree) {
  TempDir tmp;
  std::string dest = tmp / "dest";
  writeFile(dest + "/keep.txt", "mine");
  writeFile(dest + "/src/a.c", "old and much longer than the new content", 0600);
  writeFile(dest + "/tool", "old", 0644);
  // A link where the archive puts a file is replaced, not written through.
  writeFile(tmp / "outside.txt", "untouched");
  fs::create_symlink(tmp / "outside.txt", dest + "/linked.txt");
  writeZip(tmp / "a.zip", {fileItem("top/src/a.c", "new"), fileItem("top/tool", "new", 0755),
                           fileItem("top/linked.txt", "from the archive")});

  ASSERT_FALSE(unzip(tmp / "a.zip", dest));

  EXPECT_EQ(readFile(dest + "/keep.txt"), "mine");
  EXPECT_EQ(readFile(dest + "/src/a.c"), "new");
  EXPECT_EQ(modeOf(dest + "/src/a.c"), 0644);
  EXPECT_EQ(modeOf(dest + "/tool"), 0755);
  EXPECT_FALSE(fs::is_symlink(dest + "/linked.txt"));
  EXPECT_EQ(readFile(dest + "/linked.txt"), "from the archive");
  EXPECT_EQ(readFile(tmp / "outside.txt"), "untouched");
}

TEST(Unzip, IntoTheWorkingFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "work");
  writeZip(tmp / "a.zip", {fileItem("top/a.txt", "a"), fileItem("top/sub/../b.txt", "b"), dirItem("top/./")});
  fs::path before = fs::current_path();
  fs::current_path(tmp / "work");
  writeZip(tmp / "b.zip", {fileItem("top/../up.txt", "x")});
  Status up = unzip("../b.zip", ".");
  Status e = unzip("../a.zip", ".");
  fs::current_path(before);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->message(), "top/../up.txt: a path outside the folder");
  EXPECT_FALSE(present(tmp / "up.txt"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "top/./: a path outside the folder");
  EXPECT_EQ(readFile(tmp / "work/a.txt"), "a");
  EXPECT_EQ(readFile(tmp / "work/b.txt"), "b");
}

TEST(Unzip, ReaderErrors) {
  TempDir tmp;
  writeFile(tmp / "not.zip", "<html>this is not an archive</html>");
  Status e = unzip(tmp / "not.zip", tmp / "dest");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), tmp / "not.zip" + ": Not a zip archive");
  EXPECT_FALSE(present(tmp / "dest"));

  e = unzip(tmp / "missing.zip", tmp / "dest");
  ASSERT_TRUE(e);
  EXPECT_NE(e->message().find("No such file"), std::string::npos) << e->message();

  // A file where a folder must go.
  writeFile(tmp / "dest/src", "a file");
  writeZip(tmp / "a.zip", {fileItem("top/src/a.c", "x")});
  e = unzip(tmp / "a.zip", tmp / "dest");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message().rfind("mkdir " + tmp / "dest/src: ", 0), 0u) << e->message();
}
