// Raw file calls behind one seam: UTF-8 paths in, the system's own calls out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace kestrune {

// The kind of a failure because the disk (or the user's share of it) is full.
inline const std::string kDiskFull = "disk full";
// The kind of a failure to create a file because its name is taken.
inline const std::string kExists = "exists";

// open(2)-style: flags are O_* values; the descriptor is not inherited by children.
int sysOpen(const std::string& p, int flags, int mode);
long sysWrite(int fd, const char* p, size_t n);
// Reads up to n bytes at offset; the file position is not to be relied on afterwards.
long sysReadAt(int fd, char* p, size_t n, uint64_t offset);
int sysClose(int fd);
int sysRemove(const std::string& p);
int sysChmod(const std::string& p, int mode);

// As sysOpen for the access flags (O_RDWR or O_WRONLY) and O_CREAT, O_EXCL,
// O_TRUNC, O_APPEND, but a link at the last element of p is never followed:
// opening one is an error. A name taken under O_EXCL gives kind kExists.
Result<int> openNoFollow(const std::string& p, int flags, int mode);
// Gives an open file its mode bits and puts its bytes on the disk.
Status sysSync(int fd, const std::string& path, int mode);
// Puts from in to's place, replacing a file there, in one step.
Status sysRename(const std::string& from, const std::string& to);

// "op path: reason" for an errno value.
std::string sysError(const char* op, const std::string& path, int err);

// The player's advice when the disk that holds folder is full.
inline std::string diskFullHint(const std::string& folder) {
  return "The disk is full. Free some space on the drive that holds " + folder + " and try again.";
}

// Writes all n bytes, retrying after interruptions. A full disk gives an
// error of kind kDiskFull that says so in plain words.
Status writeAll(int fd, const std::string& path, const char* p, size_t n);

// A new file, opened for reading and writing; a name that is taken, by a link
// too, gives kind kExists.
Result<int> createNew(const std::string& path, int mode);
// Creates an empty file unless something is there already; never truncates
// and never follows a link.
Status touch(const std::string& path, int mode = 0644);
// Adds bytes at the end of the file, creating it when missing.
Status appendFile(const std::string& path, std::string_view bytes, int mode = 0644);
// Replaces the file's content, creating it when missing; a link there is refused.
Status overwriteFile(const std::string& path, std::string_view bytes, int mode = 0644);
// Replaces path with a file holding bytes: written beside it, put on the disk,
// then renamed over it, so that a crash leaves either the old or the new file.
// The temporary file is "." + the name + ".kestrune-" + marked digits (below),
// locked until the rename.
Status writeFileAtomic(const std::string& path, std::string_view bytes, int mode = 0644);
// Whether name is one that writeFileAtomic gives the temporary file beside a
// file named base: what a save that was killed mid-way can leave.
bool isAtomicTemp(std::string_view name, std::string_view base);

// The random part of the names of the launcher's temporary files: twelve
// digits taken from random, then eight that follow from those by a checksum.
// A name a player gives a file of their own almost never has that form, so a
// sweep that goes by it leaves the player's look-alikes alone.
std::string markedDigits(uint64_t random);
bool isMarkedDigits(std::string_view digits);

}  // namespace kestrune
