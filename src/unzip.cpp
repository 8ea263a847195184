#include "unzip.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "file.h"
#include "paths.h"
#include "sizes.h"
#include "tree.h"

namespace kestrune {

namespace {

const char* notZipHint =
    "The download is not a zip archive. GitHub may be "
    "having trouble; try again later.";
const char* damagedHint = "The download is damaged. GitHub may be having trouble; try again later.";
const char* emptyHint = "The download holds no files: the port's source is empty at this version.";
const char* noTopHint =
    "The download is not laid out like a source archive from GitHub: its files "
    "are not all inside one top folder.";
const char* outsideHint =
    "The download tries to put files outside the build folder, so unpacking "
    "stopped. Please tell the port's "
    "authors.";
const char* bombHint =
    "The download would unpack to far more than its size "
    "allows, so it was not unpacked. It may be damaged or "
    "harmful; try again later.";
const char* methodHint = "The download uses a kind of compression this installer cannot unpack.";

std::string clashHint(const std::string& dest) {
  return "Old files in the build folder are in the way of the new version. "
         "Delete the folder " +
         dest + " and build again.";
}

std::string writeHint(const std::string& dest) {
  return "The source could not be written into the folder " + dest +
         ". Check that it can be written to, or delete it and build again.";
}

// Deflate gives at most 258 bytes for two bits, about 1032:1; the rest of
// the margin covers block headers of tiny entries.
constexpr uint64_t deflateRatio = 1032;
constexpr uint64_t deflateSlack = 1024;

bool isDriveLetter(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// Names that mean something else on some system: absolute, with a drive
// letter, or with a backslash (a separator on Windows).
bool unsafeName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string_view::npos) return true;
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    if (isDriveLetter(name.substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

// The plain names of rest below the folder, "." and ".." folded by text;
// false when it climbs out of the folder or folds to the folder itself.
bool partsOf(std::string_view rest, std::vector<std::string>& parts) {
  parts.clear();
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view part = rest.substr(i, j - i);
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  return !parts.empty();
}

struct entryKind {
  bool dir = false;
  bool link = false;
  int perm = 0;
};

constexpr uint8_t opsysNTFS = 10;  // APPNOTE 4.4.2.2; libzip names it ZIP_OPSYS_WINDOWS_NTFS

entryKind kindOf(zip_t* za, zip_uint64_t i, const std::string& name) {
  entryKind k;
  k.dir = !name.empty() && name.back() == '/';
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return k;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X: {
      uint32_t mode = attr >> 16;
      if ((mode & 0170000) == 0040000) k.dir = true;
      if ((mode & 0170000) == 0120000) k.link = true;
      k.perm = static_cast<int>(mode & 0777);
      break;
    }
    case ZIP_OPSYS_DOS:
    case opsysNTFS:
    case ZIP_OPSYS_VFAT:
      if (attr & 0x10) k.dir = true;
      k.perm = (attr & 0x01) ? 0444 : 0666;
      break;
    default: break;
  }
  return k;
}

std::string zipMessage(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  std::string msg = zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return msg;
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// Reads n bytes at off; false when the file ends first or a read fails.
bool readAt(int fd, uint64_t off, void* dst, size_t n) {
  auto* p = static_cast<char*>(dst);
  while (n > 0) {
    long r = sysReadAt(fd, p, n, off);
    if (r <= 0) return false;
    p += r;
    off += static_cast<uint64_t>(r);
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Sequential reads through a window, for walking the central directory.
class windowReader {
public:
  explicit windowReader(int fd) : fd_(fd), buf_(64 * 1024) {}
  bool read(uint64_t off, void* dst, size_t n) {
    if (n == 0) return true;
    if (n > buf_.size()) return readAt(fd_, off, dst, n);
    if (off < start_ || off + n > start_ + have_) {
      start_ = off;
      have_ = 0;
      while (have_ < buf_.size()) {
        long r = sysReadAt(fd_, buf_.data() + have_, buf_.size() - have_, off + have_);
        if (r <= 0) break;
        have_ += static_cast<size_t>(r);
      }
      if (have_ < n) return false;
    }
    std::memcpy(dst, buf_.data() + (off - start_), n);
    return true;
  }

private:
  int fd_;
  std::vector<char> buf_;
  uint64_t start_ = 0;
  size_t have_ = 0;
};

class fdCloser {
public:
  explicit fdCloser(int fd) : fd_(fd) {}
  ~fdCloser() {
    if (fd_ >= 0) sysClose(fd_);
  }
  fdCloser(const fdCloser&) = delete;
  fdCloser& operator=(const fdCloser&) = delete;

private:
  int fd_;
};

// The bytes of the archive file that one entry takes: its local header, name,
// extra field and compressed data.
struct span {
  uint64_t begin = 0, end = 0;
  zip_uint64_t index = 0;
};

// The reader does not say where an entry's data lies, so the central
// directory is walked here, in the reader's order, to find out. Entries whose
// bytes overlap are the trick of archives that expand far beyond their size;
// an archive whose directory reads differently here than in the reader is
// damaged.
Status checkLayout(zip_t* za, zip_uint64_t count, const std::string& zipPath) {
  auto damaged = [&](const std::string& why) { return Error(zipPath + ": " + why).withHint(damagedHint); };
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(fsPath(zipPath), ec);
  if (ec) return Error("stat " + zipPath + ": " + ec.message());
  int fd = sysOpen(zipPath, O_RDONLY, 0);
  if (fd < 0) return Error(sysError("open", zipPath, errno));
  fdCloser closer(fd);

  constexpr size_t endSize = 22;
  size_t tail = static_cast<size_t>(std::min<uint64_t>(size, endSize + 0xffff));
  std::vector<unsigned char> t(tail);
  if (tail < endSize || !readAt(fd, size - tail, t.data(), tail)) return damaged("no end of central directory");
  size_t at = tail - endSize + 1;
  bool found = false;
  while (at-- > 0) {
    if (le32(&t[at]) == 0x06054b50 && at + endSize + le16(&t[at + 20]) <= tail) {
      found = true;
      break;
    }
  }
  if (!found) return damaged("no end of central directory");
  uint64_t entries = le16(&t[at + 10]);
  uint64_t cdOffset = le32(&t[at + 16]);
  if (entries == 0xffff || cdOffset == 0xffffffff || le32(&t[at + 12]) == 0xffffffff) {
    uint64_t endAt = size - tail + at;
    unsigned char loc[20], end64[56];
    if (endAt >= 20 && readAt(fd, endAt - 20, loc, 20) && le32(loc) == 0x07064b50 &&
        readAt(fd, le64(loc + 8), end64, 56) && le32(end64) == 0x06064b50) {
      entries = le64(end64 + 32);
      cdOffset = le64(end64 + 48);
    }
  }
  if (entries != count) return damaged(fmt::format("{} entries in the directory, {} read", entries, count));

  std::vector<span> spans;
  spans.reserve(static_cast<size_t>(count));
  windowReader cd(fd);
  uint64_t off = cdOffset;
  std::vector<unsigned char> field;
  for (zip_uint64_t i = 0; i < count; i++) {
    unsigned char h[46];
    if (!cd.read(off, h, sizeof h) || le32(h) != 0x02014b50) return damaged("a broken central directory");
    uint64_t usize = le32(h + 24), local = le32(h + 42);
    size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    field.resize(nameLen + extraLen);
    if (!cd.read(off + sizeof h, field.data(), field.size())) return damaged("a broken central directory");
    const char* name = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    if (!name || std::string_view(name) != std::string_view(reinterpret_cast<const char*>(field.data()), nameLen))
      return damaged(fmt::format("entry {} is named differently in the directory", i));
    // Zip64: the fields that overflowed follow in the extra block, in order.
    for (size_t x = nameLen; x + 4 <= field.size();) {
      size_t len = le16(&field[x + 2]);
      if (le16(&field[x]) == 0x0001) {
        size_t p = x + 4, end = std::min(field.size(), x + 4 + len);
        if (usize == 0xffffffff) p += 8;
        if (le32(h + 20) == 0xffffffff) p += 8;
        if (local == 0xffffffff && p + 8 <= end) local = le64(&field[p]);
        break;
      }
      x += 4 + len;
    }
    off += sizeof h + nameLen + extraLen + commentLen;

    zip_stat_t st;
    unsigned char lh[30];
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE))
      return damaged(fmt::format("entry {}: {}", i, zip_strerror(za)));
    if (!readAt(fd, local, lh, sizeof lh) || le32(lh) != 0x04034b50)
      return damaged(fmt::format("{}: no local header", name));
    uint64_t begin = local, dataAt = local + sizeof lh + le16(lh + 26) + le16(lh + 28);
    if (st.comp_size > size || dataAt + st.comp_size > size)
      return damaged(fmt::format("{}: its data lies beyond the end of the archive", name));
    spans.push_back({begin, dataAt + st.comp_size, i});
  }
  std::sort(spans.begin(), spans.end(), [](const span& a, const span& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < spans.size(); i++) {
    if (spans[i].begin < spans[i - 1].end)
      return Error(fmt::format("{}: entries {} and {} share bytes of the archive", zipPath,
                               zip_get_name(za, spans[i - 1].index, ZIP_FL_ENC_GUESS),
                               zip_get_name(za, spans[i].index, ZIP_FL_ENC_GUESS)))
          .withHint(bombHint);
  }
  return std::nullopt;
}

// What the first pass learns: how many bytes will be written, into how many files.
struct survey {
  uint64_t bytes = 0;
  uint64_t files = 0;
};

// Everything that can be known before writing: the layout, each entry's
// sizes and method, the top folder, that there is something to unpack.
Result<survey> check(zip_t* za, const std::string& zipPath) {
  zip_int64_t n = zip_get_num_entries(za, 0);
  if (n <= 0) return Error(zipPath + ": an empty archive").withHint(emptyHint);
  auto count = static_cast<zip_uint64_t>(n);
  if (Status e = checkLayout(za, count, zipPath)) return *e;

  survey s;
  std::string top;
  bool haveTop = false, placed = false, rootFiles = false, outside = false;
  std::vector<std::string> parts;
  for (zip_uint64_t i = 0; i < count; i++) {
    zip_stat_t st;
    if (zip_stat_index(za, i, 0, &st) != 0)
      return Error(fmt::format("{}: entry {}: {}", zipPath, i, zip_strerror(za))).withHint(damagedHint);
    const char* raw = zip_get_name(za, i, ZIP_FL_ENC_GUESS);
    if (!raw) return Error(zipPath + ": " + zip_strerror(za)).withHint(damagedHint);
    std::string name = raw;
    entryKind k = kindOf(za, i, name);
    size_t slash = name.find('/');
    bool file = !k.dir && !k.link;
    if (slash == std::string::npos) {
      rootFiles = rootFiles || file;
    } else {
      std::string_view first(name.data(), slash);
      if (haveTop && first != top)
        return Error(fmt::format("{}: two top folders, {} and {}", zipPath, top, first)).withHint(noTopHint);
      top = first;
      haveTop = true;
      if (slash + 1 < name.size()) {
        bool ok = partsOf(std::string_view(name).substr(slash + 1), parts) && !unsafeName(name);
        outside = outside || !ok;
        placed = placed || (ok && file);
      }
    }
    if (!file) continue;

    uint64_t limit = 0;
    if (st.encryption_method != ZIP_EM_NONE) return Error(name + ": encrypted").withHint(methodHint);
    if (st.comp_method == ZIP_CM_STORE) {
      limit = st.comp_size;
    } else if (st.comp_method == ZIP_CM_DEFLATE) {
      limit = st.comp_size * deflateRatio + deflateSlack;
    } else {
      return Error(fmt::format("{}: compression method {}", name, st.comp_method)).withHint(methodHint);
    }
    if (st.size > limit)
      return Error(fmt::format("{}: {} bytes cannot come from {} compressed bytes", name, st.size, st.comp_size))
          .withHint(bombHint);
    s.bytes += st.size;
    if (slash != std::string::npos && slash + 1 < name.size()) s.files++;
  }
  // A hostile name is reported where the second pass meets it.
  if (!placed && !outside) {
    if (rootFiles) return Error(zipPath + ": no top folder holds the files").withHint(noTopHint);
    return Error(zipPath + ": no files").withHint(emptyHint);
  }
  return s;
}

// The bytes the archive's files need beyond those of the files they replace.
uint64_t stillNeeded(zip_t* za, const tree& out) {
  uint64_t need = 0;
  std::vector<std::string> parts;
  auto count = static_cast<zip_uint64_t>(zip_get_num_entries(za, 0));
  for (zip_uint64_t i = 0; i < count; i++) {
    zip_stat_t st;
    const char* name = zip_get_name(za, i, ZIP_FL_ENC_GUESS);
    if (!name || zip_stat_index(za, i, 0, &st) != 0) continue;
    entryKind k = kindOf(za, i, name);
    std::string_view rest = std::strchr(name, '/') ? std::strchr(name, '/') + 1 : "";
    if (k.dir || k.link || !partsOf(rest, parts)) continue;
    uint64_t had = out.sizeOf(parts);
    need += st.size > had ? st.size - had : 0;
  }
  return need;
}

Error cancelled(const std::string& dest) { return Error("unpacking into " + dest + ": cancelled", kCancelled); }

// Gives a failure of the tree the advice that fits it.
Error advised(Error e, const std::string& dest) {
  if (e.is(kDiskFull)) return e.withHint(diskFullHint(dest));
  if (e.is(kClash)) return e.withHint(clashHint(dest));
  return e.withHint(writeHint(dest));
}

// Streams one file entry into a new file; never writes more than the entry's
// declared size, and what arrives in place of it is refused.
Status extract(std::stop_token& ctx, zip_t* za, zip_uint64_t i, tree& out, const std::vector<std::string>& parts,
               int mode, const std::string& dest) {
  zip_stat_t st;
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(za, i, 0), zip_fclose);
  if (!in || zip_stat_index(za, i, 0, &st) != 0) {
    const char* name = zip_get_name(za, i, ZIP_FL_ENC_GUESS);
    return Error(std::string(name ? name : "?") + ": " + zip_strerror(za)).withHint(damagedHint);
  }
  if (Status e = out.create(parts, mode)) return advised(*e, dest);

  // One buffer per thread: entries stream through it, whatever their size.
  thread_local std::vector<char> buf(256 * 1024);
  uint64_t left = st.size;
  Status err;
  for (;;) {
    if (ctx.stop_requested()) {
      err = cancelled(dest);
      break;
    }
    // One byte more than is left shows an entry that runs on.
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), left + 1));
    zip_int64_t n = zip_fread(in.get(), buf.data(), want);
    if (n == 0) break;
    if (n < 0) {
      err = Error(fmt::format("{}: {}", st.name, zip_file_strerror(in.get()))).withHint(damagedHint);
      break;
    }
    if (static_cast<uint64_t>(n) > left) {
      err = Error(fmt::format("{}: more than its {} bytes", st.name, st.size)).withHint(bombHint);
      break;
    }
    if (Status e = out.write(buf.data(), static_cast<size_t>(n))) {
      err = advised(*e, dest);
      break;
    }
    left -= static_cast<uint64_t>(n);
  }
  if (!err && left > 0) err = Error(fmt::format("{}: {} bytes short", st.name, left)).withHint(damagedHint);
  if (err) {
    out.discard();
    return err;
  }
  if (Status e = out.close()) return advised(*e, dest);
  return std::nullopt;
}

}  // namespace

Status unzip(std::stop_token ctx, const std::string& zipPath, const std::string& dest,
             const std::function<void(uint64_t done, uint64_t total)>& onFile) {
  int code = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> za(zip_open(zipPath.c_str(), ZIP_RDONLY, &code), zip_discard);
  if (!za) {
    Error e(zipPath + ": " + zipMessage(code));
    if (code == ZIP_ER_NOZIP) return e.withHint(notZipHint);
    if (code == ZIP_ER_INCONS) return e.withHint(damagedHint);
    return e;
  }
  auto s = check(za.get(), zipPath);
  if (!s) return s.error();

  std::string root = clean(dest);
  tree out(root);
  if (Status e = out.open()) return advised(*e, root);
  int64_t room = out.freeBytes();
  uint64_t need = s->bytes;
  // Files already there make room as they are replaced: counted only when it matters.
  if (room >= 0 && need > static_cast<uint64_t>(room)) need = stillNeeded(za.get(), out);
  if (room >= 0 && need > static_cast<uint64_t>(room))
    return Error(fmt::format("{}: {} bytes to write, {} free", root, need, room), kDiskFull)
        .withHint(fmt::format("The source needs {} of disk space, but only {} is free on the drive that holds {}. "
                              "Free some space and build again.",
                              spaceText(need), spaceText(static_cast<uint64_t>(room)), root));

  uint64_t files = 0;
  if (onFile) onFile(0, s->files);
  std::vector<std::string> parts;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); i++) {
    if (ctx.stop_requested()) return cancelled(root);
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_GUESS);
    if (!raw) return Error(zipPath + ": " + zip_strerror(za.get())).withHint(damagedHint);
    std::string name = raw;
    size_t slash = name.find('/');
    if (slash == std::string::npos || slash + 1 == name.size()) continue;
    if (!partsOf(std::string_view(name).substr(slash + 1), parts) || unsafeName(name))
      return Error(name + ": a path outside the folder").withHint(outsideHint);

    entryKind k = kindOf(za.get(), i, name);
    if (k.dir) {
      if (Status e = out.folder(parts, parts.size())) return advised(*e, root);
      continue;
    }
    if (k.link) continue;
    int mode = 0644 | (k.perm & 0111);
    // Over an earlier build, a file that already holds this entry stays as it is.
    zip_stat_t st;
    bool kept = zip_stat_index(za.get(), i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_CRC) &&
                out.same(parts, st.size, st.crc, mode);
    if (!kept)
      if (Status e = extract(ctx, za.get(), i, out, parts, mode, root)) return e;
    if (onFile) onFile(++files, s->files);
  }
  return std::nullopt;
}

}  // namespace kestrune
