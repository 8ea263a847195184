#include "unzip_dir.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "file.h"
#include "paths.h"
#include "text.h"

namespace kestrune {

namespace {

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

constexpr uint32_t sigLocal = 0x04034b50, sigCentral = 0x02014b50, sigEnd = 0x06054b50, sigEnd64 = 0x06064b50,
                   sigLocator64 = 0x07064b50;
constexpr size_t endSize = 22, locatorSize = 20, end64Size = 56, centralSize = 46, localSize = 30;

}  // namespace

// Sequential reads through a window, for walking the central directory and
// the local headers, which mostly follow each other.
class zipWindow {
public:
  explicit zipWindow(int fd) : fd_(fd), buf_(64 * 1024) {}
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

zipArchive::~zipArchive() {
  if (fd_ >= 0) sysClose(fd_);
}

bool zipArchive::read(uint64_t off, void* dst, size_t n) const { return readAt(fd_, off, dst, n); }

std::string zipArchive::name(const zipEntry& e) const {
  if ((e.flags & zipUtf8) || validUtf8(e.rawName)) return e.rawName;
  return fromCp437(e.rawName);
}

Error zipArchive::damaged(const std::string& why) const { return Error(path_ + ": " + why).withHint(zipDamagedHint); }

Status zipArchive::open() {
  fd_ = sysOpen(path_, O_RDONLY, 0);
  if (fd_ < 0) return Error(sysError("open", path_, errno));
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(fsPath(path_), ec);
  if (ec) return Error("stat " + path_ + ": " + ec.message());
  if (Status e = readDirectory(size)) return e;
  return locateData(size);
}

Status zipArchive::readDirectory(uint64_t size) {
  auto notZip = [&] { return Error(path_ + ": Not a zip archive").withHint(zipNotZipHint); };
  size_t tail = static_cast<size_t>(std::min<uint64_t>(size, endSize + 0xffff));
  std::vector<unsigned char> t(tail);
  if (tail < endSize || !readAt(fd_, size - tail, t.data(), tail)) return notZip();
  // The last end record whose comment fits in the file; failing that, as
  // Info-ZIP reads one whose comment length is wrong, the last at all.
  size_t at = SIZE_MAX, anyAt = SIZE_MAX;
  for (size_t i = tail - endSize + 1; i-- > 0;) {
    if (le32(&t[i]) != sigEnd) continue;
    if (anyAt == SIZE_MAX) anyAt = i;
    if (i + endSize + le16(&t[i + 20]) <= tail) {
      at = i;
      break;
    }
  }
  if (at == SIZE_MAX) at = anyAt;
  if (at == SIZE_MAX) return notZip();
  const uint64_t eocdAt = size - tail + at;
  uint64_t count = le16(&t[at + 10]);
  uint64_t cdSize = le32(&t[at + 12]);
  uint64_t cdOffset = le32(&t[at + 16]);
  // Where the records that end the archive begin: the directory lies before.
  uint64_t endAt = eocdAt;
  bool wide = false;
  unsigned char loc[locatorSize];
  if (eocdAt >= locatorSize && readAt(fd_, eocdAt - locatorSize, loc, sizeof loc) && le32(loc) == sigLocator64) {
    // Zip64: the record it points at, or, with data before the archive, the
    // one right before the locator.
    const uint64_t locAt = eocdAt - locatorSize;
    bool found = false;
    for (uint64_t cand : {le64(loc + 8), locAt >= end64Size ? locAt - end64Size : UINT64_MAX}) {
      unsigned char end64[end64Size];
      if (cand > locAt || locAt - cand < end64Size || !readAt(fd_, cand, end64, sizeof end64) ||
          le32(end64) != sigEnd64)
        continue;
      count = le64(end64 + 32);
      cdSize = le64(end64 + 40);
      cdOffset = le64(end64 + 48);
      endAt = cand;
      wide = found = true;
      break;
    }
    if (!found && (count == 0xffff || cdSize == 0xffffffff || cdOffset == 0xffffffff))
      return damaged("no zip64 end record");
  }

  // Bytes before the archive shift every offset it states: as many as lie
  // between where the directory should end and where it does. Archives whose
  // offsets were corrected for such bytes, or whose stated size is wrong,
  // have the directory where its offset says (Info-ZIP tries both).
  auto centralAt = [&](uint64_t off) {
    unsigned char sig[4];
    return off < endAt && endAt - off >= 4 && readAt(fd_, off, sig, sizeof sig) && le32(sig) == sigCentral;
  };
  uint64_t base = 0, start = UINT64_MAX;
  if (cdOffset <= endAt && cdSize <= endAt - cdOffset && endAt - cdSize - cdOffset > 0 && centralAt(endAt - cdSize)) {
    base = endAt - cdSize - cdOffset;
    start = endAt - cdSize;
  } else if (centralAt(cdOffset)) {
    start = cdOffset;
  } else if (count == 0 && cdSize == 0) {
    return Error(path_ + ": an empty archive").withHint(zipEmptyHint);
  } else {
    return damaged("no central directory where its end record says");
  }

  // Read through the stated size: the count in the end record only checks
  // what was read, as its 16 bits wrap past 65,535 entries.
  const uint64_t statedEnd = std::min(endAt, start + std::min(cdSize, endAt - start));
  base_ = base;
  start_ = start;
  end_ = endAt;
  zipWindow cd(fd_);
  uint64_t off = start, n = 0;
  zipEntry e;
  std::vector<unsigned char> field;
  while (end_ - off >= 4) {
    unsigned char sig[4];
    if (!cd.read(off, sig, sizeof sig) || le32(sig) != sigCentral) break;
    if (n == UINT32_MAX) return damaged("a central directory too large to read");
    if (const char* why = central(cd, off, e, field)) return damaged(fmt::format("entry {}: {}", n + 1, why));
    n++;
  }
  if (off < statedEnd)
    return damaged(
        fmt::format("the central directory breaks off after {} entries, {} bytes before its end", n, statedEnd - off));
  if (wide ? n != count : (n & 0xffff) != count)
    return damaged(fmt::format("the central directory holds {} entries, its end record counts {}", n, count));
  count_ = n;
  if (n == 0) return Error(path_ + ": an empty archive").withHint(zipEmptyHint);
  return std::nullopt;
}

const char* zipArchive::central(zipWindow& cd, uint64_t& off, zipEntry& e, std::vector<unsigned char>& field) const {
  unsigned char h[centralSize];
  if (end_ - off < centralSize || !cd.read(off, h, sizeof h) || le32(h) != sigCentral)
    return "a broken central directory";
  e.opsys = h[5];
  e.flags = le16(h + 8);
  e.method = le16(h + 10);
  e.crc = le32(h + 16);
  e.csize = le32(h + 20);
  e.usize = le32(h + 24);
  size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
  e.attr = le32(h + 38);
  e.local = le32(h + 42);
  uint64_t next = off + sizeof h + nameLen + extraLen + commentLen;
  field.resize(nameLen + extraLen);
  if (next > end_ || !cd.read(off + sizeof h, field.data(), field.size())) return "a broken central directory";
  // Zip64: the fields that overflowed follow in the extra block, in order.
  for (size_t x = nameLen; x + 4 <= field.size();) {
    size_t len = le16(&field[x + 2]);
    if (le16(&field[x]) == 0x0001) {
      size_t p = x + 4, end = std::min(field.size(), x + 4 + len);
      for (uint64_t* v : {&e.usize, &e.csize, &e.local}) {
        if (*v != 0xffffffff) continue;
        if (p + 8 > end) return "a broken zip64 field";
        *v = le64(&field[p]);
        p += 8;
      }
      break;
    }
    x += 4 + len;
  }
  if (e.local > UINT64_MAX - base_) return "a broken offset";
  e.local += base_;
  e.rawName.assign(reinterpret_cast<const char*>(field.data()), nameLen);
  off = next;
  return nullptr;
}

zipArchive::cursor::cursor(const zipArchive& za) : za_(za), cd_(std::make_unique<zipWindow>(za.fd_)), off_(za.start_) {}

zipArchive::cursor::~cursor() = default;

bool zipArchive::cursor::next(zipEntry& e) {
  if (err_ || i_ >= za_.count_) return false;
  // open read these very bytes: only a file changed since fails here.
  if (const char* why = za_.central(*cd_, off_, e, field_)) {
    err_ = za_.damaged(fmt::format("entry {}: {}", i_ + 1, why));
    return false;
  }
  e.skip = i_ < za_.skips_.size() ? za_.skips_[i_] : 0;
  i_++;
  return true;
}

std::string zipArchive::nameAt(size_t i) const {
  cursor c(*this);
  zipEntry e;
  while (c.next(e))
    if (c.index() == i) return name(e);
  return fmt::format("entry {}", i + 1);
}

Status zipArchive::locateData(uint64_t size) {
  skips_.reserve(count_);
  zipWindow lr(fd_);
  cursor c(*this);
  zipEntry e;
  // The data of most archives follow each other in the directory's order,
  // where each need only end before the next begins; others are sorted.
  bool ordered = true;
  uint64_t lastAt = 0, lastEnd = 0;
  std::optional<std::pair<size_t, size_t>> shared;
  while (c.next(e)) {
    unsigned char lh[localSize];
    if (e.local > size || !lr.read(e.local, lh, sizeof lh) || le32(lh) != sigLocal)
      return damaged(fmt::format("{}: no local header", name(e)));
    e.skip = static_cast<uint32_t>(sizeof lh + le16(lh + 26) + le16(lh + 28));
    // The local header must tell the same story as the directory, or readers
    // that trust one or the other would unpack different files. Its sizes
    // and CRC count only when it has them: not when they follow the data
    // (flag bit 3), nor when zip64 holds them elsewhere. Its name may differ:
    // some archivers store it there in another encoding.
    bool later = le16(lh + 6) & 0x0008;
    uint32_t crc = le32(lh + 14), csize = le32(lh + 18), usize = le32(lh + 22);
    if (le16(lh + 8) != e.method || (!later && (crc != e.crc || (csize != 0xffffffff && csize != e.csize) ||
                                                (usize != 0xffffffff && usize != e.usize))))
      return damaged(fmt::format("{}: its local header does not match the central directory", name(e)));
    if (e.csize > size || e.dataAt() > size - e.csize)
      return damaged(fmt::format("{}: its data lies beyond the end of the archive", name(e)));
    skips_.push_back(e.skip);
    size_t i = c.index();
    if (i > 0 && e.local < lastAt) ordered = false;
    if (ordered && i > 0 && e.local < lastEnd && !shared) shared = {i - 1, i};
    lastAt = e.local;
    lastEnd = e.dataAt() + e.csize;
  }
  if (c.error()) return *c.error();
  if (!ordered) {
    shared.reset();
    struct span {
      uint64_t at, end;
      size_t entry;
    };
    std::vector<span> spans;
    spans.reserve(skips_.size());
    cursor again(*this);
    while (again.next(e)) spans.push_back({e.local, e.dataAt() + e.csize, again.index()});
    if (again.error()) return *again.error();
    std::sort(spans.begin(), spans.end(), [](const span& a, const span& b) { return a.at < b.at; });
    for (size_t i = 1; i < spans.size() && !shared; i++)
      if (spans[i].at < spans[i - 1].end) shared = {spans[i - 1].entry, spans[i].entry};
  }
  if (shared)
    return Error(fmt::format("{}: entries {} and {} share bytes of the archive", path_, nameAt(shared->first),
                             nameAt(shared->second)))
        .withHint(zipBombHint);
  return std::nullopt;
}

std::string zipArchive::comment() const {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(fsPath(path_), ec);
  if (ec || fd_ < 0) return "";
  size_t tail = static_cast<size_t>(std::min<uint64_t>(size, endSize + 0xffff));
  std::vector<unsigned char> t(tail);
  if (tail < endSize || !readAt(fd_, size - tail, t.data(), tail)) return "";
  // The end record open took: the last whose comment fits, else the last at all.
  size_t anyAt = SIZE_MAX;
  for (size_t i = tail - endSize + 1; i-- > 0;) {
    if (le32(&t[i]) != sigEnd) continue;
    if (anyAt == SIZE_MAX) anyAt = i;
    if (i + endSize + le16(&t[i + 20]) <= tail)
      return std::string(reinterpret_cast<const char*>(&t[i + endSize]), le16(&t[i + 20]));
  }
  if (anyAt == SIZE_MAX) return "";
  return std::string(reinterpret_cast<const char*>(&t[anyAt + endSize]), tail - anyAt - endSize);
}

}  // namespace kestrune
