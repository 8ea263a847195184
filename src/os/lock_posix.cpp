#include "lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune {

namespace {

// The kind of a failure to open the lock file: what the player can do differs.
std::string openKind(int err) {
  switch (err) {
    case ELOOP:
#ifdef EMLINK
    case EMLINK:  // some systems' answer to O_NOFOLLOW on a link
#endif
      return kLockLink;
    case EISDIR:
    case ENXIO:  // a socket, or a FIFO nobody reads
      return kLockNotFile;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR: return kLockDenied;
    default: return {};
  }
}

}  // namespace

Result<fileLock> fileLock::tryLock(const std::string& path, bool create) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), O_RDWR | flags, 0600);
  // A lock file the player made read-only still serves: flock needs no write access.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | flags, 0600);
  if (fd < 0) {
    int err = errno;
    return Error("lock " + path + ": " + std::strerror(err), openKind(err));
  }
  struct stat held {};
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
    ::close(fd);
    return Error("lock " + path + ": not a regular file", kLockNotFile);
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Error("lock " + path + ": held by another process", kBusy);
    return Error("lock " + path + ": " + std::strerror(err));
  }
  // The last holder may have removed the file between our open and our lock:
  // a lock on a file the path no longer names guards nothing.
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    ::close(fd);
    return Error("lock " + path + ": removed by another process", kBusy);
  }
  fileLock l;
  l.h_ = fd;
  return l;
}

void fileLock::release() {
  if (h_ == -1) return;
  ::close(static_cast<int>(h_));  // closing the last descriptor drops the lock
  h_ = -1;
}

}  // namespace kestrune
