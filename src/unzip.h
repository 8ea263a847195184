// Unpacking a repository's ZIP archive into its folder.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "error.h"

namespace kestrune {

// Unpacks the archive at zipPath into dest, top folder stripped; refuses any
// entry that would land outside dest and never writes through a link. An
// archive that would expand beyond what its sizes justify, or beyond the free
// space of dest's drive, is refused before anything is written. Cancelling
// ctx ends the unpacking between entries or inside one with an error of kind
// kCancelled. Entries written before a failure stay; a part-written file goes.
// Every failure carries a hint a player can act on. onFile hears of each file
// entry dealt with: how many of how many, from (0, total) on.
Status unzip(std::stop_token ctx, const std::string& zipPath, const std::string& dest,
             const std::function<void(uint64_t done, uint64_t total)>& onFile = {});

}  // namespace kestrune
