// Folders and files made strictly inside one folder: every part of a path is
// opened relative to the folder above it and no link is ever followed, so
// nothing a link points to is read, written or removed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "error.h"

namespace kestrune {

// The kind of a failure to clear something of the wrong type out of the way
// (a folder with files in it where a file goes, or one that cannot be removed).
inline const std::string kClash = "clash";
// The kind of a failure for a name longer than the drive takes.
inline const std::string kNameTooLong = "name too long";

class tree {
public:
  // No file is touched until open.
  explicit tree(std::string root);
  ~tree();
  tree(const tree&) = delete;
  tree& operator=(const tree&) = delete;

  // Makes root with its missing parents and opens it. root itself is reached
  // the ordinary way, links included: it is the folder the player chose.
  Status open();

  // Free bytes for us on root's drive; -1 when the system does not say.
  int64_t freeBytes() const;

  // The size of the ordinary file at parts, 0 when there is none; it is only
  // looked at, through no link.
  uint64_t sizeOf(const std::vector<std::string>& parts) const;

  // Whether parts is already an ordinary file, reached through no link and
  // with no other name, of exactly size bytes with this CRC-32. If it is, it
  // gets mode's permission bits and is otherwise left alone: an update then
  // rewrites only what changed, and unchanged files keep their times (so the
  // port's own build does not redo them). Its folders are made as by folder.
  bool same(const std::vector<std::string>& parts, uint64_t size, uint32_t crc, int mode);

  // Makes the first n parts (plain names, neither "." nor "..") real folders
  // below root: a link or a file in the way is removed and the folder made.
  // The folders of the last path stay open, so siblings cost no more lookups.
  Status folder(const std::vector<std::string>& parts, size_t n);

  // Creates parts as a new file, its folders made as by folder. Whatever
  // stands there goes first: a link or a file (read-only and hard-linked ones
  // too, so old content is never written through) or an empty folder; a
  // folder with files in it is an error of kind kClash. The file then takes
  // write and close, or discard; it is the only one open at a time.
  Status create(const std::vector<std::string>& parts, int mode);
  Status write(const char* p, size_t n);
  // Gives the file exactly the permission bits of create and closes it.
  Status close();
  // Closes and removes a file left part-written.
  void discard();

  // root joined with the first n parts, for messages.
  std::string shown(const std::vector<std::string>& parts, size_t n) const;

private:
  struct impl;
  std::unique_ptr<impl> d_;
};

// What a walk of a folder measured or removed: the bytes of its files (a file
// with several names counted once), the entries it took in, and what it could
// not reach or remove.
struct treeTally {
  uint64_t bytes = 0;
  uint64_t entries = 0;
  // Every failure counts; the first few are kept as "path: reason".
  uint64_t failures = 0;
  std::vector<std::string> failed;
};
inline constexpr size_t failedKept = 8;

// The size of what stands at path: the files below a folder, a file's own
// bytes. The folders above path are reached the ordinary way; path itself and
// everything below it never through a link (a link is an entry of no bytes),
// and no other drive mounted inside is entered. Nothing at path is a tally of
// nothing.
treeTally measureTree(const std::string& path);

// Removes what stands at path and everything below it, reached as by
// measureTree: a link, at path or anywhere below, is removed itself and never
// what it points to; a drive mounted inside is not entered and stays, a
// failure; the owner's folders that are read-only are made writable first.
// Nothing at path is no failure.
treeTally removeTree(const std::string& path);

}  // namespace kestrune
