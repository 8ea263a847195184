/*
 * Wraps the Windows CRT and Win32 file calls behind the sys* functions and openNoFollow, and
 * converts each UTF-8 path with fsPath before the wide-character call. A POSIX mode is reduced to
 * its owner-write bit 0200, which picks writable or read-only, the one permission Windows keeps.
 * openNoFollow opens with CreateFileW so it can inspect the object, then hands the handle to a CRT
 * descriptor, which owns it from then on. Win32 failures go through winError, which gives
 * disk-full and already-exists codes their kinds.
 */
#include "file.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>

#include "paths.h"
#include "utf16_windows.h"

namespace kestrune {

int sysOpen(const std::string& p, int flags, int mode) {
  // Stays -1 when the open fails, the same failure sign the other sys* calls pass on.
  int fd = -1;
  // Share everything: the download stays open while the archive is read by path.
  int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  // _O_BINARY stops the CRT's newline translation, and _O_NOINHERIT keeps child processes from
  // inheriting the descriptor.
  _wsopen_s(&fd, fsPath(p).c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, pmode);
  return fd;
}
long sysWrite(int fd, const char* p, size_t n) { return _write(fd, p, static_cast<unsigned>(n)); }
long sysReadAt(int fd, char* p, size_t n, uint64_t offset) {
  // _read takes no offset, so the position is set first, and it is left just past the bytes read.
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  return _read(fd, p, static_cast<unsigned>(n));
}
int sysClose(int fd) { return _close(fd); }
int sysRemove(const std::string& p) { return _wunlink(fsPath(p).c_str()); }
int sysChmod(const std::string& p, int mode) {
  return _wchmod(fsPath(p).c_str(), (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
}

namespace {

// For example, ERROR_DISK_FULL from "open C:\games\x.pak" keeps that message, takes kind kDiskFull
// and gets a hint built from the folder C:\games.
Error winError(const char* op, const std::string& path, DWORD code) {
  Error e(std::string(op) + " " + path + ": " + systemMessage(code));
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL)
    return Error(e.message(), kDiskFull).withHint(diskFullHint(dirOf(path)));
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return Error(e.message(), kExists);
  return e;
}

}  // namespace

// The name is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT): a symbolic
// link or junction there is found and refused, not followed.
Result<int> openNoFollow(const std::string& p, int flags, int mode) {
  // Write access is always asked for; O_RDWR adds read.
  DWORD access = GENERIC_WRITE | ((flags & O_RDWR) ? GENERIC_READ : 0);
  DWORD how = OPEN_EXISTING;
  // O_CREAT with O_EXCL fails on an existing file, which winError marks kExists; O_CREAT alone
  // opens or makes it; without O_CREAT the file must exist.
  if (flags & O_CREAT) how = (flags & O_EXCL) ? CREATE_NEW : OPEN_ALWAYS;
  // The attribute takes effect only when a file is made here.
  DWORD attrs = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(fsPath(p).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         how, attrs | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open", p, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    return winError("open", p, err);
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    bool dir = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    return Error("open " + p + (dir ? ": a folder" : ": a link, not followed"));
  }
  // Truncated only now that it is known to be a file of its own.
  if ((flags & O_TRUNC) && !SetEndOfFile(h)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    return winError("truncate", p, err);
  }
  // From here the descriptor owns h: closing fd closes the handle, so h must not be closed
  // separately.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), (flags & O_APPEND) ? _O_APPEND : 0);
  if (fd < 0) {
    CloseHandle(h);
    // No descriptor took the handle, so it is still ours to close.
    return Error("open " + p + ": no descriptor free");
  }
  return fd;
}

Status sysSync(int fd, const std::string& path, int) {
  // Only the read-only bit exists here, and a file of ours stays writable.
  if (_commit(fd) != 0) return Error(sysError("syncing", path, errno));
  return std::nullopt;
}

// REPLACE_EXISTING overwrites to, and WRITE_THROUGH returns only once the move has reached the
// disk.
Status sysRename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(fsPath(from).c_str(), fsPath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Error::wrap("replacing " + to + ": ", winError("rename", from, GetLastError()));
  return std::nullopt;
}

}  // namespace kestrune
