// Reading a ZIP archive's directory: where each entry's data lies, its sizes,
// method and attributes. Only unzip.cpp, which writes the entries out, uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

namespace kestrune {

// The player's reasons for an archive that cannot be read, shared by the
// reader and the writer.
inline constexpr const char* zipNotZipHint =
    "The download is not a zip archive. GitHub may be having trouble; try again later.";
inline constexpr const char* zipDamagedHint = "The download is damaged. GitHub may be having trouble; try again later.";
inline constexpr const char* zipEmptyHint = "The download holds no files: the port's source is empty at this version.";
inline constexpr const char* zipBombHint =
    "The download would unpack to far more than its size allows, so it was not unpacked. It may be damaged or "
    "harmful; try again later.";

// What the central directory says of one entry, and where its data lies. The
// names live together in one string, so that an archive of many small files
// costs a few dozen bytes per entry.
struct zipEntry {
  uint64_t local = 0, csize = 0, usize = 0;  // local: where its local header lies in the file
  uint32_t crc = 0, nameAt = 0, attr = 0;
  uint32_t skip = 0;  // from the local header to the data
  uint64_t dataAt() const { return local + skip; }
  uint16_t nameLen = 0, method = 0, flags = 0;
  uint8_t opsys = 0;
};

inline constexpr uint16_t zipStore = 0, zipDeflate = 8;
inline constexpr uint16_t zipEncrypted = 0x0001, zipStrongEncryption = 0x0040, zipUtf8 = 0x0800;

// An archive's directory, read and checked whole before anything is written.
class zipArchive {
public:
  explicit zipArchive(std::string path) : path_(std::move(path)) {}
  ~zipArchive();
  zipArchive(const zipArchive&) = delete;
  zipArchive& operator=(const zipArchive&) = delete;

  // Reads the central directory through the size its end record states and
  // finds where each entry's data lies; data before the archive (a
  // self-extractor's program, or the rest of a file whose comment holds the
  // archive) is allowed for as Info-ZIP does. A directory that ends early,
  // or that holds another number of entries than its end record counts
  // (beyond the 16-bit count wrapping), makes the archive damaged, so an
  // archive is read whole or not at all. Entries whose bytes overlap are the
  // trick of archives that expand far beyond their size, and are refused.
  Status open();

  const std::string& path() const { return path_; }
  const std::vector<zipEntry>& entries() const { return entries_; }

  // The entry's name in UTF-8: as stored when marked or read as UTF-8,
  // otherwise from code page 437.
  std::string name(const zipEntry& e) const;

  // Reads n bytes at off of the file; false when the file ends first or a
  // read fails. Safe from several threads at once.
  bool read(uint64_t off, void* dst, size_t n) const;

private:
  Error damaged(const std::string& why) const;
  Status readDirectory(uint64_t size);
  Status locateData(uint64_t size);

  std::string path_;
  int fd_ = -1;
  std::vector<zipEntry> entries_;
  std::string names_;

public:
  // The archive's comment, read again from its end record once open has
  // succeeded: GitHub's source archives hold the commit's id there.
  std::string comment() const;
};

}  // namespace kestrune
