// Measuring and removing a whole folder: links are removed themselves and
// never followed, a file with two names counts once, the owner's read-only
// folders are emptied, and a drive mounted inside is not entered.
#include "tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "testutil.h"

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> snapshot(const std::string& dir) { return treeSnapshot(dir); }

// Somewhere else, that links in the tree point at.
void outside(const TempDir& tmp) {
  writeFile(tmp / "outside/keep.txt", "keep me");
  writeFile(tmp / "outside/sub/deep.txt", "deep");
}

// A tree with links of every kind out of it, a hard link to a file outside,
// nested folders and read-only parts: 10 + 200 + 5 bytes of its own files.
void makeTree(const TempDir& tmp) {
  std::string t = tmp / "tree";
  writeFile(t + "/a.txt", std::string(10, 'a'));
  writeFile(t + "/sub/b.bin", std::string(200, 'b'));
  writeFile(t + "/sub/deeper/c.txt", std::string(5, 'c'), 0444);
  fs::create_symlink(tmp / "outside", t + "/to-folder");
  fs::create_symlink(tmp / "outside/keep.txt", t + "/sub/to-file");
  fs::create_symlink(tmp / "nowhere", t + "/dangling");
  fs::create_symlink("loop", t + "/loop");
  fs::create_hard_link(tmp / "outside/keep.txt", t + "/sub/hard.txt");
  fs::permissions(t + "/sub/deeper", fs::perms(0555));
  fs::create_directories(t + "/locked/in");
  writeFile(t + "/locked/in/x", "");
  fs::permissions(t + "/locked", fs::perms(0));
}

}  // namespace

TEST(Tree, MeasureFollowsNoLink) {
  TempDir tmp;
  outside(tmp);
  makeTree(tmp);
  fs::permissions(tmp / "tree/locked", fs::perms(0755));
  treeTally t = measureTree(tmp / "tree");
  // The hard link's bytes are the file's own here: 7 more.
  EXPECT_EQ(t.bytes, 10u + 200 + 5 + 7);
  EXPECT_EQ(t.failures, 0u);
  // a.txt, sub, b.bin, deeper, c.txt, four links, hard.txt, locked, in, x, tree itself.
  EXPECT_EQ(t.entries, 14u);

  // Two names of one file count once.
  fs::create_hard_link(tmp / "tree/sub/b.bin", tmp / "tree/b-again.bin");
  EXPECT_EQ(measureTree(tmp / "tree").bytes, 10u + 200 + 5 + 7);

  EXPECT_EQ(measureTree(tmp / "tree/a.txt").bytes, 10u);
  EXPECT_EQ(measureTree(tmp / "tree/to-folder").bytes, 0u) << "a link is not followed";
  treeTally none = measureTree(tmp / "missing");
  EXPECT_EQ(none.entries, 0u);
  EXPECT_EQ(none.failures, 0u);
}

TEST(Tree, RemoveTakesLinksNotWhatTheyPointAt) {
  TempDir tmp;
  outside(tmp);
  makeTree(tmp);
  auto before = snapshot(tmp / "outside");
  treeTally t = removeTree(tmp / "tree");
  EXPECT_EQ(t.failures, 0u) << (t.failed.empty() ? "" : t.failed.front());
  EXPECT_EQ(t.bytes, 10u + 200 + 5 + 7);
  EXPECT_FALSE(present(tmp / "tree"));
  EXPECT_EQ(snapshot(tmp / "outside"), before);
  EXPECT_EQ(readFile(tmp / "outside/keep.txt"), "keep me");

  // Nothing there is nothing to do.
  treeTally again = removeTree(tmp / "tree");
  EXPECT_EQ(again.entries, 0u);
  EXPECT_EQ(again.failures, 0u);
}

// A link in the place of the folder itself goes alone.
TEST(Tree, RemoveALinkAtTheTop) {
  TempDir tmp;
  outside(tmp);
  auto before = snapshot(tmp / "outside");
  fs::create_directory_symlink(tmp / "outside", tmp / "top");
  treeTally t = removeTree(tmp / "top");
  EXPECT_EQ(t.entries, 1u);
  EXPECT_EQ(t.bytes, 0u);
  EXPECT_FALSE(present(tmp / "top"));
  EXPECT_EQ(snapshot(tmp / "outside"), before);
}

TEST(Tree, RemoveRefusesNoName) {
  for (const char* p : {"/", ".", ".."}) {
    treeTally t = removeTree(p);
    EXPECT_EQ(t.failures, 1u) << p;
    EXPECT_EQ(t.entries, 0u) << p;
  }
}

// A drive mounted in the tree, and a folder of the game bound into it (which
// shares the drive's device number), are not entered: what they hold stays.
// Run in a child of its own mount namespace, so that no mount outlives it.
TEST(Tree, RemoveEntersNoMountedDrive) {
  TempDir tmp;
  outside(tmp);
  writeFile(tmp / "tree/own.txt", "mine");
  fs::create_directories(tmp / "tree/disk");
  fs::create_directories(tmp / "tree/bound");
  auto before = snapshot(tmp / "outside");
  const std::string report = tmp / "report";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
      writeFile("/proc/self/setgroups", "deny");
      writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    std::string disk = tmp / "tree/disk", bound = tmp / "tree/bound", game = tmp / "outside";
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) ::_exit(77);
    if (::mount(game.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
    writeFile(disk + "/on-the-disk.txt", "disk");
    treeTally t = removeTree(tmp / "tree");
    std::string out = std::to_string(t.failures) + "\n";
    for (const std::string& f : t.failed) out += f + "\n";
    out += present(disk + "/on-the-disk.txt") ? "disk kept\n" : "disk emptied\n";
    writeFile(report, out);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string r = readFile(report);
  EXPECT_NE(r.find("2\n"), std::string::npos) << r;
  EXPECT_NE(r.find(tmp / "tree/disk: another drive is mounted here, and it was not entered"), std::string::npos) << r;
  EXPECT_NE(r.find(tmp / "tree/bound: another drive is mounted here, and it was not entered"), std::string::npos) << r;
  EXPECT_NE(r.find("disk kept"), std::string::npos) << r;
  EXPECT_EQ(snapshot(tmp / "outside"), before);
  EXPECT_FALSE(present(tmp / "tree/own.txt"));
}
