/*
 * Thin POSIX wrappers that open, read at an offset, write, close, remove and chmod by path.
 * writeAll loops on sysWrite until every byte is out and turns failures into Error values whose
 * text sysError builds.
 */
#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "paths.h"

namespace kestrune {

int sysOpen(const std::string& p, int flags, int mode) {
  // O_CLOEXEC keeps the descriptor out of programs that a child process execs.
  return ::open(p.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
}
long sysWrite(int fd, const char* p, size_t n) { return ::write(fd, p, n); }
long sysReadAt(int fd, char* p, size_t n, uint64_t offset) {
  for (;;) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    // Only an interrupted read is retried. A short read, or 0 at the end of the file, goes back to
    // the caller as it is.
    if (r >= 0 || errno != EINTR) return r;
  }
}
int sysClose(int fd) { return ::close(fd); }
int sysRemove(const std::string& p) { return ::unlink(p.c_str()); }
int sysChmod(const std::string& p, int mode) { return ::chmod(p.c_str(), static_cast<mode_t>(mode)); }

std::string sysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

Status writeAll(int fd, const std::string& path, const char* p, size_t n) {
  while (n > 0) {
    long w = sysWrite(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      // A full disk or quota is marked kDiskFull, with a hint about the file's own folder.
      if (errno == ENOSPC || errno == EDQUOT)
        return Error(sysError("write", path, errno), kDiskFull).withHint(diskFullHint(dirOf(path)));
      return Error(sysError("write", path, errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  // An empty Status means every byte was written.
  return std::nullopt;
}

}  // namespace kestrune
