// The index of an unpacked tree: what the build root keeps beside a build
// folder of the files its last unpacking wrote (each one's path, size, CRC-32
// and execute bits) and of the commit they came from; and the check of a tree
// against it, which lets a rebuild of an unchanged source skip the download
// and tells a player which files no longer are as they were unpacked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "tree_look.h"

namespace kestrune {

struct treeIndex {
  std::string commit;  // 40 lower-case hex digits; empty when the archive named none
  std::vector<indexedFile> files;
  bool operator==(const treeIndex&) const = default;
};

// Whether s is a whole commit id: 40 hex digits, of either case.
bool isCommitId(std::string_view s);

// Where the index of the tree at dest lies: beside it, in the folder above,
// "." + its name + ".kestrune-index-" + marked digits (file.h) that follow
// from that name. Empty for a dest with no name of its own.
std::string indexPath(const std::string& dest);
// Whether name is one that indexPath gives: how a sweep knows the file is ours.
bool isIndexName(std::string_view name);

// The index as its file holds it: a version line, the commit, the count of
// files, a line per file, and a closing line with the CRC-32 of all before it.
std::string encodeIndex(const treeIndex& idx);
// None for bytes that are not a whole index of this version: a foreign,
// cut or damaged file counts as no index at all.
std::optional<treeIndex> decodeIndex(std::string_view bytes);

// What unzip writes into a folder from the archive at zipPath: its files with
// the top folder stripped, the later of two entries of one path, and the
// commit its comment names. Only for an archive that unzip has unpacked.
Result<treeIndex> indexArchive(const std::string& zipPath);

// Replaces dest's index, atomically; a save that a killed launcher left
// half-way beside it goes.
Status saveIndex(const std::string& dest, const treeIndex& idx);
// dest's index; none when it is missing, unreadable, foreign or damaged.
std::optional<treeIndex> loadIndex(const std::string& dest);
// Removes dest's index: what its tree holds is no longer known.
void dropIndex(const std::string& dest);

// What a check found: the paths of the index's files that are not at dest
// (nothing stands there), and of those that differ (other bytes, size or
// execute bits, or a link, a folder or a file with a second name in their
// place, or a link among the folders above), each in the index's order.
struct treeCheck {
  uint64_t checked = 0;  // files looked at
  std::vector<std::string> missing;
  std::vector<std::string> changed;
  bool clean() const { return missing.empty() && changed.empty(); }
};

// Check the files: compares every file idx lists with what dest holds, read
// through no link, so a tree can be shown to be as its last unpacking left it
// (what "Check the files" tells a player, and what lets a rebuild skip its
// download). onFile hears how many files are done of how many, from (0,
// total) on, after each file. Stopping ctx ends the check between files or
// inside a large one with an error of kind kCancelled. With untilFirst the
// check stops at the first file that differs, looking at sizes and kinds
// before reading any content (and counting files only from then on):
// enough for deciding whether to download.
// Files that the index does not list (build products, the player's own) are
// not looked at. A dest that is missing has every file missing.
Result<treeCheck> checkTree(std::stop_token ctx, const std::string& dest, const treeIndex& idx,
                            const std::function<void(uint64_t done, uint64_t total)>& onFile = {},
                            bool untilFirst = false);

}  // namespace kestrune
