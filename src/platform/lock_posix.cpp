#include "lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune {

Result<fileLock> fileLock::tryLock(const std::string& path, bool create) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return Error("lock " + path + ": " + std::strerror(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Error("lock " + path + ": held by another process", kBusy);
    return Error("lock " + path + ": " + std::strerror(err));
  }
  // The last holder may have removed the file between our open and our lock:
  // a lock on a file the path no longer names guards nothing.
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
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
