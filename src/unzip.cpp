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
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "file.h"
#include "inflate.h"
#include "paths.h"
#include "sizes.h"
#include "text.h"
#include "tree.h"
#include "unzip_dir.h"

namespace kestrune {

namespace {

const char* noTopHint =
    "The download is not laid out like a source archive from GitHub: its files are not all inside one top folder.";
const char* outsideHint =
    "The download tries to put files outside the build folder, so unpacking stopped. Please tell the port's authors.";
const char* methodHint = "The download uses a kind of compression this installer cannot unpack.";
const char* ownClashHint =
    "The download holds a file and a folder of the same name, so it cannot be unpacked. Please tell the port's "
    "authors.";

std::string clashHint(const std::string& dest) {
  return "Old files in the build folder are in the way of the new version. Delete the folder " + dest +
         " and build again.";
}

std::string longNameHint(const std::string& dest) {
  return "A file in the download has a name too long for the drive that holds " + dest +
         ", so the source could not be unpacked. Please tell the port's authors.";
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

// Where an entry's name puts it.
enum class place {
  top,      // the top folder's own entry, or an entry at the archive's root: skipped
  inside,   // at parts below the folder
  itself,   // folds to the folder itself ("top/./")
  outside,  // climbs out of the folder, or means something else on some system
};

// Where name goes below the folder, with the archive's top folder stripped
// unless keepTop; parts gets the plain names of its path, "." and ".." folded
// by text.
place placeOf(std::string_view name, bool keepTop, std::vector<std::string>& parts) {
  parts.clear();
  if (unsafeName(name)) return place::outside;
  std::string_view rest = name;
  if (!keepTop) {
    size_t slash = name.find('/');
    if (slash == std::string_view::npos) return place::top;
    rest = name.substr(slash + 1);
  }
  if (rest.empty()) return place::top;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view part = rest.substr(i, j - i);
    if (part == "..") {
      if (parts.empty()) return place::outside;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  return parts.empty() ? place::itself : place::inside;
}

struct entryKind {
  bool dir = false;
  bool link = false;
  int perm = 0;
};

// The makers of APPNOTE 4.4.2.2 whose attributes are read.
constexpr uint8_t opsysDos = 0, opsysUnix = 3, opsysNtfs = 10, opsysVfat = 14, opsysOsx = 19;

entryKind kindOf(const zipEntry& e, const std::string& name) {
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

// What to do with each entry, in the archive's order.
enum class act : uint8_t { skip, folder, file, stop };

// What the first pass learns: how many bytes will be written, into how many
// files, and what is done with each entry up to the first whose name leads
// outside the folder, where unpacking stops.
struct survey {
  uint64_t bytes = 0;
  uint64_t files = 0;
  std::vector<act> acts;
};

// The folders the archive makes, each once: those its folder entries name and
// those above any entry, each with the first entry that makes it. A file on a
// folder's path, before or after that entry, is the archive's own clash of a
// file and a folder. Files are not kept, so an archive of many files in few
// folders takes little memory here.
class folderSet {
public:
  // Notes that entry i makes the first n of parts folders.
  void add(const std::vector<std::string>& parts, size_t n, uint32_t i) { walk(parts, n, i); }

  // The first entry that makes parts (not empty) a folder, if one does.
  std::optional<uint32_t> firstAt(const std::vector<std::string>& parts) {
    uint32_t up = walk(parts, parts.size() - 1, none);
    if (up == none || slots_.empty()) return std::nullopt;
    uint32_t id = slots_[slot(up, parts.back())];
    if (id == none) return std::nullopt;
    return nodes_[id].first;
  }

private:
  static constexpr uint32_t none = UINT32_MAX;
  struct node {
    uint32_t up, nameAt, nameLen, first;
  };

  std::string_view nameOf(uint32_t id) const { return {names_.data() + nodes_[id].nameAt, nodes_[id].nameLen}; }

  static size_t hashOf(uint32_t up, std::string_view name) {
    return std::hash<std::string_view>{}(name) ^ static_cast<size_t>(up * 0x9e3779b97f4a7c15ull);
  }

  // Where the folder name in up is in the table, or the free slot it would take.
  size_t slot(uint32_t up, std::string_view name) const {
    size_t mask = slots_.size() - 1;
    for (size_t k = hashOf(up, name) & mask;; k = (k + 1) & mask) {
      uint32_t id = slots_[k];
      if (id == none || (nodes_[id].up == up && nameOf(id) == name)) return k;
    }
  }

  void grow() {
    slots_.assign(std::max<size_t>(1024, slots_.size() * 2), none);
    for (uint32_t id = 1; id < nodes_.size(); id++) slots_[slot(nodes_[id].up, nameOf(id))] = id;
  }

  // The folder of parts[0, n), below dest (node 0), walked from the last
  // path's folders: with i, the missing ones are made as entry i's; with
  // none, only found (none when one is missing).
  uint32_t walk(const std::vector<std::string>& parts, size_t n, uint32_t i) {
    if (nodes_.empty()) nodes_.push_back({none, 0, 0, 0});
    size_t d = 0;
    while (d < n && d < chain_.size() && nameOf(chain_[d]) == parts[d]) d++;
    chain_.resize(d);
    uint32_t at = d ? chain_[d - 1] : 0;
    for (; d < n; d++) {
      if (slots_.empty()) {
        if (i == none) return none;
        grow();
      }
      size_t k = slot(at, parts[d]);
      uint32_t id = slots_[k];
      if (id == none) {
        if (i == none) return none;
        id = static_cast<uint32_t>(nodes_.size());
        nodes_.push_back({at, static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(parts[d].size()), i});
        names_ += parts[d];
        slots_[k] = id;
        if (nodes_.size() * 2 > slots_.size()) grow();
      }
      at = id;
      chain_.push_back(at);
    }
    return at;
  }

  std::vector<node> nodes_;
  std::string names_;
  std::vector<uint32_t> slots_;  // node ids by their up and name's hash, none where free
  std::vector<uint32_t> chain_;  // the folders of the last path walked, from the top
};

// Everything that can be known before writing: each entry's sizes and
// method, the top folder, that there is something to unpack, that no path is
// both a file and a folder.
Result<survey> check(const zipArchive& za, bool keepTop) {
  std::vector<std::string> parts;
  zipEntry e;
  // The folders first, up to the first entry that leads outside, after which
  // nothing is made: the clashes below are then found in one walk, each
  // reported where the archive's order completes it.
  folderSet dirs;
  zipArchive::cursor made(za);
  while (made.next(e)) {
    std::string name = za.name(e);
    entryKind k = kindOf(e, name);
    place at = placeOf(name, keepTop, parts);
    if (at == place::outside || (at == place::itself && !k.dir && !k.link)) break;
    if (at == place::inside && !k.link)
      dirs.add(parts, k.dir ? parts.size() : parts.size() - 1, static_cast<uint32_t>(made.index()));
  }
  if (made.error()) return *made.error();

  survey s;
  std::string top;
  bool haveTop = false, placed = false, rootFiles = false, stopped = false;
  uint64_t clashAt = UINT64_MAX;
  s.acts.assign(za.size(), act::skip);
  zipArchive::cursor all(za);
  while (all.next(e)) {
    const size_t i = all.index();
    std::string name = za.name(e);
    if (name.empty()) return Error(fmt::format("{}: entry {} has no name", za.path(), i + 1)).withHint(zipDamagedHint);
    entryKind k = kindOf(e, name);
    bool file = !k.dir && !k.link;
    place at = placeOf(name, keepTop, parts);
    // A file cannot take the folder's own place.
    if (at == place::itself && file) at = place::outside;
    if (at == place::outside) {
      if (!stopped) s.acts[i] = act::stop;
      stopped = true;
    }
    size_t slash = name.find('/');
    if (!keepTop && at != place::outside) {
      if (slash == std::string::npos) {
        rootFiles = rootFiles || file;
      } else {
        std::string_view first(name.data(), slash);
        if (haveTop && first != top)
          return Error(fmt::format("{}: two top folders, {} and {}", za.path(), top, first)).withHint(noTopHint);
        top = first;
        haveTop = true;
      }
    }
    if (at == place::inside && !k.link && !stopped) {
      // A clash shows at the later of the file and the folder's first entry.
      if (file)
        if (std::optional<uint32_t> folderAt = dirs.firstAt(parts))
          clashAt = std::min<uint64_t>(clashAt, std::max<uint64_t>(i, *folderAt));
      if (clashAt == i) return Error(fmt::format("{}: a file and a folder of one name", name)).withHint(ownClashHint);
      s.acts[i] = k.dir ? act::folder : act::file;
      placed = placed || file;
    }
    if (!file) continue;

    uint64_t limit = 0;
    if (e.flags & (zipEncrypted | zipStrongEncryption)) return Error(name + ": encrypted").withHint(methodHint);
    if (e.method == zipStore) {
      // Stored data is the file itself: other sizes for the two say the archive is damaged.
      if (e.usize != e.csize)
        return Error(fmt::format("{}: stored as {} bytes, said to be {}", name, e.csize, e.usize))
            .withHint(zipDamagedHint);
      limit = e.csize;
    } else if (e.method == zipDeflate) {
      limit = e.csize > (UINT64_MAX - deflateSlack) / deflateRatio ? UINT64_MAX : e.csize * deflateRatio + deflateSlack;
    } else {
      return Error(fmt::format("{}: compression method {}", name, e.method)).withHint(methodHint);
    }
    if (e.usize > limit)
      return Error(fmt::format("{}: {} bytes cannot come from {} compressed bytes", name, e.usize, e.csize))
          .withHint(zipBombHint);
    s.bytes += e.usize;
    if (s.acts[i] == act::file) s.files++;
  }
  if (all.error()) return *all.error();
  // A hostile name is reported where the second pass meets it.
  if (!placed && !stopped) {
    if (rootFiles) return Error(za.path() + ": no top folder holds the files").withHint(noTopHint);
    return Error(za.path() + ": no files").withHint(zipEmptyHint);
  }
  return s;
}

// The bytes the archive's files need beyond those of the files they replace.
uint64_t stillNeeded(const zipArchive& za, const survey& s, bool keepTop, const tree& out) {
  uint64_t need = 0;
  std::vector<std::string> parts;
  zipArchive::cursor c(za);
  zipEntry e;
  while (c.next(e)) {
    if (s.acts[c.index()] != act::file) continue;
    placeOf(za.name(e), keepTop, parts);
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
  if (e.is(kNameTooLong)) return e.withHint(longNameHint(dest));
  return e.withHint(writeHint(dest));
}

// A piece of one file's content on its way from the thread that inflates to
// the one that writes; or word that the entry was left for the writing side
// to read itself; or why the entry cannot be unpacked.
struct piece {
  size_t entry = 0;
  std::unique_ptr<char[]> data;
  size_t size = 0;
  bool last = false;
  bool unread = false;
  std::optional<Error> err;
};

// The pieces in the archive's order. The inflating side waits while a
// quarter of a MiB or a few dozen pieces wait to be written (or one larger
// piece alone), so memory stays flat whatever the size or the number of
// files; more would not unpack faster.
class pieces {
public:
  static constexpr size_t most = 256u << 10, mostPieces = 64;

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
    // A waiting inflating side goes on once half the room is free, not at
    // each piece: over files already in place, whose pieces cost it nothing,
    // that would be a switch between the threads per file.
    if (q_.size() <= mostPieces / 2 && queued_ <= most / 2) roomy_.notify_one();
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
// larger ones stream through in pieces of streamPiece, their compressed
// bytes read streamIn at a time.
constexpr uint64_t wholeMost = 1u << 20;
constexpr size_t streamPiece = 256u << 10, streamIn = 64u << 10;

// One file entry's content, a piece at a time, held to its sizes and CRC-32:
// the last piece, or one with an error, ends it. in holds compressed bytes.
class entryReader {
public:
  entryReader(const zipArchive& za, const zipEntry& e, size_t i, std::vector<char>& in)
      : za_(za),
        e_(e),
        i_(i),
        in_(in),
        whole_(e.usize <= wholeMost && e.csize <= wholeMost + deflateSlack),
        readOff_(e.dataAt()),
        inLeft_(e.csize),
        outLeft_(e.usize) {}
  ~entryReader() {
    if (zOpen_) inflateEnd(&z_);
  }
  entryReader(const entryReader&) = delete;
  entryReader& operator=(const entryReader&) = delete;

  piece next() { return whole_ ? whole() : streamed(); }

private:
  Error damaged(const std::string& why) const { return Error(za_.name(e_) + ": " + why).withHint(zipDamagedHint); }
  Error runsOn() const {
    return Error(fmt::format("{}: more than its {} bytes", za_.name(e_), e_.usize)).withHint(zipBombHint);
  }
  Error shortBy(uint64_t n) const { return damaged(fmt::format("{} bytes short", n)); }
  Error readFailed() const { return Error(sysError("read", za_.path(), errno)).withHint(zipDamagedHint); }
  piece fail(Error err) const { return {i_, nullptr, 0, true, false, std::move(err)}; }

  piece whole() {
    piece p{i_, std::make_unique_for_overwrite<char[]>(std::max<uint64_t>(e_.usize, 1)), e_.usize, true, false, {}};
    // check made sure that a stored entry's two sizes agree.
    if (e_.method == zipStore) {
      if (!za_.read(e_.dataAt(), p.data.get(), e_.csize)) return fail(readFailed());
    } else {
      in_.resize(e_.csize);
      if (!za_.read(e_.dataAt(), in_.data(), e_.csize)) return fail(readFailed());
      size_t got = 0;
      switch (inflateWhole(in_.data(), in_.size(), p.data.get(), e_.usize, got)) {
        case inflated::ok: break;
        case inflated::ended: return fail(shortBy(e_.usize - got));
        case inflated::runsOn: return fail(runsOn());
        case inflated::bad: return fail(damaged("the compressed data is damaged"));
      }
    }
    if (crc32Of(0, p.data.get(), e_.usize) != e_.crc) return fail(damaged("CRC error"));
    return p;
  }

  // Stored data is copied, deflated data inflated with zlib, a piece at a time.
  piece streamed() {
    bool deflated = e_.method == zipDeflate;
    if (deflated && !zOpen_) {
      if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return fail(damaged("out of memory"));
      zOpen_ = true;
      in_.resize(streamIn);
    }
    // One byte more than is left shows an entry that runs on.
    size_t want = static_cast<size_t>(std::min<uint64_t>(streamPiece, outLeft_ + 1));
    piece p{i_, std::make_unique_for_overwrite<char[]>(want), 0, false, false, {}};
    bool ended = false;
    if (!deflated) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(want, inLeft_));
      if (!za_.read(readOff_, p.data.get(), n)) return fail(readFailed());
      readOff_ += n;
      inLeft_ -= n;
      p.size = n;
      ended = inLeft_ == 0;
    } else {
      z_.next_out = reinterpret_cast<Bytef*>(p.data.get());
      z_.avail_out = static_cast<uInt>(want);
      while (z_.avail_out > 0) {
        if (z_.avail_in == 0 && inLeft_ > 0) {
          size_t n = static_cast<size_t>(std::min<uint64_t>(in_.size(), inLeft_));
          if (!za_.read(readOff_, in_.data(), n)) return fail(readFailed());
          readOff_ += n;
          inLeft_ -= n;
          z_.next_in = reinterpret_cast<Bytef*>(in_.data());
          z_.avail_in = static_cast<uInt>(n);
        }
        int r = inflate(&z_, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
          ended = true;
          break;
        }
        // Stalled with its bytes used up: the archive's data for it ends before its stream does.
        if (r == Z_BUF_ERROR && z_.avail_in == 0 && inLeft_ == 0)
          return fail(damaged("the compressed data ends early"));
        if (r != Z_OK) return fail(damaged("the compressed data is damaged"));
      }
      p.size = want - z_.avail_out;
    }
    if (p.size > outLeft_) return fail(runsOn());
    outLeft_ -= p.size;
    crc_ = crc32Of(crc_, p.data.get(), p.size);
    if (ended) {
      if (outLeft_ > 0) return fail(shortBy(outLeft_));
      if (crc_ != e_.crc) return fail(damaged("CRC error"));
      p.last = true;
    }
    return p;
  }

  const zipArchive& za_;
  const zipEntry& e_;
  size_t i_;
  std::vector<char>& in_;
  bool whole_;
  z_stream z_{};
  bool zOpen_ = false;
  uint64_t readOff_, inLeft_, outLeft_;
  uint32_t crc_ = 0;
};

// The thread that inflates the files ahead of the one that writes them.
class inflater {
public:
  inflater(const zipArchive& za, const std::vector<act>& acts, bool keepTop, const tree& dest, pieces& out,
           std::stop_token ctx)
      : za_(za), acts_(acts), keepTop_(keepTop), dest_(dest), out_(out), ctx_(std::move(ctx)) {}

  // Turns the file entries before the first that stops the unpacking into
  // pieces, in order, until the writing side goes.
  void run() {
    zipArchive::cursor c(za_);
    zipEntry e;
    std::vector<std::string> parts;
    while (c.next(e) && acts_[c.index()] != act::stop && feed(c.index(), e, parts)) {
    }
    out_.finish();
  }

private:
  bool feed(size_t i, const zipEntry& e, std::vector<std::string>& parts) {
    if (acts_[i] != act::file) return true;
    if (ctx_.stop_requested() || out_.gone()) return false;
    // A file of the entry's size in its place most likely holds it already,
    // which the writing side finds out by reading it: inflating it here too
    // would be for nothing. Only looked at, so never through a link that the
    // writing side will have replaced; if the file differs, that side
    // inflates the entry itself.
    if (e.usize > 0) {
      placeOf(za_.name(e), keepTop_, parts);
      if (dest_.sizeOf(parts) == e.usize) return out_.put({i, nullptr, 0, true, true, {}});
    }
    entryReader r(za_, e, i, in_);
    for (;;) {
      piece p = r.next();
      bool last = p.last;
      if (!out_.put(std::move(p))) return false;
      if (last) return true;
      if (ctx_.stop_requested() || out_.gone()) return false;
    }
  }

  const zipArchive& za_;
  const std::vector<act>& acts_;
  bool keepTop_;
  const tree& dest_;
  pieces& out_;
  std::stop_token ctx_;
  std::vector<char> in_;
};

// Writes one file entry from the pieces take gives. A part-written file goes
// on failure.
Status write(std::stop_token& ctx, const std::function<std::optional<piece>()>& take, size_t i, tree& out,
             const std::vector<std::string>& parts, int mode, const std::string& dest) {
  bool open = false;
  auto fail = [&](Error e) {
    if (open) out.discard();
    return e;
  };
  for (;;) {
    std::optional<piece> p = take();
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

// Takes the rest of the pieces of an entry whose file is already as it should be.
void skip(pieces& from, size_t i, const piece& first) {
  if (first.entry != i || first.last) return;
  while (std::optional<piece> p = from.take())
    if (p->entry != i || p->last) break;
}

}  // namespace

namespace {

Status unpack(std::stop_token ctx, const std::string& zipPath, const std::string& dest, bool keepTop,
              const std::function<void(uint64_t done, uint64_t total)>& onFile) {
  zipArchive za(zipPath);
  if (Status e = za.open()) return e;
  auto s = check(za, keepTop);
  if (!s) return s.error();

  std::string root = clean(dest);
  tree out(root);
  if (Status e = out.open()) return advised(*e, root);
  int64_t room = out.freeBytes();
  uint64_t need = s->bytes;
  // Files already there make room as they are replaced: counted only when it matters.
  if (room >= 0 && need > static_cast<uint64_t>(room)) need = stillNeeded(za, *s, keepTop, out);
  if (room >= 0 && need > static_cast<uint64_t>(room))
    return Error(fmt::format("{}: {} bytes to write, {} free", root, need, room), kDiskFull)
        .withHint(fmt::format("The source needs {} of disk space, but only {} is free on the drive that holds {}. "
                              "Free some space and build again.",
                              spaceText(need), spaceText(static_cast<uint64_t>(room)), root));

  // One thread inflates while this one writes, in the archive's order, so the
  // files before a failure are there and none after it.
  pieces flow;
  inflater inf(za, s->acts, keepTop, out, flow, ctx);
  std::jthread worker([&] { inf.run(); });
  struct leaver {
    pieces& p;
    ~leaver() { p.leave(); }
  } leaving{flow};

  uint64_t files = 0;
  if (onFile) onFile(0, s->files);
  std::vector<std::string> parts;
  std::vector<char> in;
  zipArchive::cursor c(za);
  zipEntry e;
  while (c.next(e)) {
    const size_t i = c.index();
    if (ctx.stop_requested()) return cancelled(root);
    if (s->acts[i] == act::skip) continue;
    std::string name = za.name(e);
    if (s->acts[i] == act::stop) return Error(name + ": a path outside the folder").withHint(outsideHint);
    // check placed this very entry: only an archive changed since reads otherwise.
    if (placeOf(name, keepTop, parts) != place::inside)
      return Error(za.path() + ": the archive changed while it was unpacked").withHint(zipDamagedHint);
    if (s->acts[i] == act::folder) {
      if (Status err = out.folder(parts, parts.size())) return advised(*err, root);
      continue;
    }
    int mode = 0644 | (kindOf(e, name).perm & 0111);
    // Over an earlier build, a file that already holds this entry stays as it
    // is; it is read, the entry not even inflated.
    bool kept = out.same(parts, e.usize, e.crc, mode);
    std::optional<piece> first = flow.take();
    if (ctx.stop_requested()) return cancelled(root);
    if (!first || first->entry != i) return Error(fmt::format("unpacking into {}: entry {} went missing", root, i));
    Status err;
    if (kept) {
      skip(flow, i, *first);
    } else if (first->unread) {
      // The file in place was of the entry's size but another: inflated here after all.
      entryReader r(za, e, i, in);
      auto fromArchive = [&] { return std::optional<piece>(r.next()); };
      err = write(ctx, fromArchive, i, out, parts, mode, root);
    } else {
      auto fromFlow = [&] { return first ? std::exchange(first, std::nullopt) : flow.take(); };
      err = write(ctx, fromFlow, i, out, parts, mode, root);
    }
    if (err) return err;
    if (onFile) onFile(++files, s->files);
  }
  if (c.error()) return *c.error();
  return std::nullopt;
}

}  // namespace

Status unzip(std::stop_token ctx, const std::string& zipPath, const std::string& dest,
             const std::function<void(uint64_t done, uint64_t total)>& onFile) {
  return unpack(std::move(ctx), zipPath, dest, false, onFile);
}

Status unzipWhole(std::stop_token ctx, const std::string& zipPath, const std::string& dest) {
  return unpack(std::move(ctx), zipPath, dest, true, {});
}

Result<std::vector<unzippedFile>> unzippedFiles(const std::string& zipPath, std::string& comment) {
  zipArchive za(zipPath);
  if (Status e = za.open()) return *e;
  comment = za.comment();
  std::vector<unzippedFile> out;
  std::unordered_map<std::string, size_t> at;
  std::vector<std::string> parts;
  zipArchive::cursor c(za);
  zipEntry e;
  while (c.next(e)) {
    std::string name = za.name(e);
    entryKind k = kindOf(e, name);
    if (k.dir || k.link) continue;
    place p = placeOf(name, false, parts);
    if (p == place::outside) return Error(name + ": a path outside the folder");
    if (p != place::inside) continue;
    std::string path;
    for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
    unzippedFile f{path, e.usize, e.crc, k.perm};
    auto [it, fresh] = at.try_emplace(std::move(path), out.size());
    if (fresh) {
      out.push_back(std::move(f));
    } else {
      out[it->second] = std::move(f);
    }
  }
  if (c.error()) return *c.error();
  return out;
}

}  // namespace kestrune
