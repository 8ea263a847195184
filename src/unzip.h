// Unpacking a repository's ZIP archive into its folder.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "error.h"

namespace kestrune {

// Unpacks the archive at zipPath into dest, top folder stripped; refuses any
// entry that would land outside dest and never writes through a link. The
// archive is read whole or not at all: a directory that breaks off or that
// its end record miscounts is refused as damaged. An archive that would
// expand beyond what its sizes justify, or beyond the free space of dest's
// drive, or that holds a file and a folder of one name, is refused before
// anything is written. Cancelling
// ctx ends the unpacking between entries or inside one with an error of kind
// kCancelled. Entries written before a failure stay; a part-written file goes.
// Every failure carries a hint a player can act on. onFile hears of each file
// entry dealt with: how many of how many, from (0, total) on.
Status unzip(std::stop_token ctx, const std::string& zipPath, const std::string& dest,
             const std::function<void(uint64_t done, uint64_t total)>& onFile = {});

// As unzip, but every entry goes where its own name puts it: the top folder
// is kept and files at the archive's root are written too. The tests hold
// the reader to other programs' archives and to Info-ZIP's unzip with it.
Status unzipWhole(std::stop_token ctx, const std::string& zipPath, const std::string& dest);

// A file that unzip writes from an archive: its path below dest (plain
// names joined by "/"), its size, CRC-32 and the permission bits the archive
// gives it.
struct unzippedFile {
  std::string path;
  uint64_t size = 0;
  uint32_t crc = 0;
  int perm = 0;
};

// The files unzip writes from the archive at zipPath, placed by the same
// rules (top folder stripped, "." and ".." folded, folders and links left
// out), the later of two entries of one path in the earlier one's place;
// comment gets the archive's comment. Only for an archive unzip accepts.
Result<std::vector<unzippedFile>> unzippedFiles(const std::string& zipPath, std::string& comment);

}  // namespace kestrune
