// Reading a ZIP archive's directory: where each entry's data lies, its sizes,
// method and attributes. Only unzip.cpp, which writes the entries out, uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// What the central directory says of one entry, and where its data lies, as
// a cursor hands it out. Of each entry the archive keeps only how far its
// data lies past its local header and reads the rest from the directory again
// on each walk, so an archive of many small files costs four bytes per entry.
struct zipEntry {
  uint64_t local = 0, csize = 0, usize = 0;  // local: where its local header lies in the file
  uint32_t crc = 0, attr = 0;
  uint32_t skip = 0;  // from the local header to the data
  uint64_t dataAt() const { return local + skip; }
  uint16_t method = 0, flags = 0;
  uint8_t opsys = 0;
  std::string rawName;  // as stored
};

inline constexpr uint16_t zipStore = 0, zipDeflate = 8;
inline constexpr uint16_t zipEncrypted = 0x0001, zipStrongEncryption = 0x0040, zipUtf8 = 0x0800;

// Reads through a window of the file; unzip_dir.cpp holds it.
class zipWindow;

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
  size_t size() const { return static_cast<size_t>(count_); }

  // Walks the entries in the archive's order, each as open found it. Several
  // cursors may walk at once, each from its own thread.
  class cursor {
  public:
    explicit cursor(const zipArchive& za);
    ~cursor();
    // The next entry into e; false after the last, or when the directory no
    // longer reads as it did (error says why).
    bool next(zipEntry& e);
    // The index of the entry next gave last.
    size_t index() const { return i_ - 1; }
    const std::optional<Error>& error() const { return err_; }

  private:
    const zipArchive& za_;
    std::unique_ptr<zipWindow> cd_;
    std::vector<unsigned char> field_;
    uint64_t off_;
    size_t i_ = 0;
    std::optional<Error> err_;
  };

  // The entry's name in UTF-8: as stored when marked or read as UTF-8,
  // otherwise from code page 437.
  std::string name(const zipEntry& e) const;

  // Reads n bytes at off of the file; false when the file ends first or a
  // read fails. Safe from several threads at once.
  bool read(uint64_t off, void* dst, size_t n) const;

private:
  Error damaged(const std::string& why) const;
  // Reads the central record at off into e and moves off past it; what is
  // broken when it cannot.
  const char* central(zipWindow& cd, uint64_t& off, zipEntry& e, std::vector<unsigned char>& field) const;
  // The name of entry i, found by walking to it: for messages.
  std::string nameAt(size_t i) const;
  Status readDirectory(uint64_t size);
  Status locateData(uint64_t size);

  std::string path_;
  int fd_ = -1;
  // The bytes before the archive, which its offsets leave out; where its
  // directory begins and where the records that end it begin; its entries.
  uint64_t base_ = 0, start_ = 0, end_ = 0, count_ = 0;
  std::vector<uint32_t> skips_;  // of each entry, from its local header to its data

public:
  // The archive's comment, read again from its end record once open has
  // succeeded: GitHub's source archives hold the commit's id there.
  std::string comment() const;
};

}  // namespace kestrune
