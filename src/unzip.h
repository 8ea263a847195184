// Unpacking a repository's ZIP archive into its folder.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"

struct zip;  // libzip's open archive

namespace kestrune {

// Unpacks the archive at zipPath into dest, top folder stripped; refuses any
// entry that would land outside dest. Entries written before a failure stay.
Status unzip(const std::string& zipPath, const std::string& dest);

// One entry of an open archive.
struct zipEntry {
  zip* archive = nullptr;
  uint64_t index = 0;
};

// Streams one file entry into p and gives p the permission bits mode.
Status extract(const zipEntry& f, const std::string& p, int mode);

}  // namespace kestrune
