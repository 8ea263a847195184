/*
 * Builds the launcher's file writes on the raw sys* calls. writeAll loops until every byte is out,
 * and closeAfter closes a descriptor while keeping the earliest error, so a failed close still
 * counts when the write succeeded. Disk-full errno values become errors of kind kDiskFull, with a
 * hint naming the folder. writeFileAtomic creates a fresh temporary beside the target, locks it,
 * writes, syncs, closes and renames it over the target, removing it on any failure. The
 * temporary's name carries twelve random digits and an eight-digit checksum, so isAtomicTemp can
 * tell leftovers from other files.
 */
#include "file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "lock.h"
#include "paths.h"

namespace kestrune {

std::string sysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

namespace {

// EDQUOT is tested only where errno.h defines it; it and ENOSPC both count as a full disk.
bool diskFull(int err) {
#ifdef EDQUOT
  if (err == EDQUOT) return true;
#endif
  return err == ENOSPC;
}

// Closes fd and returns what went wrong first: the earlier failure, else the close's.
Status closeAfter(int fd, const std::string& path, Status first) {
  if (sysClose(fd) != 0 && !first) {
    // errno is saved at once, before building the Error can touch it.
    int err = errno;
    Error e(sysError("close", path, err));
    if (diskFull(err)) return Error(e.message(), kDiskFull).withHint(diskFullHint(dirOf(path)));
    return e;
  }
  return first;
}

}  // namespace

Status writeAll(int fd, const std::string& path, const char* p, size_t n) {
  while (n > 0) {
    long w = sysWrite(fd, p, n);
    if (w < 0) {
      // An interrupted write retries the same span; a short write advances p and shrinks n until
      // nothing is left.
      if (errno == EINTR) continue;
      if (diskFull(errno)) return Error(sysError("write", path, errno), kDiskFull).withHint(diskFullHint(dirOf(path)));
      return Error(sysError("write", path, errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return std::nullopt;
}

// O_EXCL makes the create fail on any existing name, a link included, and openNoFollow gives that
// kind kExists.
Result<int> createNew(const std::string& path, int mode) { return openNoFollow(path, O_RDWR | O_CREAT | O_EXCL, mode); }

Status touch(const std::string& path, int mode) {
  auto fd = openNoFollow(path, O_WRONLY | O_CREAT, mode);
  if (!fd) return fd.error();
  return closeAfter(*fd, path, std::nullopt);
}

Status appendFile(const std::string& path, std::string_view bytes, int mode) {
  int fd = sysOpen(path, O_WRONLY | O_APPEND | O_CREAT, mode);
  // A failed open is reported with its errno and no kDiskFull kind.
  if (fd < 0) return Error(sysError("open", path, errno));
  return closeAfter(fd, path, writeAll(fd, path, bytes.data(), bytes.size()));
}

Status overwriteFile(const std::string& path, std::string_view bytes, int mode) {
  auto fd = openNoFollow(path, O_RDWR | O_CREAT | O_TRUNC, mode);
  if (!fd) return fd.error();
  return closeAfter(*fd, path, writeAll(*fd, path, bytes.data(), bytes.size()));
}

namespace {

constexpr uint64_t randomSpan = 1000000000000;  // twelve digits
constexpr uint64_t checkSpan = 100000000;       // eight
// The twelve random digits plus the eight check digits.
constexpr size_t markedSize = 20;
constexpr std::string_view atomicMark = ".kestrune-";

// FNV-1a over the random digits, salted so that the check is the launcher's own.
uint64_t checkOf(std::string_view digits) {
  // The salt is hashed before the digits, so the check differs from a plain FNV-1a of the digits
  // alone.
  uint64_t h = 14695981039346656037ULL;
  for (char c : std::string_view("kestrune temporary ")) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  for (char c : digits) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h % checkSpan;
}

std::string zeroPadded(uint64_t v, int width) {
  std::string s = std::to_string(v);
  // Pads on the left only, so 42 at width 8 gives "00000042"; a longer number is left as it is.
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

}  // namespace

std::string markedDigits(uint64_t random) {
  // The modulo keeps the low twelve decimal digits of random, so every name part is exactly twenty
  // digits.
  std::string digits = zeroPadded(random % randomSpan, 12);
  return digits + zeroPadded(checkOf(digits), 8);
}

bool isMarkedDigits(std::string_view digits) {
  if (digits.size() != markedSize || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // The check is recomputed from the first twelve digits and compared as padded text with the last
  // eight.
  return zeroPadded(checkOf(digits.substr(0, 12)), 8) == digits.substr(12);
}

bool isAtomicTemp(std::string_view name, std::string_view base) {
  // The exact length is checked first: "." + base + the ten-character mark + 20 digits, so a base
  // of "state.json" needs 41 characters.
  if (name.size() != 1 + base.size() + atomicMark.size() + markedSize || !name.starts_with('.')) return false;
  name.remove_prefix(1);
  if (!name.starts_with(base)) return false;
  name.remove_prefix(base.size());
  return name.starts_with(atomicMark) && isMarkedDigits(name.substr(atomicMark.size()));
}

Status writeFileAtomic(const std::string& path, std::string_view bytes, int mode) {
  // Each thread has its own generator, seeded once from random_device.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string dir = dirOf(path);
  // Built up in place: "." + a temporary string trips GCC 12's -Wrestrict.
  std::string prefix = baseOf(path);
  prefix.insert(0, 1, '.');
  prefix += atomicMark;
  // Up to 100 names are tried. Only a kExists clash moves on to the next name; any other create
  // failure ends the call.
  for (int tries = 0; tries < 100; tries++) {
    std::string tmp = prefix;
    tmp += markedDigits(rng());
    tmp = join(dir, tmp);
    auto fd = createNew(tmp, 0600);
    if (!fd) {
      if (fd.error().is(kExists)) continue;
      return Error::wrap("creating a file beside " + path + ": ", fd.error());
    }
    // Held until the rename, so that a later load leaves the file alone.
    auto held = fileLock::tryLock(tmp, false);
    Status e = writeAll(*fd, tmp, bytes.data(), bytes.size());
    // The bytes must be on disk before the rename makes them the file.
    if (!e) e = sysSync(*fd, tmp, mode);
    // Each step runs only if the ones before it succeeded, but the descriptor is closed on every
    // path and the earliest error wins.
    e = closeAfter(*fd, tmp, e);
    if (!e) e = sysRename(tmp, path);
    if (e) {
      // On any failure the temporary goes, and the remove's own result is ignored, so the first
      // error is what returns.
      sysRemove(tmp);
      return e;
    }
    return std::nullopt;
  }
  return Error("creating a file beside " + path + ": no free name");
}

}  // namespace kestrune
