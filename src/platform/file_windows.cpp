/*
 * The same operations on the C runtime's wide-character calls, with UTF-8 paths converted by
 * fsPath so that names beyond ASCII survive. writeAll loops over partial writes exactly as on
 * POSIX.
 */
#include "file.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "paths.h"

namespace kestrune {

int sysOpen(const std::string& p, int flags, int mode) {
  int fd = -1;
  // Share everything: the download stays open while the archive is read by path.
  int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  // _O_BINARY stops newline translation, and _O_NOINHERIT keeps the descriptor out of child
  // processes. On failure fd stays -1.
  _wsopen_s(&fd, fsPath(p).c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, pmode);
  return fd;
}
long sysWrite(int fd, const char* p, size_t n) { return _write(fd, p, static_cast<unsigned>(n)); }
long sysReadAt(int fd, char* p, size_t n, uint64_t offset) {
  // Unlike pread, this moves the descriptor's file position before reading.
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  return _read(fd, p, static_cast<unsigned>(n));
}
int sysClose(int fd) { return _close(fd); }
int sysRemove(const std::string& p) { return _wunlink(fsPath(p).c_str()); }
int sysChmod(const std::string& p, int mode) {
  // Only the read-only attribute changes, and the other mode bits are ignored.
  return _wchmod(fsPath(p).c_str(), (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
}

std::string sysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

Status writeAll(int fd, const std::string& path, const char* p, size_t n) {
  while (n > 0) {
    long w = sysWrite(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Only ENOSPC counts as a full disk here.
      if (errno == ENOSPC) return Error(sysError("write", path, errno), kDiskFull).withHint(diskFullHint(dirOf(path)));
      return Error(sysError("write", path, errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return std::nullopt;
}

}  // namespace kestrune
