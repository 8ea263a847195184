/*
 * POSIX versions of the raw file calls. Opens add O_CLOEXEC so descriptors do not pass to child
 * processes. Reads at an offset go through pread, and reads and fsync are retried after EINTR.
 * openNoFollow and sysSync turn errno into Error values, giving EEXIST the kind kExists and
 * reporting ELOOP as a link at the last element.
 */
#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune {

int sysOpen(const std::string& p, int flags, int mode) {
  return ::open(p.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
}
long sysWrite(int fd, const char* p, size_t n) { return ::write(fd, p, n); }
long sysReadAt(int fd, char* p, size_t n, uint64_t offset) {
  for (;;) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    // Only an EINTR failure loops; any other result, including 0 at end of file, goes back to the
    // caller.
    if (r >= 0 || errno != EINTR) return r;
  }
}
int sysClose(int fd) { return ::close(fd); }
int sysRemove(const std::string& p) { return ::unlink(p.c_str()); }
int sysChmod(const std::string& p, int mode) { return ::chmod(p.c_str(), static_cast<mode_t>(mode)); }

Result<int> openNoFollow(const std::string& p, int flags, int mode) {
  int fd = ::open(p.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0) return fd;
  int err = errno;
  if (err == EEXIST) return Error(sysError("open", p, err), kExists);
  // With O_NOFOLLOW, open fails with ELOOP when the last element is a symbolic link.
  if (err == ELOOP) return Error("open " + p + ": a link, not followed");
  return Error(sysError("open", p, err));
}

Status sysSync(int fd, const std::string& path, int mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return Error(sysError("chmod", path, errno));
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return Error(sysError("syncing", path, errno));
  }
  return std::nullopt;
}

Status sysRename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error("replacing " + to + ": " + sysError("rename", from, errno));
  return std::nullopt;
}

}  // namespace kestrune
