// The system's look at the files below one folder, read through no link: the
// part of the check of an unpacked tree (tree_index.h) that each system does
// its own way.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "error.h"

namespace kestrune {

// One file as the archive gave it.
struct indexedFile {
  std::string path;  // below the tree, its parts joined by "/"
  uint64_t size = 0;
  uint32_t crc = 0;
  uint16_t mode = 0644;  // the permission bits unzip gave it
  bool operator==(const indexedFile&) const = default;
};

// The system's part of a check: files below one folder looked at through no
// link, the folders of the last path kept open for its siblings.
class treeLook {
public:
  explicit treeLook(std::string root);
  ~treeLook();
  treeLook(const treeLook&) = delete;
  treeLook& operator=(const treeLook&) = delete;

  // Opens root, reached the ordinary way (it is the folder the player chose).
  Status open();

  enum class seen { same, missing, changed, stopped };
  // What stands at f.path: the same file when it is an ordinary file with
  // one name, f's size and execute bits and, with content, f's CRC-32.
  // stopped: ctx was stopped while its content was read.
  seen look(const indexedFile& f, bool content, const std::stop_token& ctx);

private:
  struct impl;
  std::unique_ptr<impl> d_;
};

}  // namespace kestrune
