// The index of an unpacked tree: its file round trip, damaged and foreign
// files counted as none, the index of a real archive against what unzip
// wrote, and the check of a real tree with files missing, changed, linked
// and hard-linked, its progress and its cancelling.
#include "tree_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stop_token>

#include "file.h"
#include "inflate.h"
#include "makezip.h"
#include "paths.h"
#include "testutil.h"
#include "unzip.h"

using namespace kestrune;
using namespace kestrune::testing;
namespace fs = std::filesystem;

namespace {

// A 40-digit lower-case hex id; the tests cut it, lengthen it or upper-case part of it to make
// comments and indexes that must be refused or folded to lower case.
const std::string commitA = "0123456789abcdef0123456789abcdef01234567";

// The archive with comment as its end record's comment, as GitHub gives
// its commit id; libzip writes the record last and without one.
std::string withComment(std::string zip, const std::string& comment) {
  // With no comment yet, the end record is the archive's last 22 bytes and starts with its
  // signature; any other layout throws rather than patching the wrong bytes.
  size_t at = zip.size() - 22;
  if (zip.compare(at, 4, "PK\x05\x06") != 0) throw std::runtime_error("no end record where expected");
  // The record's last two bytes are the comment length, low byte first: the 41-byte comment used
  // below writes 0x29 then 0x00.
  zip[zip.size() - 2] = static_cast<char>(comment.size() & 0xff);
  zip[zip.size() - 1] = static_cast<char>(comment.size() >> 8);
  return zip + comment;
}

// The CRC-32 of the whole string, seeded with 0 as a first block.
uint32_t crcOf(const std::string& s) { return crc32Of(0, s.data(), s.size()); }

// Bytes that decode as an index but for what a test puts in them: the
// closing line's CRC made to fit.
std::string sealed(const std::string& body) {
  // %08x prints a 32-bit value as exactly eight hex digits, which fit in 16 bytes with the NUL;
  // the CRC covers the body only, not the closing line.
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x", crcOf(body));
  return body + "end " + sum + "\n";
}

// Entries that stress the encoding: a size beyond 32 bits (5000000000), CRCs of 0, 1 and
// 0xffffffff, a path holding a percent sign, a space, a newline and a carriage return, a path with
// bytes above 0x7f, and three different modes.
treeIndex sample() {
  return {commitA,
          {{"README.md", 12, 0xdeadbeef, 0644},
           {"src/game/main.c", 5000000000ull, 0x00000001, 0755},
           {"odd/100% sure\nline\r.txt", 0, 0, 0644},
           {"\xc3\xa9t\xc3\xa9/na\xc3\xafve", 3, 0xffffffff, 0744}}};
}

// A tree unpacked from a real archive, and its index.
struct unpacked {
  // dest is built from dir, which works only because dir is declared first: members are
  // initialised in declaration order.
  TempDir dir;
  std::string dest = dir / "port";
  treeIndex idx;

  // Writes the archive into dir, unpacks it to dest and indexes the same archive, so idx describes
  // exactly what unzip wrote; any failure throws and ends the test with its message.
  explicit unpacked(const std::vector<zipItem>& items, const std::string& comment = commitA) {
    std::string zip = dir / "a.zip";
    writeFile(zip, withComment(makeZip(items), comment));
    if (Status e = unzip({}, zip, dest)) throw std::runtime_error(e->message());
    auto r = indexArchive(zip);
    if (!r) throw std::runtime_error(r.error().message());
    idx = *r;
  }
};

// Everything sits under one top folder, so index paths are relative to it (src/a.c); run.sh is
// executable for the execute-bit cases, and the 600000-byte file gives a change at its last byte
// and a read long enough to stop part way.
std::vector<zipItem> portItems() {
  return {dirItem("port-main/"),
          fileItem("port-main/README.md", "read me\n"),
          fileItem("port-main/run.sh", "#!/bin/sh\necho hi\n", 0755),
          fileItem("port-main/src/a.c", "int a;\n"),
          fileItem("port-main/src/b.c", "int b;\n"),
          fileItem("port-main/src/deep/c.c", std::string(600000, 'c')),
          fileItem("port-main/zz.txt", "last\n")};
}

}  // namespace

TEST(TreeIndex, RoundTrip) {
  treeIndex idx = sample();
  std::string bytes = encodeIndex(idx);
  // The encoding starts with the format line, the commit and the file count, in that order.
  EXPECT_TRUE(bytes.starts_with("kestrune tree index 1\ncommit " + commitA + "\nfiles 4\n")) << bytes;
  // Equality with the original shows that decoding keeps the entries in order with every field.
  auto back = decodeIndex(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, idx);

  // No commit is kept as none; an upper-case one reads back in lower case.
  treeIndex none{"", {{"a", 1, 2, 0644}}};
  ASSERT_TRUE(decodeIndex(encodeIndex(none)));
  EXPECT_EQ(*decodeIndex(encodeIndex(none)), none);
  std::string upper = sealed("kestrune tree index 1\ncommit " + std::string(40, 'A') + "\nfiles 0\n");
  ASSERT_TRUE(decodeIndex(upper));
  EXPECT_EQ(decodeIndex(upper)->commit, std::string(40, 'a'));

  // Through the file beside the tree.
  TempDir root;
  std::string dest = root / "port";
  EXPECT_FALSE(loadIndex(dest));
  // saveIndex answers an error status, so false means it saved.
  ASSERT_FALSE(saveIndex(dest, idx));
  ASSERT_TRUE(loadIndex(dest));
  EXPECT_EQ(*loadIndex(dest), idx);
  treeIndex other{"", {{"b", 0, 0, 0644}}};
  // A second save replaces the first rather than adding to it.
  ASSERT_FALSE(saveIndex(dest, other));
  EXPECT_EQ(*loadIndex(dest), other);
  // Only the index itself is left in the build root: no save's temporary file.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root.path())) names.push_back(e.path().filename().string());
  // Saving leaves only the index beside the tree: the tree folder itself is never created, and no
  // temporary file remains.
  EXPECT_EQ(names, std::vector<std::string>{baseOf(indexPath(dest))});
  dropIndex(dest);
  EXPECT_FALSE(loadIndex(dest));
}

TEST(TreeIndex, DamagedOrForeignCountsAsAbsent) {
  const std::string good = encodeIndex(sample());
  std::string flipped = good;
  // Lower-casing one letter of a path leaves the file well formed, so only the closing CRC can
  // catch it.
  flipped[good.find("README")] = 'r';
  std::string header = "kestrune tree index 1\ncommit " + commitA + "\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each case must make decodeIndex answer nothing, and loadIndex too once it is written where the
  // index belongs; cuts of the good index every 7 bytes are added after these, from the empty
  // string up to but never including the whole.
  std::vector<Case> cases = {
      {"empty", ""},
      {"a player's notes", "my notes about the port\n"},
      {"another version", sealed("kestrune tree index 2\ncommit -\nfiles 0\n")},
      {"a byte changed", flipped},
      {"junk after the end", good + "x"},
      {"no closing line", good.substr(0, good.rfind("end "))},
      {"a count too large", sealed(header + "files 2\n00000000 0 644 a\n")},
      {"a count too small", sealed(header + "files 0\n00000000 0 644 a\n")},
      {"a short commit", sealed("kestrune tree index 1\ncommit 0123abc\nfiles 0\n")},
      {"a climbing path", sealed(header + "files 1\n00000000 0 644 a/../../b\n")},
      {"an absolute path", sealed(header + "files 1\n00000000 0 644 /etc/passwd\n")},
      {"an empty part", sealed(header + "files 1\n00000000 0 644 a//b\n")},
      {"a bad escape", sealed(header + "files 1\n00000000 0 644 a%zz\n")},
      {"a NUL", sealed(header + "files 1\n00000000 0 644 a%00b\n")},
      {"a short CRC", sealed(header + "files 1\n0000 0 644 a\n")},
      {"a negative size", sealed(header + "files 1\n00000000 -1 644 a\n")},
      {"a mode out of range", sealed(header + "files 1\n00000000 0 77777 a\n")},
      {"a huge count", sealed(header + "files 18446744073709551615\n")},
  };
  // And every cut of a good index.
  for (size_t n = 0; n < good.size(); n += 7) cases.push_back({"cut", good.substr(0, n)});
  TempDir root;
  std::string dest = root / "port";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decodeIndex(c.bytes));
    // Each case overwrites the previous one, since writeFile truncates.
    writeFile(indexPath(dest), c.bytes);
    EXPECT_FALSE(loadIndex(dest));
  }
  // A link where the index belongs is not read through.
  fs::remove(indexPath(dest));
  // The link's target holds a good index, so refusing it can only be due to the link itself.
  writeFile(root / "elsewhere", good);
  fs::create_symlink(root / "elsewhere", indexPath(dest));
  EXPECT_FALSE(loadIndex(dest));
}

TEST(TreeIndex, NameIsOursAndBesideTheTree) {
  TempDir root;
  for (std::string dir : {"port", "libs/sub", "with space.d"}) {
    SCOPED_TRACE(dir);
    std::string dest = root / dir;
    std::string p = indexPath(dest);
    // The index lives in the folder that holds the tree, not inside the tree.
    EXPECT_EQ(dirOf(p), dirOf(dest));
    std::string name = baseOf(p);
    EXPECT_TRUE(name.starts_with("." + baseOf(dest) + ".kestrune-index-")) << name;
    EXPECT_TRUE(isIndexName(name)) << name;
    EXPECT_TRUE(isMarkedDigits(name.substr(name.size() - 20))) << name;
  }
  // A trailing slash on the tree names the same index.
  EXPECT_EQ(indexPath(root / "port/"), indexPath(root / "port"));
  // Names that come close are the player's.
  std::string ours = baseOf(indexPath(root / "port"));
  // The same prefix with another 20-character tail from markedDigits is refused, as are names
  // without the leading dot, with a byte added, for another folder or without the tail.
  std::string otherDigits = ours.substr(0, ours.size() - 20) + markedDigits(12345);
  for (const std::string& name : {std::string(".port.kestrune-index"), ours.substr(1), ours + "x", otherDigits,
                                  std::string("port"), ".other" + ours.substr(5), std::string(".port.lock")}) {
    EXPECT_FALSE(isIndexName(name)) << name;
  }
}

TEST(TreeIndex, OfAnArchiveIsWhatUnzipWrote) {
  // A root-level file outside the top folder is not unpacked; ./ and x/../ parts are folded away;
  // the link and the two folder entries leave no index entry; and src/a.c appears twice.
  std::vector<zipItem> items = {
      dirItem("port-main/"),
      fileItem("README", "at the root: not unpacked"),
      fileItem("port-main/run.sh", "#!/bin/sh\n", 0755),
      fileItem("port-main/secret", "x", 0700),
      fileItem("port-main/src/a.c", "first"),
      linkItem("port-main/link", "src/a.c"),
      fileItem("port-main/src/./b.c", "bee"),
      fileItem("port-main/x/../c.c", "sea"),
      dosItem("port-main/DOS.TXT", "dos", 0x01),
      dosItem("port-main/DOSDIR/", "", 0x10),
      fileItem("port-main/src/../src/a.c", "second, longer"),
  };
  // The comment has six upper-case digits and a trailing newline; the index keeps the id in lower
  // case without the newline.
  unpacked t(items, commitA.substr(0, 20) + "ABCDEF" + commitA.substr(26) + "\n");
  // The repeated src/a.c keeps the place of its first appearance but takes the later entry's size
  // and CRC; mode 0700 is recorded as 0744 and the DOS entry as 0644.
  std::vector<indexedFile> want = {
      {"run.sh", 10, crcOf("#!/bin/sh\n"), 0755},
      {"secret", 1, crcOf("x"), 0744},
      {"src/a.c", 14, crcOf("second, longer"), 0644},
      {"src/b.c", 3, crcOf("bee"), 0644},
      {"c.c", 3, crcOf("sea"), 0644},
      {"DOS.TXT", 3, crcOf("dos"), 0644},
  };
  EXPECT_EQ(t.idx.files, want);
  EXPECT_EQ(t.idx.commit, commitA.substr(0, 20) + "abcdef" + commitA.substr(26));
  EXPECT_EQ(readFile(t.dest + "/src/a.c"), "second, longer");
  auto check = checkTree({}, t.dest, t.idx);
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_TRUE(check->clean());
  // A freshly unpacked tree checks clean, every one of its 6 files looked at.
  EXPECT_EQ(check->checked, want.size());

  // A comment that is no commit id names none.
  for (const std::string& comment : std::vector<std::string>{"", "hello", commitA + "0", commitA.substr(1)}) {
    unpacked u(portItems(), comment);
    EXPECT_EQ(u.idx.commit, "") << comment;
  }
}

TEST(CheckTree, FindsMissingAndChangedFiles) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dest)> change;
    std::vector<std::string> missing, changed;
  };
  std::vector<Case> cases = {
      {"nothing changed", [](const std::string&) {}, {}, {}},
      {"a file removed", [](const std::string& d) { fs::remove(d + "/src/a.c"); }, {"src/a.c"}, {}},
      {"a folder removed",
       [](const std::string& d) { fs::remove_all(d + "/src"); },
       {"src/a.c", "src/b.c", "src/deep/c.c"},
       {}},
      {"other bytes, same size", [](const std::string& d) { writeFile(d + "/src/b.c", "int c;\n"); }, {}, {"src/b.c"}},
      {"another size", [](const std::string& d) { writeFile(d + "/README.md", "read me!\n"); }, {}, {"README.md"}},
      {"a byte deep in a large file",
       [](const std::string& d) {
         // Same size, last byte changed: only reading the whole content can catch it.
         std::string s(600000, 'c');
         s[599999] = 'C';
         writeFile(d + "/src/deep/c.c", s);
       },
       {},
       {"src/deep/c.c"}},
      {"a script no longer runs",
       [](const std::string& d) { fs::permissions(d + "/run.sh", fs::perms(0644)); },
       {},
       {"run.sh"}},
      {"a file made executable",
       [](const std::string& d) { fs::permissions(d + "/zz.txt", fs::perms(0755)); },
       {},
       {"zz.txt"}},
      {"a link in a file's place",
       [](const std::string& d) {
         // The link's target holds the original bytes, yet it is reported changed, so a link is
         // never followed.
         writeFile(d + "/../elsewhere", "int a;\n");
         fs::remove(d + "/src/a.c");
         fs::create_symlink(d + "/../elsewhere", d + "/src/a.c");
       },
       {},
       {"src/a.c"}},
      {"a folder in a file's place",
       [](const std::string& d) {
         fs::remove(d + "/zz.txt");
         fs::create_directory(d + "/zz.txt");
       },
       {},
       {"zz.txt"}},
      {"a link among the folders above",
       [](const std::string& d) {
         // The file is still reachable with its bytes intact, yet it counts as changed because a
         // folder on its way is now a link.
         fs::rename(d + "/src/deep", d + "/../deep");
         fs::create_directory_symlink(d + "/../deep", d + "/src/deep");
       },
       {},
       {"src/deep/c.c"}},
      {"a second name",
       [](const std::string& d) { fs::create_hard_link(d + "/src/b.c", d + "/../b2"); },
       {},
       {"src/b.c"}},
      {"a dangling link",
       [](const std::string& d) {
         fs::remove(d + "/README.md");
         fs::create_symlink("nowhere", d + "/README.md");
       },
       {},
       {"README.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh tree, since the changes cannot be undone.
    unpacked t(portItems());
    c.change(t.dest);
    auto r = checkTree({}, t.dest, t.idx);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->missing, c.missing);
    EXPECT_EQ(r->changed, c.changed);
    // Every file counts as checked, missing ones included.
    EXPECT_EQ(r->checked, t.idx.files.size());
    EXPECT_EQ(r->clean(), c.missing.empty() && c.changed.empty());
    // Until the first: one of them, or none.
    auto first = checkTree({}, t.dest, t.idx, {}, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->missing.size() + first->changed.size(), r->clean() ? 0u : 1u);
    if (!c.missing.empty()) {
      EXPECT_EQ(first->missing, std::vector<std::string>{c.missing[0]});
    } else if (!c.changed.empty()) {
      EXPECT_EQ(first->changed, std::vector<std::string>{c.changed[0]});
    }
  }
}

TEST(CheckTree, OnlyLooks) {
  unpacked t(portItems());
  // 0644 to 0600 touches no execute bit, so it is not a change.
  fs::permissions(t.dest + "/README.md", fs::perms(0600));
  fs::remove_all(t.dest + "/src");
  auto before = fs::last_write_time(t.dest + "/README.md");
  auto r = checkTree({}, t.dest, t.idx);
  ASSERT_TRUE(r);
  // Bits other than the execute bits are not the check's business, and it changes none.
  EXPECT_TRUE(r->changed.empty());
  EXPECT_EQ(modeOf(t.dest + "/README.md"), 0600);
  // The check neither opens a file for writing nor restores the removed folder.
  EXPECT_EQ(fs::last_write_time(t.dest + "/README.md"), before);
  EXPECT_FALSE(present(t.dest + "/src"));
}

TEST(CheckTree, AMissingTreeHasEveryFileMissing) {
  unpacked t(portItems());
  // A missing tree is not an error: all its files are simply missing.
  fs::remove_all(t.dest);
  auto r = checkTree({}, t.dest, t.idx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->missing.size(), t.idx.files.size());
  EXPECT_TRUE(r->changed.empty());
  // Something other than a folder there cannot be checked.
  writeFile(t.dest, "a file");
  // Anything other than a folder at dest makes the whole check fail.
  EXPECT_FALSE(checkTree({}, t.dest, t.idx));
}

TEST(CheckTree, TellsHowFarItHasCome) {
  unpacked t(portItems());
  fs::remove(t.dest + "/src/b.c");
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  auto r = checkTree({}, t.dest, t.idx, [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); });
  ASSERT_TRUE(r);
  const uint64_t n = t.idx.files.size();
  // With portItems' 6 files the callback runs 7 times, (0, 6) through (6, 6): once before the
  // first file and once after each, the removed b.c included.
  ASSERT_EQ(seen.size(), n + 1);
  for (uint64_t i = 0; i <= n; i++) EXPECT_EQ(seen[i], std::make_pair(i, n));
}

TEST(CheckTree, Cancelling) {
  unpacked t(portItems());
  // Stopped before it starts, and between files.
  std::stop_source before;
  before.request_stop();
  auto r = checkTree(before.get_token(), t.dest, t.idx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kCancelled));

  std::stop_source stop;
  uint64_t last = 0;
  // Asking to stop from the callback at 2 leaves last at 2, so no further file is started once the
  // token is set.
  r = checkTree(stop.get_token(), t.dest, t.idx, [&](uint64_t done, uint64_t) {
    last = done;
    if (done == 2) stop.request_stop();
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kCancelled));
  EXPECT_NE(r.error().message().find("cancelled"), std::string::npos) << r.error().message();
  EXPECT_EQ(last, 2u);

  // Inside a file: the system's part stops reading when asked.
  treeLook look(t.dest);
  ASSERT_FALSE(look.open());
  const indexedFile* large = nullptr;
  for (const indexedFile& f : t.idx.files)
    if (f.path == "src/deep/c.c") large = &f;
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(look.look(*large, true, {}), treeLook::seen::same);
  // The same 600000-byte file, looked at with the token that was stopped before, answers stopped
  // rather than same.
  EXPECT_EQ(look.look(*large, true, before.get_token()), treeLook::seen::stopped);
}
