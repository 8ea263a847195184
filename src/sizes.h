// Sizes and counts for a player to read: in hints, in errors and on the work
// screen while the sources arrive.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// "1 MiB", "256 KiB", "1023 bytes": binary units, a whole value without its ".0".
std::string sizeText(uint64_t bytes);

// "1.0 MB", "512.0 KB", "10 bytes": the same binary steps with one decimal
// always, as the free-space hints write them.
std::string spaceText(uint64_t bytes);

// "21,000": a count with its thousands marked.
std::string countText(uint64_t n);

// What has arrived, in decimal units shared by both numbers: "12.4 of 48.0 MB",
// "340 of 512 kB"; without a total (negative) "12.4 MB". A rate of 0 or more
// follows after a dot: "12.4 of 48.0 MB · 3.1 MB/s"; a negative one is unknown.
std::string arrivedText(uint64_t done, int64_t total, double rate);

// "1,234 of 21,000 files".
std::string unpackedText(uint64_t done, uint64_t total);

}  // namespace kestrune
