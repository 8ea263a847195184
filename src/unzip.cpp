#include "unzip.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "file.h"
#include "inflate.h"
#include "paths.h"
#include "sizes.h"
#include "text.h"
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
// letter, with a backslash (a separator on Windows) or a NUL (which ends a
// name for the system, so the file would land under a shorter one).
bool unsafeName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return true;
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

// Sequential reads through a window, for walking the central directory and
// the local headers, which mostly follow each other.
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

// What the central directory says of one entry, and where its data lies. The
// names live together in one string, so that an archive of many small files
// costs a few dozen bytes per entry.
struct entry {
  uint64_t local = 0, csize = 0, usize = 0;
  uint32_t crc = 0, nameAt = 0, attr = 0;
  uint32_t skip = 0;  // from the local header to the data
  uint64_t dataAt() const { return local + skip; }
  uint16_t nameLen = 0, method = 0, flags = 0;
  uint8_t opsys = 0;
};

constexpr uint16_t methodStore = 0, methodDeflate = 8;
constexpr uint16_t flagEncrypted = 0x0001, flagStrongEncryption = 0x0040, flagUtf8 = 0x0800;

// The code points of bytes 0x80 to 0xFF in IBM PC code page 437, which names
// not marked as UTF-8 are in.
constexpr char16_t cp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

bool validUtf8(std::string_view s) {
  bool valid = true;
  for (size_t i = 0; i < s.size() && valid;) decodeRune(s, i, &valid);
  return valid;
}

std::string fromCp437(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    appendRune(out, c < 0x80 ? char32_t{c} : char32_t{cp437[c - 0x80]});
  }
  return out;
}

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

// An archive's directory, read and checked whole before anything is written.
class archive {
public:
  explicit archive(std::string path) : path_(std::move(path)) {}
  ~archive() {
    if (fd_ >= 0) sysClose(fd_);
  }
  archive(const archive&) = delete;
  archive& operator=(const archive&) = delete;

  // Reads the central directory and finds where each entry's data lies.
  // Entries whose bytes overlap are the trick of archives that expand far
  // beyond their size, and are refused.
  Status open();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  const std::vector<entry>& entries() const { return entries_; }

  // The entry's name in UTF-8: as stored when marked or read as UTF-8,
  // otherwise from code page 437.
  std::string name(const entry& e) const {
    std::string_view raw(names_.data() + e.nameAt, e.nameLen);
    if ((e.flags & flagUtf8) || validUtf8(raw)) return std::string(raw);
    return fromCp437(raw);
  }

private:
  Error damaged(const std::string& why) const { return Error(path_ + ": " + why).withHint(damagedHint); }
  Status readDirectory(uint64_t size);
  Status locateData(uint64_t size);

  std::string path_;
  int fd_ = -1;
  std::vector<entry> entries_;
  std::string names_;
};

Status archive::open() {
  fd_ = sysOpen(path_, O_RDONLY, 0);
  if (fd_ < 0) return Error(sysError("open", path_, errno));
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(fsPath(path_), ec);
  if (ec) return Error("stat " + path_ + ": " + ec.message());
  if (Status e = readDirectory(size)) return e;
  return locateData(size);
}

Status archive::readDirectory(uint64_t size) {
  constexpr size_t endSize = 22;
  auto notZip = [&] { return Error(path_ + ": Not a zip archive").withHint(notZipHint); };
  size_t tail = static_cast<size_t>(std::min<uint64_t>(size, endSize + 0xffff));
  std::vector<unsigned char> t(tail);
  if (tail < endSize || !readAt(fd_, size - tail, t.data(), tail)) return notZip();
  size_t at = tail - endSize + 1;
  bool found = false;
  while (at-- > 0) {
    if (le32(&t[at]) == 0x06054b50 && at + endSize + le16(&t[at + 20]) <= tail) {
      found = true;
      break;
    }
  }
  if (!found) return notZip();
  uint64_t endAt = size - tail + at;
  uint64_t count = le16(&t[at + 10]);
  uint64_t cdSize = le32(&t[at + 12]);
  uint64_t cdOffset = le32(&t[at + 16]);
  if (count == 0xffff || cdOffset == 0xffffffff || cdSize == 0xffffffff) {
    unsigned char loc[20], end64[56];
    if (endAt >= 20 && readAt(fd_, endAt - 20, loc, 20) && le32(loc) == 0x07064b50 &&
        readAt(fd_, le64(loc + 8), end64, 56) && le32(end64) == 0x06064b50) {
      count = le64(end64 + 32);
      cdSize = le64(end64 + 40);
      cdOffset = le64(end64 + 48);
      endAt = le64(loc + 8);
    }
  }
  if (count == 0) return Error(path_ + ": an empty archive").withHint(emptyHint);
  // Each entry takes at least 46 bytes of the directory, which lies before its end record.
  constexpr uint64_t headerSize = 46;
  if (cdOffset > endAt || cdSize > endAt - cdOffset || count > cdSize / headerSize)
    return damaged("a broken central directory");

  entries_.reserve(static_cast<size_t>(count));
  // The names take at most what the directory's fixed parts leave.
  names_.reserve(static_cast<size_t>(cdSize - count * headerSize));
  windowReader cd(fd_);
  uint64_t off = cdOffset;
  std::vector<unsigned char> field;
  for (uint64_t i = 0; i < count; i++) {
    unsigned char h[headerSize];
    if (off + headerSize > endAt || !cd.read(off, h, sizeof h) || le32(h) != 0x02014b50)
      return damaged("a broken central directory");
    entry e;
    e.opsys = h[5];
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.crc = le32(h + 16);
    e.csize = le32(h + 20);
    e.usize = le32(h + 24);
    e.nameLen = le16(h + 28);
    size_t extraLen = le16(h + 30), commentLen = le16(h + 32);
    e.attr = le32(h + 38);
    e.local = le32(h + 42);
    field.resize(e.nameLen + extraLen);
    if (!cd.read(off + sizeof h, field.data(), field.size())) return damaged("a broken central directory");
    // Zip64: the fields that overflowed follow in the extra block, in order.
    for (size_t x = e.nameLen; x + 4 <= field.size();) {
      size_t len = le16(&field[x + 2]);
      if (le16(&field[x]) == 0x0001) {
        size_t p = x + 4, end = std::min(field.size(), x + 4 + len);
        for (uint64_t* v : {&e.usize, &e.csize, &e.local}) {
          if (*v != 0xffffffff) continue;
          if (p + 8 > end) return damaged(fmt::format("entry {}: a broken zip64 field", i));
          *v = le64(&field[p]);
          p += 8;
        }
        break;
      }
      x += 4 + len;
    }
    if (names_.size() + e.nameLen > UINT32_MAX) return damaged("a central directory too large to read");
    e.nameAt = static_cast<uint32_t>(names_.size());
    names_.append(reinterpret_cast<const char*>(field.data()), e.nameLen);
    entries_.push_back(e);
    off += sizeof h + e.nameLen + extraLen + commentLen;
  }
  return std::nullopt;
}

Status archive::locateData(uint64_t size) {
  windowReader lr(fd_);
  for (entry& e : entries_) {
    unsigned char lh[30];
    if (e.local > size || !lr.read(e.local, lh, sizeof lh) || le32(lh) != 0x04034b50)
      return damaged(fmt::format("{}: no local header", name(e)));
    e.skip = static_cast<uint32_t>(sizeof lh + le16(lh + 26) + le16(lh + 28));
    if (e.csize > size || e.dataAt() > size - e.csize)
      return damaged(fmt::format("{}: its data lies beyond the end of the archive", name(e)));
  }
  std::vector<uint32_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return entries_[a].local < entries_[b].local; });
  for (size_t i = 1; i < order.size(); i++) {
    const entry &a = entries_[order[i - 1]], &b = entries_[order[i]];
    if (b.local < a.dataAt() + a.csize)
      return Error(fmt::format("{}: entries {} and {} share bytes of the archive", path_, name(a), name(b)))
          .withHint(bombHint);
  }
  return std::nullopt;
}

struct entryKind {
  bool dir = false;
  bool link = false;
  int perm = 0;
};

// The makers of APPNOTE 4.4.2.2 whose attributes are read.
constexpr uint8_t opsysDos = 0, opsysUnix = 3, opsysNtfs = 10, opsysVfat = 14, opsysOsx = 19;

entryKind kindOf(const entry& e, const std::string& name) {
  entryKind k;
  k.dir = !name.empty() && name.back() == '/';
  switch (e.opsys) {
    case opsysUnix:
    case opsysOsx: {
      uint32_t mode = e.attr >> 16;
      if ((mode & 0170000) == 0040000) k.dir = true;
      if ((mode & 0170000) == 0120000) k.link = true;
      k.perm = static_cast<int>(mode & 0777);
      break;
    }
    case opsysDos:
    case opsysNtfs:
    case opsysVfat:
      if (e.attr & 0x10) k.dir = true;
      k.perm = (e.attr & 0x01) ? 0444 : 0666;
      break;
    default: break;
  }
  return k;
}

// What the first pass learns: how many bytes will be written, into how many
// files, and which entries the unpacking reaches.
struct survey {
  uint64_t bytes = 0;
  uint64_t files = 0;
  // The first entry whose name leads outside the folder: unpacking stops there.
  size_t stop = SIZE_MAX;
};

// Everything that can be known before writing: each entry's sizes and
// method, the top folder, that there is something to unpack.
Result<survey> check(const archive& za) {
  survey s;
  std::string top;
  bool haveTop = false, placed = false, rootFiles = false, outside = false;
  std::vector<std::string> parts;
  const std::vector<entry>& all = za.entries();
  for (size_t i = 0; i < all.size(); i++) {
    const entry& e = all[i];
    std::string name = za.name(e);
    entryKind k = kindOf(e, name);
    size_t slash = name.find('/');
    bool file = !k.dir && !k.link;
    if (slash == std::string::npos) {
      rootFiles = rootFiles || file;
    } else {
      std::string_view first(name.data(), slash);
      if (haveTop && first != top)
        return Error(fmt::format("{}: two top folders, {} and {}", za.path(), top, first)).withHint(noTopHint);
      top = first;
      haveTop = true;
      if (slash + 1 < name.size()) {
        bool ok = partsOf(std::string_view(name).substr(slash + 1), parts) && !unsafeName(name);
        if (!ok && s.stop == SIZE_MAX) s.stop = i;
        outside = outside || !ok;
        placed = placed || (ok && file);
      }
    }
    if (!file) continue;

    uint64_t limit = 0;
    if (e.flags & (flagEncrypted | flagStrongEncryption)) return Error(name + ": encrypted").withHint(methodHint);
    if (e.method == methodStore) {
      limit = e.csize;
    } else if (e.method == methodDeflate) {
      limit = e.csize > (UINT64_MAX - deflateSlack) / deflateRatio ? UINT64_MAX : e.csize * deflateRatio + deflateSlack;
    } else {
      return Error(fmt::format("{}: compression method {}", name, e.method)).withHint(methodHint);
    }
    if (e.usize > limit)
      return Error(fmt::format("{}: {} bytes cannot come from {} compressed bytes", name, e.usize, e.csize))
          .withHint(bombHint);
    s.bytes += e.usize;
    if (slash != std::string::npos && slash + 1 < name.size()) s.files++;
  }
  // A hostile name is reported where the second pass meets it.
  if (!placed && !outside) {
    if (rootFiles) return Error(za.path() + ": no top folder holds the files").withHint(noTopHint);
    return Error(za.path() + ": no files").withHint(emptyHint);
  }
  return s;
}

// The bytes the archive's files need beyond those of the files they replace.
uint64_t stillNeeded(const archive& za, const tree& out) {
  uint64_t need = 0;
  std::vector<std::string> parts;
  for (const entry& e : za.entries()) {
    std::string name = za.name(e);
    entryKind k = kindOf(e, name);
    size_t slash = name.find('/');
    std::string_view rest = slash == std::string::npos ? "" : std::string_view(name).substr(slash + 1);
    if (k.dir || k.link || !partsOf(rest, parts)) continue;
    uint64_t had = out.sizeOf(parts);
    need += e.usize > had ? e.usize - had : 0;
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

// A piece of one file's content on its way from the thread that inflates to
// the one that writes; or why the entry cannot be unpacked.
struct piece {
  size_t entry = 0;
  std::unique_ptr<char[]> data;
  size_t size = 0;
  bool last = false;
  std::optional<Error> err;
};

// The pieces in the archive's order. The inflating side waits while more
// than a few MiB or a few dozen pieces wait to be written, so memory stays
// flat whatever the size or the number of files.
class pieces {
public:
  static constexpr size_t most = 8u << 20, mostPieces = 64;

  // False once the writing side has gone.
  bool put(piece p) {
    std::unique_lock lock(mu_);
    roomy_.wait(lock, [&] { return gone_ || q_.empty() || (queued_ + p.size <= most && q_.size() < mostPieces); });
    if (gone_) return false;
    queued_ += p.size;
    q_.push_back(std::move(p));
    ready_.notify_one();
    return true;
  }
  // Waits for the next piece; none once the inflating side has finished.
  std::optional<piece> take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return finished_ || !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    piece p = std::move(q_.front());
    q_.pop_front();
    queued_ -= p.size;
    roomy_.notify_one();
    return p;
  }
  void finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
    ready_.notify_all();
  }
  void leave() {
    std::lock_guard lock(mu_);
    gone_ = true;
    roomy_.notify_all();
  }
  bool gone() {
    std::lock_guard lock(mu_);
    return gone_;
  }

private:
  std::mutex mu_;
  std::condition_variable ready_, roomy_;
  std::deque<piece> q_;
  size_t queued_ = 0;
  bool finished_ = false, gone_ = false;
};

// Entries up to this size are read and inflated whole, by the fastest means;
// larger ones stream through in pieces of streamPiece.
constexpr uint64_t wholeMost = 4u << 20;
constexpr size_t streamPiece = 1u << 20;

class inflater {
public:
  inflater(const archive& za, pieces& out, std::stop_token ctx) : za_(za), out_(out), ctx_(std::move(ctx)) {}

  // Turns the given entries into pieces, in order, until the writing side goes.
  void run(const std::vector<uint32_t>& work) {
    for (uint32_t i : work) {
      if (ctx_.stop_requested() || out_.gone()) break;
      const entry& e = za_.entries()[i];
      bool ok = e.usize <= wholeMost && e.csize <= wholeMost + deflateSlack ? whole(i, e) : stream(i, e);
      if (!ok) break;
    }
    out_.finish();
  }

private:
  Error damaged(const entry& e, const std::string& why) const {
    return Error(za_.name(e) + ": " + why).withHint(damagedHint);
  }
  Error runsOn(const entry& e) const {
    return Error(fmt::format("{}: more than its {} bytes", za_.name(e), e.usize)).withHint(bombHint);
  }
  Error shortBy(const entry& e, uint64_t n) const { return damaged(e, fmt::format("{} bytes short", n)); }
  Error readFailed() const { return Error(sysError("read", za_.path(), errno)).withHint(damagedHint); }
  bool fail(size_t i, Error err) { return out_.put({i, nullptr, 0, true, std::move(err)}); }

  bool whole(size_t i, const entry& e) {
    piece p{i, std::make_unique_for_overwrite<char[]>(std::max<uint64_t>(e.usize, 1)), e.usize, true, {}};
    if (e.method == methodStore) {
      if (e.csize > e.usize) return fail(i, runsOn(e));
      if (e.csize < e.usize) return fail(i, shortBy(e, e.usize - e.csize));
      if (!readAt(za_.fd(), e.dataAt(), p.data.get(), e.csize)) return fail(i, readFailed());
    } else {
      in_.resize(e.csize);
      if (!readAt(za_.fd(), e.dataAt(), in_.data(), e.csize)) return fail(i, readFailed());
      size_t got = 0;
      switch (inflateWhole(in_.data(), in_.size(), p.data.get(), e.usize, got)) {
        case inflated::ok: break;
        case inflated::ended: return fail(i, shortBy(e, e.usize - got));
        case inflated::runsOn: return fail(i, runsOn(e));
        case inflated::bad: return fail(i, damaged(e, "the compressed data is damaged"));
      }
    }
    if (crc32Of(0, p.data.get(), e.usize) != e.crc) return fail(i, damaged(e, "CRC error"));
    return out_.put(std::move(p));
  }

  // Stored data is copied, deflated data inflated with zlib, a piece at a time.
  bool stream(size_t i, const entry& e) {
    if (e.method == methodStore && e.csize > e.usize) return fail(i, runsOn(e));
    if (e.method == methodStore && e.csize < e.usize) return fail(i, shortBy(e, e.usize - e.csize));
    z_stream z{};
    bool deflated = e.method == methodDeflate;
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(i, damaged(e, "out of memory"));
    std::unique_ptr<z_stream, int (*)(z_stream*)> ender(deflated ? &z : nullptr, inflateEnd);
    std::vector<char> in(deflated ? 256u << 10 : 0);
    uint64_t readOff = e.dataAt(), inLeft = e.csize, outLeft = e.usize;
    uint32_t crc = 0;
    bool ended = false;
    while (!ended) {
      if (ctx_.stop_requested() || out_.gone()) return false;
      // One byte more than is left shows an entry that runs on.
      size_t want = static_cast<size_t>(std::min<uint64_t>(streamPiece, outLeft + 1));
      piece p{i, std::make_unique_for_overwrite<char[]>(want), 0, false, {}};
      if (!deflated) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(want, inLeft));
        if (!readAt(za_.fd(), readOff, p.data.get(), n)) return fail(i, readFailed());
        readOff += n;
        inLeft -= n;
        p.size = n;
        ended = inLeft == 0;
      } else {
        z.next_out = reinterpret_cast<Bytef*>(p.data.get());
        z.avail_out = static_cast<uInt>(want);
        while (z.avail_out > 0) {
          if (z.avail_in == 0 && inLeft > 0) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), inLeft));
            if (!readAt(za_.fd(), readOff, in.data(), n)) return fail(i, readFailed());
            readOff += n;
            inLeft -= n;
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(n);
          }
          int r = inflate(&z, Z_NO_FLUSH);
          if (r == Z_STREAM_END) {
            ended = true;
            break;
          }
          // Stalled with its bytes used up: the archive's data for it ends before its stream does.
          if (r == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0)
            return fail(i, damaged(e, "the compressed data ends early"));
          if (r != Z_OK) return fail(i, damaged(e, "the compressed data is damaged"));
        }
        p.size = want - z.avail_out;
      }
      if (p.size > outLeft) return fail(i, runsOn(e));
      outLeft -= p.size;
      crc = crc32Of(crc, p.data.get(), p.size);
      if (ended) {
        if (outLeft > 0) return fail(i, shortBy(e, outLeft));
        if (crc != e.crc) return fail(i, damaged(e, "CRC error"));
        p.last = true;
      }
      if (!out_.put(std::move(p))) return false;
    }
    return true;
  }

  const archive& za_;
  pieces& out_;
  std::stop_token ctx_;
  std::vector<char> in_;
};

// Writes one file entry from its pieces. A part-written file goes on failure.
Status write(std::stop_token& ctx, pieces& from, size_t i, tree& out, const std::vector<std::string>& parts, int mode,
             const std::string& dest) {
  bool open = false;
  auto fail = [&](Error e) {
    if (open) out.discard();
    return e;
  };
  for (;;) {
    std::optional<piece> p = from.take();
    if (ctx.stop_requested()) return fail(cancelled(dest));
    if (!p || p->entry != i) return fail(Error(fmt::format("unpacking into {}: entry {} went missing", dest, i)));
    if (p->err) return fail(*p->err);
    if (!open) {
      if (Status e = out.create(parts, mode)) return advised(*e, dest);
      open = true;
    }
    if (p->size > 0)
      if (Status e = out.write(p->data.get(), p->size)) return fail(advised(*e, dest));
    if (p->last) break;
  }
  if (Status e = out.close()) return advised(*e, dest);
  return std::nullopt;
}

// Takes the pieces of an entry whose file is already as it should be.
void skip(pieces& from, size_t i) {
  while (std::optional<piece> p = from.take())
    if (p->entry != i || p->last) break;
}

}  // namespace

Status unzip(std::stop_token ctx, const std::string& zipPath, const std::string& dest,
             const std::function<void(uint64_t done, uint64_t total)>& onFile) {
  archive za(zipPath);
  if (Status e = za.open()) return e;
  auto s = check(za);
  if (!s) return s.error();

  std::string root = clean(dest);
  tree out(root);
  if (Status e = out.open()) return advised(*e, root);
  int64_t room = out.freeBytes();
  uint64_t need = s->bytes;
  // Files already there make room as they are replaced: counted only when it matters.
  if (room >= 0 && need > static_cast<uint64_t>(room)) need = stillNeeded(za, out);
  if (room >= 0 && need > static_cast<uint64_t>(room))
    return Error(fmt::format("{}: {} bytes to write, {} free", root, need, room), kDiskFull)
        .withHint(fmt::format("The source needs {} of disk space, but only {} is free on the drive that holds {}. "
                              "Free some space and build again.",
                              spaceText(need), spaceText(static_cast<uint64_t>(room)), root));

  // One thread inflates while this one writes, in the archive's order, so the
  // files before a failure are there and none after it.
  const std::vector<entry>& all = za.entries();
  std::vector<uint32_t> work;
  for (size_t i = 0; i < all.size() && i < s->stop; i++) {
    std::string name = za.name(all[i]);
    size_t slash = name.find('/');
    entryKind k = kindOf(all[i], name);
    if (slash != std::string::npos && slash + 1 < name.size() && !k.dir && !k.link)
      work.push_back(static_cast<uint32_t>(i));
  }
  pieces flow;
  inflater inf(za, flow, ctx);
  std::jthread worker([&] { inf.run(work); });
  struct leaver {
    pieces& p;
    ~leaver() { p.leave(); }
  } leaving{flow};

  uint64_t files = 0;
  if (onFile) onFile(0, s->files);
  std::vector<std::string> parts;
  for (size_t i = 0; i < all.size(); i++) {
    if (ctx.stop_requested()) return cancelled(root);
    std::string name = za.name(all[i]);
    size_t slash = name.find('/');
    if (slash == std::string::npos || slash + 1 == name.size()) continue;
    if (!partsOf(std::string_view(name).substr(slash + 1), parts) || unsafeName(name))
      return Error(name + ": a path outside the folder").withHint(outsideHint);

    entryKind k = kindOf(all[i], name);
    if (k.dir) {
      if (Status e = out.folder(parts, parts.size())) return advised(*e, root);
      continue;
    }
    if (k.link) continue;
    int mode = 0644 | (k.perm & 0111);
    // Over an earlier build, a file that already holds this entry stays as it is.
    if (out.same(parts, all[i].usize, all[i].crc, mode))
      skip(flow, i);
    else if (Status e = write(ctx, flow, i, out, parts, mode, root))
      return e;
    if (onFile) onFile(++files, s->files);
  }
  return std::nullopt;
}

}  // namespace kestrune
