// Unpacking: where entries land, what stands in their way, hostile archives
// made here byte by byte, cancelling, a full disk, and a whole build whose
// setup linked the game's data into its folder.
#include "unzip.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>

#include "app.h"
#include "buildhelp.h"
#include "child.h"
#include "file.h"
#include "makezip.h"
#include "testutil.h"
#include "tree.h"

using namespace kestrune;
using namespace kestrune::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::map<std::string, std::string> snapshot(const std::string& dir) { return treeSnapshot(dir, false); }

uint32_t crc32Of(const std::string& s) {
  uint32_t c = 0xffffffff;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ 0xedb88320 : c >> 1;
  }
  return ~c;
}

// a * b modulo the CRC-32 polynomial, bits reflected.
uint32_t mulModP(uint32_t a, uint32_t b) {
  uint32_t p = 0;
  for (uint32_t m = 1u << 31; m; m >>= 1) {
    if (a & m) p ^= b;
    b = b & 1 ? (b >> 1) ^ 0xedb88320 : b >> 1;
  }
  return p;
}

// The CRC-32 of n zero bytes without running through them: the register
// times x^(8n).
uint32_t crc32OfZeros(uint64_t n) {
  uint32_t x2k = 1u << 30;  // x^1, squared at each step: x^(2^k)
  uint32_t xn = 1u << 31;   // x^0
  for (uint64_t e = 8 * n; e; e >>= 1) {
    if (e & 1) xn = mulModP(x2k, xn);
    x2k = mulModP(x2k, x2k);
  }
  return ~mulModP(xn, 0xffffffff);
}

// A deflate stream of n zero bytes in fixed Huffman codes: one literal, then
// copies of 258 bytes at distance 1 in 13 bits each. Made in milliseconds
// for any size, where compressing would take seconds.
std::string deflatedZeros(uint64_t n) {
  std::string out;
  uint64_t acc = 0;
  int have = 0;
  auto put = [&](uint32_t v, int len) {
    acc |= static_cast<uint64_t>(v) << have;
    have += len;
    for (; have >= 8; have -= 8, acc >>= 8) out += static_cast<char>(acc & 0xff);
  };
  auto code = [&](uint32_t c,
                  int len) {  // Huffman codes go most significant bit first
    uint32_t r = 0;
    for (int i = 0; i < len; i++) r |= ((c >> i) & 1) << (len - 1 - i);
    put(r, len);
  };
  put(1, 1);  // the last block
  put(1, 2);  // fixed codes
  uint64_t left = n;
  if (left) {
    code(0x30, 8);  // literal 0
    left--;
  }
  for (; left >= 258; left -= 258) {
    code(0xc5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  for (; left; left--) code(0x30, 8);
  code(0, 7);  // end of block
  if (have) out += static_cast<char>(acc & 0xff);
  return out;
}

// One entry of an archive written here byte by byte, so that its sizes and
// offsets may lie.
struct rawEntry {
  std::string name;
  std::string data;     // as stored
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint64_t size = 0;    // declared size
  uint32_t crc = 0;
  int sameAs = -1;     // only a directory record, pointing at that earlier entry's bytes
  uint16_t flags = 0;  // bit 11: the name is UTF-8
  uint32_t attr = 0100644u << 16;
  uint32_t localCrc = 0;  // XORed into the local header's CRC
};

rawEntry linkEntry(std::string name) {
  rawEntry e{std::move(name), "t"};
  e.size = 1;
  e.crc = 0x856a5aa8;  // of "t"
  e.attr = 0120777u << 16;
  return e;
}

// How the archive around the entries may lie, or sit in a larger file.
struct rawLayout {
  int64_t count = -1;    // stated in the end record; -1: the true one, cut to 16 bits
  int64_t dirSize = -1;  // stated; -1: the true one
  std::string before;    // bytes before the archive
  bool shifted = false;  // its offsets count those bytes, as zip -A makes them
  std::string comment;
};

rawEntry stored(std::string name, std::string content) {
  rawEntry e{std::move(name), std::move(content)};
  e.size = e.data.size();
  e.crc = crc32Of(e.data);
  return e;
}

rawEntry zeros(std::string name, uint64_t n) { return {std::move(name), deflatedZeros(n), 8, n, crc32OfZeros(n)}; }

std::string rawZip(const std::vector<rawEntry>& es, const rawLayout& lay = {}) {
  auto le = [](std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string out, dir;
  std::vector<uint64_t> at;
  uint64_t shift = lay.shifted ? lay.before.size() : 0;
  for (const rawEntry& e : es) {
    at.push_back(e.sameAs >= 0 ? at[static_cast<size_t>(e.sameAs)] : out.size());
    if (e.sameAs < 0) {
      le(out, 0x04034b50, 4);
      le(out, 20, 2), le(out, e.flags, 2), le(out, e.method, 2), le(out, 0, 4);
      le(out, e.crc ^ e.localCrc, 4), le(out, e.data.size(), 4), le(out, e.size, 4);
      le(out, e.name.size(), 2), le(out, 0, 2);
      out += e.name + e.data;
    }
    le(dir, 0x02014b50, 4);
    le(dir, 3 << 8 | 20, 2), le(dir, 20, 2), le(dir, e.flags, 2), le(dir, e.method, 2), le(dir, 0, 4);
    le(dir, e.crc, 4), le(dir, e.data.size(), 4), le(dir, e.size, 4);
    le(dir, e.name.size(), 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 2), le(dir, 0, 2);
    le(dir, e.attr, 4), le(dir, at.back() + shift, 4);
    dir += e.name;
  }
  uint64_t dirAt = out.size() + shift;
  out += dir;
  uint64_t count = lay.count >= 0 ? static_cast<uint64_t>(lay.count) : es.size() & 0xffff;
  le(out, 0x06054b50, 4), le(out, 0, 4), le(out, count, 2), le(out, count, 2);
  le(out, lay.dirSize >= 0 ? static_cast<uint64_t>(lay.dirSize) : dir.size(), 4), le(out, dirAt, 4);
  le(out, lay.comment.size(), 2);
  return lay.before + out + lay.comment;
}

}  // namespace

TEST(Unzip, Entries) {
  struct file {
    std::string content;
    int mode;
  };
  struct Case {
    const char* what;
    std::vector<zipItem> items;
    std::string err;                    // the exact error; empty for success
    std::map<std::string, file> files;  // under dest
    std::vector<std::string> dirs;      // under dest
    std::vector<std::string> absent;    // relative to dest, may climb out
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
      {"a folder entry that folds to the folder itself is harmless",
       {fileItem("top/a", "a"), dirItem("top/./"), dirItem("top/sub/../"), fileItem("top/b", "b")},
       "",
       {{"a", {"a", 0644}}, {"b", {"b", 0644}}},
       {},
       {"sub"}},
      {"a file cannot take the folder's own place",
       {fileItem("top/a", "a"), fileItem("top/sub/..", "x"), fileItem("top/b", "b")},
       "top/sub/..: a path outside the folder",
       {{"a", {"a", 0644}}},
       {},
       {"b", "sub"}},
      {"the parent of the folder", {dirItem("top/..")}, "top/..: a path outside the folder", {}, {}, {}},
      {"absolute name",
       {fileItem("/top/etc/passwd", "x")},
       "/top/etc/passwd: a path outside the folder",
       {},
       {},
       {"etc", "top"}},
      {"absolute name after the top folder's files",
       {fileItem("top/a", "a"), fileItem("/etc/passwd", "x"), fileItem("top/b", "b")},
       "/etc/passwd: a path outside the folder",
       {{"a", {"a", 0644}}},
       {},
       {"etc", "b"}},
      {"absolute name of a folder",
       {fileItem("top/a", "a"), dirItem("/tmp/")},
       "/tmp/: a path outside the folder",
       {{"a", {"a", 0644}}},
       {},
       {"tmp"}},
      {"backslashes",
       {fileItem("top/..\\..\\evil.txt", "x")},
       "top/..\\..\\evil.txt: a path outside the folder",
       {},
       {},
       {"..\\..\\evil.txt"}},
      {"drive letter",
       {fileItem("top/C:/evil.txt", "x")},
       "top/C:/evil.txt: a path outside the folder",
       {},
       {},
       {"C:"}},
      {"drive-relative name",
       {fileItem("top/d:evil.txt", "x")},
       "top/d:evil.txt: a path outside the folder",
       {},
       {},
       {"d:evil.txt"}},
      {"a symbolic link creates nothing, later entries go on",
       {linkItem("top/link", "/etc/passwd"), linkItem("top/ldir", ".."), fileItem("top/after.txt", "after")},
       "",
       {{"after.txt", {"after", 0644}}},
       {},
       {"link", "ldir"}},
      {"permission bits from Unix modes and MS-DOS attributes",
       {fileItem("top/run.sh", "#!/bin/sh\n", 0755),
        fileItem("top/secret", "s", 0600),
        fileItem("top/mine", "m", 0700),
        fileItem("top/ro.txt", "r", 0444),
        dosItem("top/dos-ro.txt", "d", 0x01),
        dosItem("top/dos.txt", "d", 0x20),
        dosItem("top/dosdir", "", 0x10),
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
       {dirItem("top/plain"), fileItem("top/plain/f", "f")},
       "",
       {{"plain/f", {"f", 0644}}},
       {"plain"},
       {}},
      {"dot parts folded by text",
       {fileItem("top/sub/../b.txt", "b"), fileItem("top/./c/./d.txt", "d")},
       "",
       {{"b.txt", {"b", 0644}}, {"c/d.txt", {"d", 0644}}},
       {},
       {"sub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    std::string zipPath = tmp / "a.zip";
    writeZip(zipPath, c.items);
    std::string dest = tmp / "out/dest";

    Status err = unzip({}, zipPath, dest);

    EXPECT_EQ(err ? err->message() : "", c.err);
    if (err) {
      EXPECT_NE(err->hint().find("outside the build folder"), std::string::npos) << err->hint();
    }
    for (const auto& [rel, want] : c.files) {
      EXPECT_EQ(readFile(dest + "/" + rel), want.content) << rel;
      EXPECT_EQ(modeOf(dest + "/" + rel), want.mode) << rel;
    }
    for (const auto& rel : c.dirs) EXPECT_TRUE(fs::is_directory(dest + "/" + rel)) << rel;
    for (const auto& rel : c.absent) EXPECT_FALSE(present(dest + "/" + rel)) << rel;
  }
}

TEST(Unzip, IntoTheWorkingFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "work");
  writeZip(tmp / "a.zip", {fileItem("top/a.txt", "a"), fileItem("top/sub/../b.txt", "b"), dirItem("top/./"),
                           fileItem("top/c.txt", "c")});
  fs::path before = fs::current_path();
  fs::current_path(tmp / "work");
  writeZip(tmp / "b.zip", {fileItem("top/../up.txt", "x")});
  Status up = unzip({}, "../b.zip", ".");
  Status e = unzip({}, "../a.zip", ".");
  fs::current_path(before);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->message(), "top/../up.txt: a path outside the folder");
  EXPECT_FALSE(present(tmp / "up.txt"));
  EXPECT_FALSE(e) << e->message();
  EXPECT_EQ(readFile(tmp / "work/a.txt"), "a");
  EXPECT_EQ(readFile(tmp / "work/b.txt"), "b");
  EXPECT_EQ(readFile(tmp / "work/c.txt"), "c");
}

// What a setup or an older version left where the archive puts something:
// links are replaced and never followed, files and empty folders make way,
// and nothing outside the folder changes.
TEST(Unzip, WhatStandsInTheWay) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dest, const std::string& outside)> before;
    std::vector<zipItem> items;
    std::string kind;                          // of the error; "-" for success
    std::map<std::string, std::string> files;  // under dest afterwards
  };
  std::vector<Case> cases = {
      {"the setup linked the game's data folder in; the archive writes under "
       "that name",
       [](auto& dest, auto& outside) { fs::create_directory_symlink(outside + "/data", dest + "/gamedata"); },
       {fileItem("top/gamedata/game.pak", "from the archive"), fileItem("top/gamedata/new/x.pak", "x")},
       "-",
       {{"gamedata/game.pak", "from the archive"}, {"gamedata/new/x.pak", "x"}}},
      {"the same with a folder entry first and the link deeper down",
       [](auto& dest, auto& outside) {
         fs::create_directories(dest + "/a");
         fs::create_directory_symlink(outside + "/data", dest + "/a/b");
       },
       {dirItem("top/a/b/"), fileItem("top/a/b/game.pak", "new")},
       "-",
       {{"a/b/game.pak", "new"}}},
      {"a link to a file where a folder goes",
       [](auto& dest, auto& outside) { fs::create_symlink(outside + "/data/game.pak", dest + "/src"); },
       {fileItem("top/src/a.c", "int a;")},
       "-",
       {{"src/a.c", "int a;"}}},
      {"a file where a folder goes",
       [](auto& dest, auto&) { writeFile(dest + "/src", "once a file"); },
       {fileItem("top/src/a.c", "int a;")},
       "-",
       {{"src/a.c", "int a;"}}},
      {"a link where a file goes",
       [](auto& dest, auto& outside) { fs::create_symlink(outside + "/data/game.pak", dest + "/game.pak"); },
       {fileItem("top/game.pak", "from the archive")},
       "-",
       {{"game.pak", "from the archive"}}},
      {"a dangling link where a file goes",
       [](auto& dest, auto& outside) { fs::create_symlink(outside + "/missing", dest + "/f"); },
       {fileItem("top/f", "f")},
       "-",
       {{"f", "f"}}},
      {"a hard link to a game file where a file goes",
       [](auto& dest, auto& outside) { fs::create_hard_link(outside + "/data/game.pak", dest + "/game.pak"); },
       {fileItem("top/game.pak", "from the archive")},
       "-",
       {{"game.pak", "from the archive"}}},
      {"an empty folder where a file goes",
       [](auto& dest, auto&) { fs::create_directories(dest + "/thing"); },
       {fileItem("top/thing", "now a file")},
       "-",
       {{"thing", "now a file"}}},
      {"a folder with files where a file goes",
       [](auto& dest, auto&) { writeFile(dest + "/thing/keep", "mine"); },
       {fileItem("top/thing", "now a file")},
       kClash,
       {{"thing/keep", "mine"}}},
      {"files the archive does not hold stay, its own are replaced",
       [](auto& dest, auto&) {
         writeFile(dest + "/keep.txt", "mine");
         writeFile(dest + "/src/a.c", "old and much longer than the new content", 0600);
       },
       {fileItem("top/src/a.c", "new")},
       "-",
       {{"keep.txt", "mine"}, {"src/a.c", "new"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    std::string dest = tmp / "build/port", outside = tmp / "game";
    writeFile(outside + "/data/game.pak", "the player's own data", 0644);
    writeFile(outside + "/data/deep/more.pak", "more", 0444);
    fs::create_directories(dest);
    c.before(dest, outside);
    auto game = snapshot(outside);
    writeZip(tmp / "a.zip", c.items);

    Status err = unzip({}, tmp / "a.zip", dest);

    if (c.kind == "-") {
      EXPECT_FALSE(err) << err->message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err->is(c.kind)) << err->message();
      EXPECT_EQ(err->hint(),
                "Old files in the build folder are in the way of "
                "the new version. Delete the folder " +
                    dest + " and build again.");
    }
    EXPECT_EQ(snapshot(outside), game);
    for (const auto& [rel, content] : c.files) {
      EXPECT_EQ(readFile(dest + "/" + rel), content) << rel;
      for (fs::path p = rel; !p.empty(); p = p.parent_path())
        EXPECT_FALSE(fs::is_symlink(dest + "/" + p.string())) << p;
    }
  }
}

// A setup may leave files read-only, which its owner cannot open for writing.
TEST(Unzip, ReadOnlyFileOfTheSetup) {
  TempDir tmp;
  std::string dest = tmp / "dest";
  writeFile(dest + "/src/gen.h", "generated", 0444);
  ::chmod((dest + "/src").c_str(), 0755);
  writeZip(tmp / "a.zip", {fileItem("top/src/gen.h", "from the archive")});
  uid_t nobody = 65534;
  if (::geteuid() == 0) {
    // Root writes anything: the player does not.
    for (auto& p : fs::recursive_directory_iterator(tmp.path()))
      ASSERT_EQ(::lchown(p.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::lchown(tmp.path().c_str(), nobody, nobody), 0);
  }

  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
    Status e = unzip({}, tmp / "a.zip", dest);
    if (e) std::fprintf(stderr, "%s\n", e->message().c_str());
    ::_exit(e ? 1 : 0);
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitFor(pid, 60s), 0);
  EXPECT_EQ(readFile(dest + "/src/gen.h"), "from the archive");
  EXPECT_EQ(modeOf(dest + "/src/gen.h"), 0644);
}

// Unpacking over an earlier build leaves alone every file that already holds
// its entry, times and all; what differs, what has another name or what is
// a link is written anew, and nothing outside is written through.
TEST(Unzip, UpdateRewritesOnlyWhatChanged) {
  TempDir tmp;
  std::string dest = tmp / "dest", outside = tmp / "outside";
  std::vector<zipItem> v1 = {fileItem("top/same", "unchanged"), fileItem("top/run.sh", "#!/bin/sh\n", 0755),
                             fileItem("top/chmodded", "gamma"), fileItem("top/edited", "alpha"),
                             fileItem("top/linked", "delta"),   fileItem("top/symlinked", "foxtrot"),
                             fileItem("top/sub/grown", "echo")};
  std::vector<zipItem> v2 = v1;
  v2.back() = fileItem("top/sub/grown", "echo, longer");
  writeZip(tmp / "v1.zip", v1);
  writeZip(tmp / "v2.zip", v2);
  ASSERT_FALSE(unzip({}, tmp / "v1.zip", dest));

  // The player's or the port build's doings since the first unpack.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (auto& e : fs::recursive_directory_iterator(dest))
    if (e.is_regular_file()) fs::last_write_time(e.path(), old);
  writeFile(dest + "/edited", "ALPHA");  // same size, other bytes
  fs::last_write_time(dest + "/edited", old);
  fs::permissions(dest + "/chmodded", fs::perms(0600));
  fs::create_directories(outside);
  fs::create_hard_link(dest + "/linked", outside + "/linked");
  writeFile(outside + "/symlinked", "foxtrot");
  fs::remove(dest + "/symlinked");
  fs::create_symlink(outside + "/symlinked", dest + "/symlinked");
  auto inode = [](const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  std::map<std::string, ino_t> before;
  for (const char* f : {"same", "run.sh", "chmodded", "edited", "linked"}) before[f] = inode(dest + "/" + f);

  ASSERT_FALSE(unzip({}, tmp / "v2.zip", dest));

  struct want {
    const char* name;
    std::string content;
    int mode;
    bool kept;  // the very same file, with its old time
  };
  for (const want& w : std::vector<want>{{"same", "unchanged", 0644, true},
                                         {"run.sh", "#!/bin/sh\n", 0755, true},
                                         {"chmodded", "gamma", 0644, true},
                                         {"edited", "alpha", 0644, false},
                                         {"linked", "delta", 0644, false},
                                         {"symlinked", "foxtrot", 0644, false},
                                         {"sub/grown", "echo, longer", 0644, false}}) {
    std::string p = dest + "/" + w.name;
    EXPECT_FALSE(fs::is_symlink(p)) << w.name;
    EXPECT_EQ(readFile(p), w.content) << w.name;
    EXPECT_EQ(modeOf(p), w.mode) << w.name;
    EXPECT_EQ(fs::last_write_time(p) == old, w.kept) << w.name;
    // A rewritten file may get the freed inode number back, so only a kept one is told by it.
    if (w.kept) {
      EXPECT_EQ(inode(p), before[w.name]) << w.name;
    }
  }
  // The other names of what was replaced still hold what they held.
  EXPECT_EQ(readFile(outside + "/linked"), "delta");
  EXPECT_EQ(fs::last_write_time(outside + "/linked"), old);
  EXPECT_EQ(readFile(outside + "/symlinked"), "foxtrot");
}

// A file that already holds its entry is kept whatever the entry's
// compressed data: here it is garbage that the directory vouches for, so
// only keeping the files can succeed. Files that differ, in size or only in
// bytes (which only reading them tells), are inflated and written anew.
TEST(Unzip, KeptFilesNeedNoSoundData) {
  TempDir tmp;
  std::string dest = tmp / "dest";
  const std::string small = "int unchanged;\n", big(3 << 20, '\0');
  auto garbage = [](rawEntry e, size_t n) {
    e.data.assign(n, '\xff');  // a block of the reserved type: no deflate stream
    return e;
  };
  rawEntry kept = garbage({"top/kept.c", "", 8, small.size(), crc32Of(small)}, 16);
  // Large enough to stream through in pieces, were it inflated.
  rawEntry keptBig = garbage(zeros("top/kept.bin", big.size()), 4096);
  std::vector<rawEntry> es = {kept, keptBig, zeros("top/edited.bin", big.size()), stored("top/edited.c", "int b;\n"),
                              stored("top/grown.c", "int grown;\n")};
  writeFile(tmp / "a.zip", rawZip(es));
  writeFile(dest + "/kept.c", small);
  writeFile(dest + "/kept.bin", big);
  writeFile(dest + "/edited.bin", std::string(big.size(), 'x'));  // same size, other bytes
  writeFile(dest + "/edited.c", "int a;\n");
  writeFile(dest + "/grown.c", "int g;\n");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (const char* f : {"kept.c", "kept.bin", "edited.bin", "edited.c", "grown.c"})
    fs::last_write_time(dest + "/" + f, old);
  auto inode = [](const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ino_t keptIno = inode(dest + "/kept.c"), keptBigIno = inode(dest + "/kept.bin");

  Status e = unzip({}, tmp / "a.zip", dest);

  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(inode(dest + "/kept.c"), keptIno);
  EXPECT_EQ(inode(dest + "/kept.bin"), keptBigIno);
  EXPECT_EQ(fs::last_write_time(dest + "/kept.c"), old);
  EXPECT_EQ(fs::last_write_time(dest + "/kept.bin"), old);
  EXPECT_EQ(readFile(dest + "/kept.c"), small);
  EXPECT_TRUE(readFile(dest + "/edited.bin") == big);
  EXPECT_NE(fs::last_write_time(dest + "/edited.bin"), old);
  EXPECT_EQ(readFile(dest + "/edited.c"), "int b;\n");
  EXPECT_EQ(readFile(dest + "/grown.c"), "int grown;\n");

  // Without the files in place the same archive is refused: its data for
  // them is truly damaged.
  for (const char* f : {"kept.c", "kept.bin"}) {
    SCOPED_TRACE(f);
    fs::remove(dest + "/" + f);
    e = unzip({}, tmp / "a.zip", dest);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), "top/" + std::string(f) + ": the compressed data is damaged");
    writeFile(dest + "/" + f, f == std::string("kept.c") ? small : big);
  }
}

namespace {

// Bytes this process has read so far, through any call that reads; none
// when the system does not count them.
std::optional<uint64_t> bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t n = 0;
  while (io >> key >> n)
    if (key == "rchar:") return n;
  return std::nullopt;
}

}  // namespace

// Over a tree that already holds every file, each file is read once to be
// compared and the archive's data not at all: nothing is inflated.
TEST(Unzip, UnchangedTreeIsReadOnce) {
  TempDir tmp;
  std::string big(8 << 20, 'b');
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  writeFile(tmp / "a.zip", rawZip({stored("top/a.c", "int a;\n"), stored("top/big.pak", big), zeros("top/z", 300000)}));
  std::string dest = tmp / "dest";
  ASSERT_FALSE(unzip({}, tmp / "a.zip", dest));
  std::optional<uint64_t> before = bytesRead();
  if (!before) GTEST_SKIP() << "the system does not count the bytes a process reads";

  ASSERT_FALSE(unzip({}, tmp / "a.zip", dest));

  uint64_t read = *bytesRead() - *before, files = 7 + big.size() + 300000;
  EXPECT_GE(read, files);
  // The archive's directory and headers are read through windows of 64 KiB;
  // its data would be 8 MiB more.
  EXPECT_LT(read, files + (2 << 20));
}

// Archives that are not what a download should be: each is refused with a
// plain reason, and the refusals found before writing leave no folder.
TEST(Unzip, Refusals) {
  const std::string meg = std::string(1 << 20, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // a part of the error
    std::string hint;     // a part of the player's reason
    bool written;         // dest made; otherwise it must not exist
  };
  std::vector<Case> cases = {
      {"an HTML page", "<html><body>Sign in</body></html>", "Not a zip archive", "not a zip archive", false},
      {"the first half of an archive",
       [&] {
         std::string whole = makeZip({fileItem("top/a", meg), fileItem("top/b", "b")});
         return whole.substr(0, whole.size() / 2);
       }(),
       "Not a zip archive", "not a zip archive", false},
      {"no entries at all", rawZip({}), "an empty archive", "holds no files", false},
      {"only folders", makeZip({dirItem("top/"), dirItem("top/sub/")}), "no files", "holds no files", false},
      {"files at the root only", makeZip({fileItem("setup.sh", "x"), fileItem("src", "y")}),
       "no top folder holds the files", "not all inside one top folder", false},
      {"two top folders", makeZip({fileItem("a/setup.sh", "x"), fileItem("b/src/a.c", "y")}),
       "two top folders, a and b", "not all inside one top folder", false},
      {"a declared size beyond what deflate gives",
       [&] {
         rawEntry e = zeros("top/big", 1 << 20);
         e.size = 4000000000u;
         return rawZip({e});
       }(),
       "top/big: 4000000000 bytes cannot come from", "far more than its size allows", false},
      {"a stored entry larger than its data",
       [&] {
         rawEntry e = stored("top/a", "abc");
         e.size = 4000;
         return rawZip({e});
       }(),
       "top/a: stored as 3 bytes, said to be 4000", "The download is damaged.", false},
      {"a stored entry smaller than its data",
       [&] {
         rawEntry e = stored("top/a", "abc");
         e.size = 1;
         return rawZip({e});
       }(),
       "top/a: stored as 3 bytes, said to be 1", "The download is damaged.", false},
      {"an end record that counts fewer entries than the directory holds",
       rawZip({stored("top/a", "a"), stored("top/b", "b"), stored("top/c", "c")}, {.count = 2}),
       "the central directory holds 3 entries, its end record counts 2", "The download is damaged.", false},
      {"an end record that counts more entries than the directory holds",
       rawZip({stored("top/a", "a"), stored("top/b", "b")}, {.count = 3}),
       "the central directory holds 2 entries, its end record counts 3", "The download is damaged.", false},
      {"a directory that breaks off before its stated size",
       [&] {
         std::string z = rawZip({stored("top/a", "a"), stored("top/b", "b")});
         // The second directory record's signature.
         size_t second = z.rfind(std::string("PK\x01\x02", 4));
         z[second + 3] = 9;
         return z;
       }(),
       "the central directory breaks off after 1 entries", "The download is damaged.", false},
      {"a directory that is not where its end record says",
       [&] {
         std::string z = rawZip({stored("top/a", "a"), stored("top/b", "b")});
         size_t first = z.find(std::string("PK\x01\x02", 4));
         z[first + 3] = 9;
         return z;
       }(),
       "no central directory where its end record says", "The download is damaged.", false},
      {"a local header that tells another CRC than the directory",
       [&] {
         rawEntry e = stored("top/a", "abc");
         e.localCrc = 1;
         return rawZip({stored("top/first", "1"), e});
       }(),
       "top/a: its local header does not match the central directory", "The download is damaged.", false},
      {"an entry without a name", rawZip({stored("top/a", "a"), stored("", "x")}), "entry 2 has no name",
       "The download is damaged.", false},
      {"a file and then a folder of one name",
       makeZip({fileItem("top/a", "x"), dirItem("top/a/"), fileItem("top/z", "z")}),
       "top/a/: a file and a folder of one name", "holds a file and a folder of the same name", false},
      {"a folder and then a file of one name", makeZip({dirItem("top/a/"), fileItem("top/a", "x")}),
       "top/a: a file and a folder of one name", "holds a file and a folder of the same name", false},
      {"a file and then a file below it", makeZip({fileItem("top/a", "x"), fileItem("top/a/b", "y")}),
       "top/a/b: a file and a folder of one name", "holds a file and a folder of the same name", false},
      {"a file below and then a file of the folder's name",
       makeZip({fileItem("top/a/b/c", "y"), fileItem("top/./a/b", "x")}), "top/./a/b: a file and a folder of one name",
       "holds a file and a folder of the same name", false},
      {"a clash reported where the archive's order completes it, after other faults before",
       [&] {
         rawEntry enc = stored("top/e", "e"), dir = stored("top/a/", "");
         enc.flags = 1;
         dir.attr = 040755u << 16;
         return rawZip({stored("top/a", "x"), enc, dir});
       }(),
       "top/e: encrypted", "cannot unpack", false},
      {"a clash reported where the archive's order completes it, before other faults after",
       [&] {
         rawEntry enc = stored("top/e", "e"), dir = stored("top/a/", "");
         enc.flags = 1;
         dir.attr = 040755u << 16;
         return rawZip({dir, stored("top/b", "b"), stored("top/a", "x"), enc});
       }(),
       "top/a: a file and a folder of one name", "holds a file and a folder of the same name", false},
      {"entries sharing one stream",
       [&] {
         std::vector<rawEntry> es = {zeros("top/a", 1 << 20)};
         for (int i = 0; i < 8; i++) {
           es.push_back(es[0]);
           es.back().name = "top/copy" + std::to_string(i);
           es.back().sameAs = 0;
         }
         return rawZip(es);
       }(),
       "share bytes of the archive", "far more than its size allows", false},
      {"an entry that runs on past its declared size",
       [&] {
         rawEntry e = zeros("top/a", 1 << 20);
         e.size = 1000;
         return rawZip({stored("top/first", "1"), e, stored("top/after", "2")});
       }(),
       "top/a: more than its 1000 bytes", "far more than its size allows", true},
      {"an entry that ends before its declared size",
       [&] {
         rawEntry e = zeros("top/a", 1000);
         e.size = 5000;
         return rawZip({e});
       }(),
       "top/a", "damaged", true},
      {"a compression this installer does not know",
       [&] {
         rawEntry e = stored("top/a", "abc");
         e.method = 12;
         return rawZip({e});
       }(),
       "compression method 12", "cannot unpack", false},
      {"a path outside", makeZip({fileItem("top/../../x", "x")}), "a path outside the folder",
       "outside the build folder", true},
      {"a name that a NUL would cut short", rawZip({stored(std::string("top/a\0/../../x", 15), "x")}),
       "a path outside the folder", "outside the build folder", true},
      {"content that does not match its CRC",
       [&] {
         rawEntry e = stored("top/a", "abc");
         e.crc ^= 1;
         return rawZip({stored("top/first", "1"), e, stored("top/after", "2")});
       }(),
       "top/a: CRC error", "damaged", true},
      {"a deflate stream cut short",
       [&] {
         rawEntry e = zeros("top/a", 100000);
         e.data.resize(e.data.size() / 2);
         return rawZip({e});
       }(),
       "top/a: the compressed data", "damaged", true},
      // Entries this large stream through in pieces instead of being inflated whole.
      {"a large entry that does not match its CRC",
       [&] {
         rawEntry e = zeros("top/big", 9 << 20);
         e.crc ^= 1;
         return rawZip({stored("top/first", "1"), e});
       }(),
       "top/big: CRC error", "damaged", true},
      {"a large entry that runs on past its declared size",
       [&] {
         rawEntry e = zeros("top/big", 9 << 20);
         e.size = 6 << 20;
         return rawZip({e});
       }(),
       "top/big: more than its 6291456 bytes", "far more than its size allows", true},
      {"a large entry that ends before its declared size",
       [&] {
         rawEntry e = zeros("top/big", 5 << 20);
         e.size = 6 << 20;
         return rawZip({e});
       }(),
       "top/big: 1048576 bytes short", "damaged", true},
      {"a large deflate stream cut short",
       [&] {
         rawEntry e = zeros("top/big", 9 << 20);
         e.data.resize(e.data.size() / 2);
         return rawZip({e});
       }(),
       "top/big: the compressed data ends early", "damaged", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    writeFile(tmp / "a.zip", c.bytes);
    std::string dest = tmp / "build/port";

    Status e = unzip({}, tmp / "a.zip", dest);

    ASSERT_TRUE(e);
    EXPECT_NE(e->message().find(c.message), std::string::npos) << e->message();
    EXPECT_NE(e->hint().find(c.hint), std::string::npos) << e->hint();
    EXPECT_EQ(present(dest), c.written);
    // Whatever was refused, nothing part-written is left.
    for (const auto& [rel, what] : snapshot(tmp / "build"))
      EXPECT_TRUE(rel == "port" || rel == "port/first") << rel << " " << what.substr(0, 40);
  }
}

// The directory is read through its stated size, whatever its 16-bit count
// says, and where data before the archive shifted it; as Info-ZIP reads them.
TEST(Unzip, ReadWhole) {
  std::vector<rawEntry> many = {stored("top/first", "1")};
  // Links create nothing, so 65,536 of them cost no files; with the two files
  // the count wraps to 2.
  for (int i = 0; i < 65536; i++) many.push_back(linkEntry("top/l" + std::to_string(i)));
  many.push_back(stored("top/last", "2"));
  const std::string plain = rawZip({stored("top/a", "a"), stored("top/sub/b", "b")});
  const std::string sfx = "#!/bin/sh\necho a self-extracting archive\nexit 0\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::map<std::string, std::string> files;
  };
  std::vector<Case> cases = {
      {"65,538 entries, counted 2 in 16 bits", rawZip(many), {{"first", "1"}, {"last", "2"}}},
      {"data before the archive, offsets as if it were not there",
       rawZip({stored("top/a", "a"), stored("top/sub/b", "b")}, {.before = sfx}),
       {{"a", "a"}, {"sub/b", "b"}}},
      {"data before the archive, offsets shifted by it",
       rawZip({stored("top/a", "a"), stored("top/sub/b", "b")}, {.before = sfx, .shifted = true}),
       {{"a", "a"}, {"sub/b", "b"}}},
      {"a directory size stated too large",
       rawZip({stored("top/a", "a"), stored("top/sub/b", "b")}, {.dirSize = 200}),
       {{"a", "a"}, {"sub/b", "b"}}},
      {"an archive in another's comment, read as Info-ZIP and Go read it",
       rawZip({stored("outer/x", "outer")}, {.comment = plain}),
       {{"a", "a"}, {"sub/b", "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    writeFile(tmp / "a.zip", c.bytes);
    Status e = unzip({}, tmp / "a.zip", tmp / "dest");
    ASSERT_FALSE(e) << e->message();
    std::map<std::string, std::string> got;
    for (const auto& [rel, what] : snapshot(tmp / "dest"))
      if (what.rfind("file", 0) == 0) got[rel] = readFile(tmp / ("dest/" + rel));
    EXPECT_EQ(got, c.files);
  }
}

// A name longer than the drive takes has words of its own, not a hint at
// permissions.
TEST(Unzip, NameTooLong) {
  TempDir tmp;
  writeZip(tmp / "a.zip", {fileItem("top/ok", "ok"), fileItem("top/" + std::string(300, 'n'), "x")});
  Status e = unzip({}, tmp / "a.zip", tmp / "dest");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->is(kNameTooLong)) << e->message();
  EXPECT_EQ(e->hint(), "A file in the download has a name too long for the drive that holds " + (tmp / "dest") +
                           ", so the source could not be unpacked. Please tell the port's authors.");
  EXPECT_EQ(readFile(tmp / "dest/ok"), "ok");
}

// The archive's own file and folder of one name are refused before anything
// is written, with a reason that does not send the player to the build
// folder, which would not help.
TEST(Unzip, OwnClashBlamesTheArchive) {
  TempDir tmp;
  std::string dest = tmp / "build/port";
  writeFile(dest + "/kept", "from before");
  writeZip(tmp / "a.zip", {fileItem("top/new", "n"), fileItem("top/a/b", "x"), dirItem("top/a/b/")});
  Status e = unzip({}, tmp / "a.zip", dest);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->hint(),
            "The download holds a file and a folder of the same name, so it cannot be unpacked. Please tell the "
            "port's authors.");
  EXPECT_EQ(e->hint().find(dest), std::string::npos);
  EXPECT_FALSE(present(dest + "/new"));
  EXPECT_EQ(readFile(dest + "/kept"), "from before");
}

// Every entry where its own name puts it: the tests against other programs'
// archives read them so.
TEST(Unzip, WholeKeepsTheTopFolder) {
  TempDir tmp;
  writeZip(tmp / "a.zip", {fileItem("README", "root"), dirItem("top/"), fileItem("top/a", "a", 0755),
                           dirItem("other/empty/"), linkItem("top/l", "a")});
  Status e = unzipWhole({}, tmp / "a.zip", tmp / "dest");
  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(snapshot(tmp / "dest"), (std::map<std::string, std::string>{{"README", "file 420 root"},
                                                                        {"top", "folder"},
                                                                        {"top/a", "file 493 a"},
                                                                        {"other", "folder"},
                                                                        {"other/empty", "folder"}}));
  writeZip(tmp / "b.zip", {fileItem("top/../x", "x"), fileItem("../y", "y")});
  e = unzipWhole({}, tmp / "b.zip", tmp / "dest2");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "../y: a path outside the folder");
  EXPECT_EQ(readFile(tmp / "dest2/x"), "x");
}

TEST(Unzip, HandMadeArchivesAreSound) {
  // The refusals above mean something only if the same builder makes
  // archives that unpack.
  TempDir tmp;
  // Large entries stream through in pieces; names not marked as UTF-8 are in
  // the old PC code page unless they read as UTF-8.
  std::string big(5 << 20, 'b');
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  rawEntry utf8 = stored("top/caf\xc3\xa9.txt", "u"), pc = stored(
                                                          "top/\x81"
                                                          "ber.txt",
                                                          "p");
  utf8.flags = 0x800;
  writeFile(tmp / "a.zip", rawZip({stored("top/s.txt", "stored"), zeros("top/z", 3 * 258 + 7), stored("top/big", big),
                                   zeros("top/zbig", 9 << 20), utf8, pc, stored("top/guess-caf\xc3\xa9", "g")}));
  Status e = unzip({}, tmp / "a.zip", tmp / "dest");
  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(readFile(tmp / "dest/s.txt"), "stored");
  EXPECT_EQ(readFile(tmp / "dest/z"), std::string(3 * 258 + 7, '\0'));
  EXPECT_TRUE(readFile(tmp / "dest/big") == big);
  EXPECT_TRUE(readFile(tmp / "dest/zbig") == std::string(9 << 20, '\0'));
  EXPECT_EQ(readFile(tmp / "dest/caf\xc3\xa9.txt"), "u");
  EXPECT_EQ(readFile(tmp / "dest/\xc3\xbc"
                           "ber.txt"),
            "p");
  EXPECT_EQ(readFile(tmp / "dest/guess-caf\xc3\xa9"), "g");
}

TEST(Unzip, CancelBetweenAndInsideEntries) {
  TempDir tmp;
  const uint64_t big = 1ull << 30;  // long enough to write that a cancel lands inside it
  writeFile(tmp / "a.zip", rawZip({stored("top/first", "1"), zeros("top/big", big), stored("top/last", "2")}));
  std::string dest = tmp / "dest";

  std::stop_source before;
  before.request_stop();
  Status e = unzip(before.get_token(), tmp / "a.zip", dest);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->is(kCancelled)) << e->message();
  EXPECT_TRUE(fs::is_empty(dest));

  // Fired from another thread once the big entry's first bytes are on disk.
  std::stop_source stop;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    std::error_code ec;
    while (!done && !(fs::exists(dest + "/big", ec) && fs::file_size(dest + "/big", ec) > 0))
      std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  e = unzip(stop.get_token(), tmp / "a.zip", dest);
  done = true;
  watcher.join();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->is(kCancelled)) << e->message();
  EXPECT_EQ(readFile(dest + "/first"), "1");
  EXPECT_FALSE(present(dest + "/big")) << "a part-written file is removed";
  EXPECT_FALSE(present(dest + "/last"));
}

// A small disk of the test's own; needs the right to mount one.
class SmallDisk : public ::testing::Test {
protected:
  TempDir tmp;
  std::string disk = tmp / "disk";
  bool mounted = false;

  void SetUp() override {
    fs::create_directories(disk);
    mounted = ::geteuid() == 0 && ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted) GTEST_SKIP() << "cannot mount a small disk here";
  }
  void TearDown() override {
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
  }
};

TEST_F(SmallDisk, RefusedBeforeOrStoppedWhenFull) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string hint;
  };
  std::vector<zipItem> tiny;
  for (int i = 0; i < 400; i++) tiny.push_back(fileItem("top/f" + std::to_string(i), "x"));
  std::vector<Case> cases = {
      {"more declared than is free", rawZip({zeros("top/big", 4 << 20)}),
       "The source needs 4.0 MB of disk space, but only"},
      {"small files that take whole blocks", makeZip(tiny),
       "The disk is full. Free some space on the drive that holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(tmp / "a.zip", c.bytes);
    std::string dest = disk + "/port";
    Status e = unzip({}, tmp / "a.zip", dest);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->is(kDiskFull)) << e->message();
    EXPECT_EQ(e->hint().rfind(c.hint, 0), 0u) << e->hint();
    EXPECT_NE(e->hint().find(dest), std::string::npos) << e->hint();
    fs::remove_all(dest);
  }
}

TEST_F(SmallDisk, FilesBeingReplacedMakeRoom) {
  // Together more than is free, but the first file is already there.
  const std::string old(600 << 10, 'a'), more(100 << 10, 'b');
  writeFile(tmp / "a.zip", rawZip({stored("top/data.bin", old)}));
  ASSERT_FALSE(unzip({}, tmp / "a.zip", disk + "/port"));
  writeFile(tmp / "b.zip", rawZip({stored("top/data.bin", old), stored("top/more.bin", more)}));

  Status e = unzip({}, tmp / "b.zip", disk + "/port");

  ASSERT_FALSE(e) << e->message();
  EXPECT_EQ(readFile(disk + "/port/more.bin"), more);
}

// The whole road: a setup links the game's data folder into the build folder,
// and the next version's archive holds a file under that name.
TEST(UnzipBuild, SetupLinkIntoTheGameFolder) {
  loopbackHome h;
  writeFile(h.home / "game/game.dat", "data");
  writeFile(h.home / "game/data/x.pak", "the player's own x");
  writeFile(h.home / "game/data/y.pak", "the player's own y");
  writeFile(h.home / "cfg/kestrune-launcher/port.json", R"({"game":")" + h.home.path() + R"(/game"})");
  App a;
  a.load(loopbackPort());
  const std::string setup =
      "[ -e gamedata ] || ln -s \"$1/data\" "
      "gamedata\nprintf '#!/bin/sh\\n' > play.sh\n";
  std::string archive = "/corvalent/port/archive/" + std::string(buildinfo::commit) + ".zip";

  h.srv.file(archive, makeZip({fileItem("port-main/setup.sh", setup, 0755)}));
  a.build();
  ASSERT_TRUE(waitBuild(a));
  ASSERT_EQ(a.screen(), screenDone) << a.buildNow().reason;
  std::string port = h.home / "kestrune/port";
  ASSERT_TRUE(fs::is_symlink(port + "/gamedata"));
  auto game = snapshot(h.home / "game");

  h.srv.file(archive, makeZip({fileItem("port-main/setup.sh", setup, 0755),
                               fileItem("port-main/gamedata/x.pak", "from the archive")}));
  a.build();
  ASSERT_TRUE(waitBuild(a));
  EXPECT_EQ(a.screen(), screenDone) << a.buildNow().reason;
  EXPECT_EQ(snapshot(h.home / "game"), game);
  EXPECT_FALSE(fs::is_symlink(port + "/gamedata"));
  EXPECT_EQ(readFile(port + "/gamedata/x.pak"), "from the archive");
}

// Every file the archive places is counted once, whether it is written or
// already there; folders, links and files outside the top folder are not.
TEST(Unzip, CountsItsFiles) {
  TempDir tmp;
  writeZip(tmp / "a.zip", {dirItem("top/"), fileItem("top/a", "1"), dirItem("top/sub/"), fileItem("top/sub/b", "2"),
                           linkItem("top/l", "a"), fileItem("top/c", "3")});
  for (const char* pass : {"into an empty folder", "over the same files"}) {
    SCOPED_TRACE(pass);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    ASSERT_FALSE(
        unzip({}, tmp / "a.zip", tmp / "dest", [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); }));
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  }
}
