// ZIP archives made by the tests themselves, entry by entry, with the
// attributes a real archiver would store.
#pragma once

#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::testing {

struct zipItem {
  std::string name;  // as stored
  std::string data;  // the content, or a link's target
  uint8_t opsys = ZIP_OPSYS_UNIX;
  uint32_t attr = 0100644u << 16;  // external attributes as stored
};

// Entries as a Unix archiver writes them: the mode in the high 16 bits.
inline zipItem fileItem(std::string name, std::string data, uint32_t mode = 0644) {
  return {std::move(name), std::move(data), ZIP_OPSYS_UNIX, (0100000u | mode) << 16};
}
inline zipItem dirItem(std::string name, uint32_t mode = 0755) {
  return {std::move(name), "", ZIP_OPSYS_UNIX, (0040000u | mode) << 16};
}
inline zipItem linkItem(std::string name, std::string target) {
  return {std::move(name), std::move(target), ZIP_OPSYS_UNIX, 0120777u << 16};
}
// An entry from an MS-DOS-style system: 0x01 read-only, 0x10 folder.
inline zipItem dosItem(std::string name, std::string data, uint8_t dosAttr) {
  return {std::move(name), std::move(data), ZIP_OPSYS_DOS, dosAttr};
}

namespace detail {

inline void addItems(zip_t* za, const std::vector<zipItem>& items, int level) {
  for (const zipItem& it : items) {
    zip_source_t* src = zip_source_buffer(za, it.data.data(), it.data.size(), 0);
    zip_int64_t idx = src ? zip_file_add(za, it.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      if (src) zip_source_free(src);
      throw std::runtime_error("adding " + it.name + ": " + zip_strerror(za));
    }
    auto i = static_cast<zip_uint64_t>(idx);
    if (zip_file_set_external_attributes(za, i, 0, it.opsys, it.attr) != 0 ||
        zip_set_file_compression(za, i, it.data.empty() ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(level)) != 0)
      throw std::runtime_error("attributes of " + it.name + ": " + zip_strerror(za));
  }
}

}  // namespace detail

// Writes the archive to path, entries in the given order. items must stay
// alive until the call returns.
inline void writeZip(const std::string& path, const std::vector<zipItem>& items, int level = 6) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("creating " + path + ": error " + std::to_string(err));
  try {
    detail::addItems(za, items, level);
  } catch (...) {
    zip_discard(za);
    throw;
  }
  if (zip_close(za) != 0) {
    std::string msg = zip_strerror(za);
    zip_discard(za);
    throw std::runtime_error("writing " + path + ": " + msg);
  }
}

// The archive's bytes.
inline std::string makeZip(const std::vector<zipItem>& items, int level = 6) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!buf) throw std::runtime_error("zip buffer");
  zip_source_keep(buf);
  zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &ze);
  if (!za) {
    zip_source_free(buf);
    throw std::runtime_error("zip open");
  }
  try {
    detail::addItems(za, items, level);
  } catch (...) {
    zip_discard(za);
    zip_source_free(buf);
    throw;
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    zip_source_free(buf);
    throw std::runtime_error("zip close");
  }
  std::string out;
  if (zip_source_open(buf) == 0) {
    char chunk[65536];
    zip_int64_t n;
    while ((n = zip_source_read(buf, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
    zip_source_close(buf);
  }
  zip_source_free(buf);
  return out;
}

}  // namespace kestrune::testing
