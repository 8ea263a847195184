/*
 * Writes files, giving errors that name the operation and path and marking disk-full failures with
 * kind kDiskFull and a hint. Every helper that opens a descriptor ends through closeAfter, so the
 * first failure is the one reported and a close's own error is not lost. writeFileAtomic replaces
 * a file by writing a uniquely named neighbour, syncing it and renaming it over the target.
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

bool diskFull(int err) {
#ifdef EDQUOT
  // Quota exhaustion counts as a full disk where the platform defines it.
  if (err == EDQUOT) return true;
#endif
  return err == ENOSPC;
}

// Closes fd and returns what went wrong first: the earlier failure, else the close's.
Status closeAfter(int fd, const std::string& path, Status first) {
  // The descriptor is closed in every case; the close's error is reported only when nothing failed
  // before it.
  if (sysClose(fd) != 0 && !first) {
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
      if (errno == EINTR) continue;
      if (diskFull(errno)) return Error(sysError("write", path, errno), kDiskFull).withHint(diskFullHint(dirOf(path)));
      return Error(sysError("write", path, errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return std::nullopt;
}

// Fails if the path exists; writeFileAtomic takes an error of kind kExists here as a name clash.
Result<int> createNew(const std::string& path, int mode) { return openNoFollow(path, O_RDWR | O_CREAT | O_EXCL, mode); }

Status touch(const std::string& path, int mode) {
  // No O_TRUNC: an existing file keeps its content.
  auto fd = openNoFollow(path, O_WRONLY | O_CREAT, mode);
  if (!fd) return fd.error();
  return closeAfter(*fd, path, std::nullopt);
}

Status appendFile(const std::string& path, std::string_view bytes, int mode) {
  // O_APPEND puts each write at the file's current end.
  int fd = sysOpen(path, O_WRONLY | O_APPEND | O_CREAT, mode);
  if (fd < 0) return Error(sysError("open", path, errno));
  return closeAfter(fd, path, writeAll(fd, path, bytes.data(), bytes.size()));
}

Status overwriteFile(const std::string& path, std::string_view bytes, int mode) {
  // Truncates in place: a write that fails midway leaves the file short.
  auto fd = openNoFollow(path, O_RDWR | O_CREAT | O_TRUNC, mode);
  if (!fd) return fd.error();
  return closeAfter(*fd, path, writeAll(*fd, path, bytes.data(), bytes.size()));
}

Status writeFileAtomic(const std::string& path, std::string_view bytes, int mode) {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  // sizeof letters counts the terminating NUL, so the top index is sizeof - 2, that is 61, the
  // last digit.
  std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
  const std::string dir = dirOf(path);
  // Built up in place: "." + a temporary string trips GCC 12's -Wrestrict.
  std::string prefix = baseOf(path);
  prefix.insert(0, 1, '.');
  prefix += '.';
  for (int tries = 0; tries < 100; tries++) {
    std::string tmp = prefix;
    for (int i = 0; i < 6; i++) tmp += letters[pick(rng)];
    // The temporary sits in the target's folder, named like ".launcher.json.a1B2c3", so the rename
    // stays within one file system.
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
    e = closeAfter(*fd, tmp, e);
    if (!e) e = sysRename(tmp, path);
    if (e) {
      // On any failure the temporary is removed and the target is left as it was.
      sysRemove(tmp);
      return e;
    }
    return std::nullopt;
  }
  return Error("creating a file beside " + path + ": no free name");
}

}  // namespace kestrune
