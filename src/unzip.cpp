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
#include <unordered_map>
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

// The paths the archive makes, each a file or a folder: a path that is both
// (in either order, or a file with entries below it) cannot be unpacked.
class paths {
public:
  // False when parts clashes with what came before.
  bool add(const std::vector<std::string>& parts, bool dir) {
    std::string key;
    for (const std::string& p : parts) key += (key.empty() ? "" : "/") + p;
    auto [it, fresh] = seen_.try_emplace(key, dir);
    if (!fresh && it->second != dir) return false;
    // The folders above it, deepest first, up to one already known.
    for (size_t end = key.rfind('/'); end != std::string::npos; end = key.rfind('/', end - 1)) {
      auto [up, made] = seen_.try_emplace(key.substr(0, end), true);
      if (!made) {
        if (!up->second) return false;
        break;
      }
      if (end == 0) break;
    }
    return true;
  }

private:
  std::unordered_map<std::string, bool> seen_;  // path: whether it is a folder
};

// Everything that can be known before writing: each entry's sizes and
// method, the top folder, that there is something to unpack, that no path is
// both a file and a folder.
Result<survey> check(const zipArchive& za, bool keepTop) {
  survey s;
  std::string top;
  bool haveTop = false, placed = false, rootFiles = false, stopped = false;
  std::vector<std::string> parts;
  paths made;
  const std::vector<zipEntry>& all = za.entries();
  s.acts.assign(all.size(), act::skip);
  for (size_t i = 0; i < all.size(); i++) {
    const zipEntry& e = all[i];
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
      if (!made.add(parts, k.dir))
        return Error(fmt::format("{}: a file and a folder of one name", name)).withHint(ownClashHint);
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
  const std::vector<zipEntry>& all = za.entries();
  for (size_t i = 0; i < all.size(); i++) {
    if (s.acts[i] != act::file) continue;
    placeOf(za.name(all[i]), keepTop, parts);
    uint64_t had = out.sizeOf(parts);
    need += all[i].usize > had ? all[i].usize - had : 0;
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
  inflater(const zipArchive& za, pieces& out, std::stop_token ctx) : za_(za), out_(out), ctx_(std::move(ctx)) {}

  // Turns the given entries into pieces, in order, until the writing side goes.
  void run(const std::vector<uint32_t>& work) {
    for (uint32_t i : work) {
      if (ctx_.stop_requested() || out_.gone()) break;
      const zipEntry& e = za_.entries()[i];
      bool ok = e.usize <= wholeMost && e.csize <= wholeMost + deflateSlack ? whole(i, e) : stream(i, e);
      if (!ok) break;
    }
    out_.finish();
  }

private:
  Error damaged(const zipEntry& e, const std::string& why) const {
    return Error(za_.name(e) + ": " + why).withHint(zipDamagedHint);
  }
  Error runsOn(const zipEntry& e) const {
    return Error(fmt::format("{}: more than its {} bytes", za_.name(e), e.usize)).withHint(zipBombHint);
  }
  Error shortBy(const zipEntry& e, uint64_t n) const { return damaged(e, fmt::format("{} bytes short", n)); }
  Error readFailed() const { return Error(sysError("read", za_.path(), errno)).withHint(zipDamagedHint); }
  bool fail(size_t i, Error err) { return out_.put({i, nullptr, 0, true, std::move(err)}); }

  bool whole(size_t i, const zipEntry& e) {
    piece p{i, std::make_unique_for_overwrite<char[]>(std::max<uint64_t>(e.usize, 1)), e.usize, true, {}};
    // check made sure that a stored entry's two sizes agree.
    if (e.method == zipStore) {
      if (!za_.read(e.dataAt(), p.data.get(), e.csize)) return fail(i, readFailed());
    } else {
      in_.resize(e.csize);
      if (!za_.read(e.dataAt(), in_.data(), e.csize)) return fail(i, readFailed());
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
  bool stream(size_t i, const zipEntry& e) {
    z_stream z{};
    bool deflated = e.method == zipDeflate;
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
        if (!za_.read(readOff, p.data.get(), n)) return fail(i, readFailed());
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
            if (!za_.read(readOff, in.data(), n)) return fail(i, readFailed());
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

  const zipArchive& za_;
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
  const std::vector<zipEntry>& all = za.entries();
  std::vector<uint32_t> work;
  for (size_t i = 0; i < all.size() && s->acts[i] != act::stop; i++)
    if (s->acts[i] == act::file) work.push_back(static_cast<uint32_t>(i));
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
    if (s->acts[i] == act::skip) continue;
    std::string name = za.name(all[i]);
    if (s->acts[i] == act::stop) return Error(name + ": a path outside the folder").withHint(outsideHint);
    placeOf(name, keepTop, parts);
    if (s->acts[i] == act::folder) {
      if (Status e = out.folder(parts, parts.size())) return advised(*e, root);
      continue;
    }
    int mode = 0644 | (kindOf(all[i], name).perm & 0111);
    // Over an earlier build, a file that already holds this entry stays as it is.
    if (out.same(parts, all[i].usize, all[i].crc, mode))
      skip(flow, i);
    else if (Status e = write(ctx, flow, i, out, parts, mode, root))
      return e;
    if (onFile) onFile(++files, s->files);
  }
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

}  // namespace kestrune
