// Other projects' test archives, unpacked beside Info-ZIP's unzip: those of
// Go's archive/zip tests and of libzip's regression suite, which
// scripts/peer-archives fetches from Debian's source packages (the ctest
// fixture peer_archives_fetch) into build/peer-archives/. Each archive has its
// verdict in the table: unpacked exactly as Info-ZIP unpacks it, or refused
// with a named reason. Every entry is read (unzipWhole, the top folder kept);
// unzip, which strips the top folder of a port's source, must agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"
#include "unzip.h"

using namespace kestrune;
using namespace kestrune::testing;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// The reasons a player reads, each told by words of its sentence.
enum class why { same, damaged, notZip, empty, method, clash, outside };

// Gives the phrase that a refusal's hint must contain for each reason; the test looks for it with
// find, so it is a fragment of the player's sentence, not the whole hint.
const char* wordsOf(why w) {
  switch (w) {
    case why::same: return "";
    case why::damaged: return "The download is damaged.";
    case why::notZip: return "The download is not a zip archive.";
    case why::empty: return "The download holds no files";
    case why::method: return "a kind of compression this installer cannot unpack";
    case why::clash: return "holds a file and a folder of the same name";
    case why::outside: return "tries to put files outside the build folder";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

// Gives the row's label, used only in the printed peer-row record and in the message when an
// archive unpacks where the table expects a refusal.
const char* nameOf(why w) {
  switch (w) {
    case why::same: return "same as Info-ZIP";
    case why::damaged: return "refused: damaged";
    case why::notZip: return "refused: not a zip archive";
    case why::empty: return "refused: holds no files";
    case why::method: return "refused: compression or encryption";
    case why::clash: return "refused: a file and a folder of one name";
    case why::outside: return "refused: a path outside the folder";
  }
  return "";
}

const char* layoutWords = "not laid out like a source archive";

// One row of the table: the archive's path and the verdict that unzipWhole must reach on it.
struct peer {
  const char* archive;  // below build/peer-archives
  why want;             // when every entry is read
  const char* note;     // what the archive is, where it is not plain
};

// clang-format off
const std::vector<peer> table = {
    // Go, src/archive/zip/testdata.
    {"go/crc32-not-streamed.zip", why::same, ""},
    {"go/dd.zip", why::same, "sizes in a data descriptor"},
    {"go/dupdir.zip", why::clash, "a/b a file, then a/b/ a folder"},
    {"go/go-no-datadesc-sig.zip", why::same, "data descriptor without its signature"},
    {"go/go-with-datadesc-sig.zip", why::same, ""},
    {"go/readme.notzip", why::notZip, "a text file"},
    {"go/readme.zip", why::same, ""},
    {"go/subdir.zip", why::same, ""},
    {"go/symlink.zip", why::empty, "only a symbolic link, which creates nothing"},
    {"go/test-baddirsz.zip", why::same, "the directory's size is wrong"},
    {"go/test-prefix.zip", why::same, "data before the archive, offsets not shifted"},
    {"go/test-trailing-junk.zip", why::same, "data after the archive"},
    {"go/test.zip", why::same, ""},
    {"go/time-22738.zip", why::same, ""},
    {"go/time-7zip.zip", why::same, ""},
    {"go/time-go.zip", why::same, ""},
    {"go/time-infozip.zip", why::same, ""},
    {"go/time-osx.zip", why::same, ""},
    {"go/time-win7.zip", why::same, ""},
    {"go/time-winrar.zip", why::same, ""},
    {"go/time-winzip.zip", why::same, ""},
    {"go/unix.zip", why::same, "files at the root beside a folder"},
    {"go/utf8-7zip.zip", why::same, "the local header's name in another encoding"},
    {"go/utf8-infozip.zip", why::same, ""},
    {"go/utf8-osx.zip", why::same, ""},
    {"go/utf8-winrar.zip", why::same, "the local header's name in another encoding"},
    {"go/utf8-winzip.zip", why::same, "the local header's name in another encoding"},
    {"go/winxp.zip", why::same, ""},
    {"go/zip64-2.zip", why::same, ""},
    {"go/zip64.zip", why::same, ""},
    // libzip, regress/.
    {"libzip/bigzero-zip.zip", why::same, "holds bigzero.zip (4 GiB unpacked), not unpacked here"},
    {"libzip/bogus.zip", why::notZip, ""},
    {"libzip/broken.zip", why::method, "an encrypted entry among damaged ones"},
    {"libzip/cm-default.zip", why::same, ""},
    {"libzip/encrypt-aes128-noentropy.zip", why::method, "encrypted"},
    {"libzip/encrypt-aes128.zip", why::method, "encrypted"},
    {"libzip/encrypt-aes192-noentropy.zip", why::method, "encrypted"},
    {"libzip/encrypt-aes192.zip", why::method, "encrypted"},
    {"libzip/encrypt-aes256-noentropy.zip", why::method, "encrypted"},
    {"libzip/encrypt-aes256.zip", why::method, "encrypted"},
    {"libzip/encrypt-none.zip", why::same, ""},
    {"libzip/encrypt-pkware-noentropy.zip", why::method, "encrypted"},
    {"libzip/encrypt.zip", why::method, "encrypted"},
    {"libzip/encrypt_plus_extra.zip", why::method, "encrypted"},
    {"libzip/encrypt_plus_extra_modified_c.zip", why::method, "encrypted"},
    {"libzip/encrypt_plus_extra_modified_l.zip", why::method, "encrypted"},
    {"libzip/extra_field_align_1-0.zip", why::same, ""},
    {"libzip/extra_field_align_1-ef_00.zip", why::same, ""},
    {"libzip/extra_field_align_1-ef_ff.zip", why::same, ""},
    {"libzip/extra_field_align_1-ff.zip", why::same, ""},
    {"libzip/extra_field_align_2-0.zip", why::same, ""},
    {"libzip/extra_field_align_2-ef_00.zip", why::same, ""},
    {"libzip/extra_field_align_2-ef_ff.zip", why::same, ""},
    {"libzip/extra_field_align_2-ff.zip", why::same, ""},
    {"libzip/extra_field_align_3-0.zip", why::same, ""},
    {"libzip/extra_field_align_3-ef_00.zip", why::same, ""},
    {"libzip/extra_field_align_3-ef_ff.zip", why::same, ""},
    {"libzip/extra_field_align_3-ff.zip", why::same, ""},
    {"libzip/extra_field_align_4-ff.zip", why::same, ""},
    {"libzip/filename_duplicate.zip", why::same, "one name twice: the second wins"},
    {"libzip/filename_duplicate_empty.zip", why::damaged, "entries without a name"},
    {"libzip/filename_empty.zip", why::damaged, "an entry without a name"},
    {"libzip/fileorder.zip", why::same, ""},
    {"libzip/firstsecond-split-deflated.zip", why::same, ""},
    {"libzip/firstsecond-split-stored.zip", why::same, ""},
    {"libzip/firstsecond.zip", why::same, ""},
    {"libzip/foo-stored.zip", why::same, ""},
    {"libzip/gap-add.zip", why::damaged, "CRC error"},
    {"libzip/gap-delete.zip", why::damaged, "CRC error"},
    {"libzip/gap-replace.zip", why::damaged, "CRC error"},
    {"libzip/gap.zip", why::damaged, "CRC error"},
    {"libzip/incons-archive-comment-longer.zip", why::same, "the comment's length is wrong"},
    {"libzip/incons-archive-comment-shorter.zip", why::same, "the comment's length is wrong"},
    {"libzip/incons-cdoffset.zip", why::damaged, "the directory's offset is wrong"},
    {"libzip/incons-central-compression-method.zip", why::damaged, "local header and directory disagree"},
    {"libzip/incons-central-compsize-larger-toolarge.zip", why::damaged, "local header and directory disagree"},
    {"libzip/incons-central-compsize-larger.zip", why::damaged, "local header and directory disagree"},
    {"libzip/incons-central-compsize-smaller.zip", why::damaged, "local header and directory disagree"},
    {"libzip/incons-central-crc.zip", why::damaged, "local header and directory disagree"},
    {"libzip/incons-central-date.zip", why::same, "dates disagree, which nothing reads"},
    {"libzip/incons-central-file-comment-longer.zip", why::damaged, "an entry runs past the directory"},
    {"libzip/incons-central-file-comment-shorter.zip", why::damaged, "the directory breaks off"},
    {"libzip/incons-central-magic-bad.zip", why::damaged, "no directory"},
    {"libzip/incons-central-magic-bad2.zip", why::damaged, "no directory"},
    {"libzip/incons-central-size-larger.zip", why::damaged, "local header and directory disagree"},
    {"libzip/incons-data.zip", why::damaged, "CRC error"},
    {"libzip/incons-ef-central-size-wrong.zip", why::same, "a broken extra field, which nothing reads"},
    {"libzip/incons-ef-local-id-size.zip", why::same, "a broken extra field, which nothing reads"},
    {"libzip/incons-ef-local-id.zip", why::same, "a broken extra field, which nothing reads"},
    {"libzip/incons-ef-local-size.zip", why::damaged, "CRC error: the data lies elsewhere"},
    {"libzip/incons-eocd-magic-bad.zip", why::notZip, "no end record"},
    {"libzip/incons-file-count-high.zip", why::damaged, "the end record counts 32 entries, the directory holds 1"},
    {"libzip/incons-file-count-low.zip", why::damaged, "the end record counts 2 entries, the directory holds 3"},
    {"libzip/incons-file-count-overflow.zip", why::damaged, "a zip64 count beyond belief"},
    {"libzip/incons-local-compression-method.zip", why::damaged, "local header and directory disagree"},
    {"libzip/incons-local-compsize-larger.zip", why::damaged, "local header and directory disagree"},
    {"libzip/incons-local-compsize-smaller.zip", why::damaged, "local header and directory disagree"},
    {"libzip/incons-local-crc.zip", why::damaged, "local header and directory disagree"},
    {"libzip/incons-local-filename-long.zip", why::damaged, "the data lies beyond the end"},
    {"libzip/incons-local-filename-missing.zip", why::same, "no name in the local header"},
    {"libzip/incons-local-filename-short.zip", why::damaged, "CRC error: the data lies elsewhere"},
    {"libzip/incons-local-filename.zip", why::same, "another name in the local header"},
    {"libzip/incons-local-magic-bad.zip", why::damaged, "no local header"},
    {"libzip/incons-local-size-larger.zip", why::damaged, "local header and directory disagree"},
    {"libzip/junk-at-end.zip", why::same, "data after the archive"},
    {"libzip/junk-at-start.zip", why::same, "data before the archive"},
    {"libzip/manyfiles-zip.zip", why::same, "holds the archives of manyfiles/"},
    {"libzip/multidisk.zip", why::same, "claims to be the last of several disks"},
    {"libzip/rename_ok.zip", why::same, ""},
    {"libzip/streamed-zip64.zip", why::same, "written as a stream, zip64"},
    {"libzip/streamed.zip", why::same, "written as a stream"},
    {"libzip/test-cp437-comment-utf-8.zip", why::outside, "names of every byte: one holds a backslash"},
    {"libzip/test-cp437-fc-utf-8-filename.zip", why::same, ""},
    {"libzip/test-cp437-fc.zip", why::same, ""},
    {"libzip/test-cp437.zip", why::outside, "names of every byte: one holds a backslash"},
    {"libzip/test-utf8-unmarked.zip", why::same, "UTF-8 names not marked as such"},
    {"libzip/test-utf8.zip", why::same, ""},
    {"libzip/test.zip", why::same, ""},
    {"libzip/test2.zip", why::same, ""},
    {"libzip/testbuffer.zip", why::same, ""},
    {"libzip/testbzip2.zip", why::method, "bzip2"},
    {"libzip/testchanged.zip", why::same, ""},
    {"libzip/testchangedlocal.zip", why::same, ""},
    {"libzip/testcomment.zip", why::same, ""},
    {"libzip/testcomment13.zip", why::same, ""},
    {"libzip/testcommentremoved.zip", why::same, ""},
    {"libzip/testdeflated.zip", why::same, ""},
    {"libzip/testdeflated2.zip", why::same, ""},
    {"libzip/testdir.zip", why::empty, "only folders"},
    {"libzip/testempty.zip", why::empty, "no entries"},
    {"libzip/testextrabytes.zip", why::same, "data before the archive"},
    {"libzip/testfile-UTF8.zip", why::same, ""},
    {"libzip/testfile-cp437.zip", why::same, "a name in code page 437, written as UTF-8"},
    {"libzip/testfile-lzma.zip", why::method, "LZMA"},
    {"libzip/testfile-plus-extra.zip", why::same, ""},
    {"libzip/testfile-stored-dos.zip", why::same, ""},
    {"libzip/testfile-xz.zip", why::method, "xz"},
    {"libzip/testfile.zip", why::same, ""},
    {"libzip/testfile0.zip", why::same, ""},
    {"libzip/testfile2014.zip", why::same, ""},
    {"libzip/teststdin.zip", why::same, ""},
    {"libzip/teststored.zip", why::same, ""},
    {"libzip/utf-8-standardization-input.zip", why::same, ""},
    {"libzip/utf-8-standardization-output.zip", why::same, "the local header's name in another encoding"},
    {"libzip/zip-in-archive-comment.zip", why::same, "an archive in the comment of another"},
    {"libzip/zip64-3mf.zip", why::same, ""},
    {"libzip/zip64.zip", why::same, ""},
    // libzip's archives of many entries, from manyfiles-zip.zip.
    {"libzip/manyfiles/manyfiles.zip", why::same, "70,000 entries, the 16-bit count wrapped to 4,464"},
    {"libzip/manyfiles/manyfiles-133000.zip", why::same, "133,000 entries, the count wrapped twice"},
    {"libzip/manyfiles/manyfiles-65536.zip", why::same, "65,536 entries, the count wrapped to 0"},
    {"libzip/manyfiles/manyfiles-zip64.zip", why::same, "70,000 entries, zip64"},
    {"libzip/manyfiles/manyfiles-fewer.zip", why::damaged, "70,000 entries, counted 4,418"},
    {"libzip/manyfiles/manyfiles-more.zip", why::damaged, "70,000 entries, counted 4,467"},
    {"libzip/manyfiles/manyfiles-zip64-modulo.zip", why::damaged, "70,000 entries, the zip64 count 4,464"},
};
// clang-format on

// Test names show the archive.
void PrintTo(const peer& p, std::ostream* os) { *os << p.archive; }

// Root of the fetched archives, taken from the KESTRUNE_PEER_ARCHIVES macro; every row's archive
// path is joined below it.
std::string peerRoot() { return KESTRUNE_PEER_ARCHIVES; }

// Every file and folder below dir: a file by its execute bits and content,
// links left out (unzip never makes one).
using listing = std::map<std::string, std::string>;
// Keyed by the path relative to dir, so two listings made by different unpackers compare with ==
// regardless of the order the folder walk meets entries.
listing listOf(const std::string& dir) {
  listing out;
  std::error_code ec;
  // An absent folder gives an empty listing, so an unpacker that refused before making its folder
  // lists like one that made an empty folder.
  if (!fs::exists(dir, ec)) return out;
  // Errors are kept in ec and end the walk quietly instead of throwing; the listing then holds
  // what was seen so far.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    struct stat st {};
    // lstat does not follow links, so a link is seen as a link and skipped; an entry that cannot
    // be stat'ed is skipped as well.
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      out[rel] = "folder";
    } else if (S_ISREG(st.st_mode)) {
      std::string data = readFile(it->path());
      // Only the execute bits are kept and printed in decimal: a 0755 file gives 0111, that is
      // "mode 73", while 0644 gives "mode 0". The size plus the content's std::hash stand in for
      // the content; both listings of one test are hashed in the same process, so equal content
      // gives equal text.
      out[rel] = "file, mode " + std::to_string(st.st_mode & 0111) + ", " + std::to_string(data.size()) + " bytes, " +
                 std::to_string(std::hash<std::string>{}(data));
    } else {
      out[rel] = "other";
    }
  }
  return out;
}

// Checks only the byte structure of UTF-8: the lead byte gives the length (below 0x80 one,
// 110xxxxx two, 1110xxxx three, 11110xxx four, anything else invalid) and each following byte must
// be 10xxxxxx. "é" as C3 A9: 0xC3 >> 5 is 6, so n is 2, and 0xA9 & 0xC0 is 0x80.
bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Info-ZIP writes a name that is not UTF-8 byte for byte; we read it, as
// APPNOTE says, in code page 437 and write it in UTF-8. Info-ZIP's listing in
// our terms, through the system's iconv.
listing asCp437(const listing& l) {
  // Names already valid as UTF-8 pass through untouched; only the others are converted, each with
  // a fresh iconv descriptor so no shift state carries over between names.
  listing out;
  for (const auto& [rel, what] : l) {
    if (validUtf8(rel)) {
      out[rel] = what;
      continue;
    }
    iconv_t cd = iconv_open("UTF-8", "CP437");
    // Each CP437 byte becomes one character, which UTF-8 writes in at most three bytes, so four
    // output bytes per input byte always leave room.
    std::string in = rel, conv(rel.size() * 4, '\0');
    char *ip = in.data(), *op = conv.data();
    size_t il = in.size(), ol = conv.size();
    // ok holds only when the descriptor opened and the whole name converted; a failed open yields
    // no conversion at all.
    bool ok = cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    // ol is the output space left unused, so shrinking by it keeps exactly the bytes iconv wrote.
    conv.resize(conv.size() - ol);
    // On any failure the raw name stays the key, so the entry still appears and shows up as a
    // mismatch rather than vanishing.
    out[ok ? conv : rel] = what;
  }
  return out;
}

// rfind at position 0 tests for the prefix "file", so only regular files count; folders and
// "other" entries do not.
size_t filesIn(const listing& l) {
  size_t n = 0;
  for (const auto& [rel, what] : l) n += what.rfind("file", 0) == 0;
  return n;
}

// Info-ZIP's unzip into dir, nothing asked; its exit code.
int infoZip(const std::string& zip, const std::string& dir, const std::string& log) {
  // -o overwrites without asking, -qq silences the listing, -d names the target folder.
  std::vector<std::string> argv = {"unzip", "-o", "-qq", zip, "-d", dir};
  // A fixed environment with a UTF-8 C locale, so how unzip writes names does not depend on the
  // caller's settings.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input from /dev/null: any question unzip might still ask reads end of input instead
  // of waiting for a terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> a, e;
  // The char pointers point into argv and env, which stay alive until posix_spawnp returns; both
  // arrays end with the null the call requires.
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "unzip", &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // The exit code, or 128 plus the signal number when unzip was killed, as a shell reports it:
  // SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An empty Status means success and gives a file count; otherwise the refusal's message and hint
// are printed side by side.
std::string verdictOf(const Status& e, const listing& got) {
  if (!e) return "unpacked, " + std::to_string(filesIn(got)) + " files";
  return "refused: " + e->message() + " / " + e->hint();
}

class PeerArchives : public ::testing::TestWithParam<peer> {};

// Unpacks each archive three ways into separate folders of one temporary folder: by Info-ZIP, by
// unzipWhole with the top folder kept, and by unzip as a port's source.
TEST_P(PeerArchives, AsInfoZipOrRefused) {
  const peer& p = GetParam();
  std::string zip = peerRoot() + "/" + p.archive;
  ASSERT_TRUE(fs::is_regular_file(zip))
      << zip << " is missing: scripts/peer-archives fetches the peer archives (the ctest fixture "
      << "peer_archives_fetch runs it); run it to see why it could not";
  TempDir tmp;

  int izRc = infoZip(zip, tmp / "infozip", tmp / "infozip.log");
  ASSERT_GE(izRc, 0) << "Info-ZIP's unzip could not be run (scripts/install-deps test installs it)";
  // Info-ZIP's names are brought into this code's terms before any comparison, so a CP437 name
  // compares with our UTF-8 one.
  listing iz = asCp437(listOf(tmp / "infozip"));
  Status whole = unzipWhole({}, zip, tmp / "whole");
  listing ours = listOf(tmp / "whole");
  Status source = unzip({}, zip, tmp / "source");
  listing src = listOf(tmp / "source");

  // The table's row, for the record.
  std::printf("peer-row\t%s\t%s\tInfo-ZIP: exit %d, %zu files\tours: %s\tas a port's source: %s\n", p.archive,
              nameOf(p.want), izRc, filesIn(iz), verdictOf(whole, ours).c_str(), verdictOf(source, src).c_str());

  if (p.want == why::same) {
    // An unexpected refusal shows our message and hint beside Info-ZIP's own log for the same
    // archive.
    ASSERT_FALSE(whole) << whole->message() << "\n" << whole->hint() << "\n" << readFile(tmp / "infozip.log");
    // Exact equality: the same paths, kinds, execute bits, sizes and content hashes as Info-ZIP
    // produced.
    EXPECT_EQ(ours, iz);
    // As a port's source: the one top folder's content, files at the root
    // skipped; several top folders or none are the wrong layout.
    std::set<std::string> tops;
    bool rootFiles = false;
    // The top folders come from Info-ZIP's listing: a path with a slash adds its first part, a
    // folder at the root adds itself, and a file at the root only sets rootFiles. For {"a", "a/x",
    // "readme"} tops is {a} and rootFiles is true, and one top folder still counts as a valid
    // layout.
    for (const auto& [rel, what] : iz) {
      if (rel.find('/') != std::string::npos)
        tops.insert(rel.substr(0, rel.find('/')));
      else if (what == "folder")
        tops.insert(rel);
      else
        rootFiles = true;
    }
    if (tops.size() == 1) {
      ASSERT_FALSE(source) << source->message();
      listing want;
      // The prefix ends in a slash, so the top folder's own entry "a" drops out and "a/x" becomes
      // "x".
      std::string prefix = *tops.begin() + "/";
      for (const auto& [rel, what] : iz)
        if (rel.rfind(prefix, 0) == 0) want[rel.substr(prefix.size())] = what;
      EXPECT_EQ(src, want);
    } else {
      ASSERT_TRUE(source);
      // An archive with neither top folders nor root files must be refused as holding no files;
      // several top folders, or only files at the root, must be refused for the layout.
      EXPECT_NE(source->hint().find(tops.empty() && !rootFiles ? wordsOf(why::empty) : layoutWords), std::string::npos)
          << source->hint();
    }
  } else {
    // The table expects a refusal here; a successful unpack reports how many files came out.
    ASSERT_TRUE(whole) << "unpacked " << filesIn(ours) << " files where the table says " << nameOf(p.want);
    EXPECT_NE(whole->hint().find(wordsOf(p.want)), std::string::npos) << whole->message() << "\n" << whole->hint();
    // Refused whole, refused as a source too: for the same reason, or for
    // the layout, which is looked at before the content.
    ASSERT_TRUE(source);
    // The source read may refuse with the identical hint, or earlier for the layout, since that
    // check runs before the content is read.
    EXPECT_TRUE(source->hint() == whole->hint() || source->hint().find(layoutWords) != std::string::npos)
        << source->message() << "\n"
        << source->hint();
    // What is known before writing leaves nothing written; an entry that
    // leads outside or is damaged stops the unpacking, entries before it stay.
    if (p.want != why::outside && p.want != why::damaged) {
      EXPECT_EQ(filesIn(ours), 0u);
    }
  }
}

// Test names may hold only letters, digits and underscores, so each other character becomes '_':
// "go/dd.zip" gives "go_dd_zip".
std::string testName(const ::testing::TestParamInfo<peer>& info) {
  std::string n = info.param.archive;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// One test per table row, named by its archive.
INSTANTIATE_TEST_SUITE_P(Peer, PeerArchives, ::testing::ValuesIn(table), testName);

// Nothing in the fetched sets goes untested: an archive Debian's packages
// gain needs its row.
TEST(PeerArchivesTable, HoldsEveryFetchedArchive) {
  // The set of row paths, to look up each archive found on disk.
  std::set<std::string> rows;
  for (const peer& p : table) rows.insert(p.archive);
  size_t seen = 0;
  // directory_iterator does not descend, so the nested manyfiles folder is listed as a set of its
  // own.
  for (const char* set : {"go", "libzip", "libzip/manyfiles"}) {
    std::string dir = peerRoot() + "/" + set;
    ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing: scripts/peer-archives fetches the peer archives";
    for (const auto& f : fs::directory_iterator(dir)) {
      std::string name = f.path().filename().string();
      // Only regular files ending in .zip or .notzip count; other files and subfolders are
      // skipped.
      bool archive = name.ends_with(".zip") || name.ends_with(".notzip");
      if (!archive || !f.is_regular_file()) continue;
      seen++;
      EXPECT_TRUE(rows.contains(std::string(set) + "/" + name)) << set << "/" << name << " has no row";
    }
  }
  // Every file found must have a row, and equal counts then show there is no row beyond the files
  // found.
  EXPECT_EQ(seen, table.size());
}

}  // namespace
