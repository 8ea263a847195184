#include "lock.h"

#include <windows.h>

#include "paths.h"
#include "utf16_windows.h"

namespace kestrune {

namespace {

// The kind of a failure to open the lock file: what the player can do differs.
std::string openKind(DWORD err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return kLockDenied;
    default: return {};
  }
}

HANDLE openLock(const std::string& path, DWORD access, bool create) {
  // The name is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT): a symbolic
  // link or junction there is found and refused below, never followed.
  return CreateFileW(fsPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

}  // namespace

Result<fileLock> fileLock::tryLock(const std::string& path, bool create) {
  HANDLE h = openLock(path, GENERIC_READ | GENERIC_WRITE, create);
  // A read-only lock file still serves: LockFileEx needs either access.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) h = openLock(path, GENERIC_READ, create);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A folder or a junction does not open as a file: access is denied, but
    // the folder around it is not to blame.
    DWORD attrs = GetFileAttributesW(fsPath(path).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
      return Error("lock " + path + ": a link, not followed", kLockLink);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
      return Error("lock " + path + ": not a regular file", kLockNotFile);
    return Error("lock " + path + ": " + systemMessage(err), openKind(err));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    bool link = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    CloseHandle(h);
    if (link) return Error("lock " + path + ": a link, not followed", kLockLink);
    return Error("lock " + path + ": not a regular file", kLockNotFile);
  }
  // Windows locks bar reads and writes, even through the holder's other
  // handles: lock one byte far past any content instead. The system drops
  // the lock when the holding process ends, however it ends.
  OVERLAPPED ov{};
  ov.OffsetHigh = 0x40000000;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION) return Error("lock " + path + ": held by another process", kBusy);
    return Error("lock " + path + ": " + systemMessage(err));
  }
  fileLock l;
  l.h_ = reinterpret_cast<intptr_t>(h);
  return l;
}

void fileLock::release() {
  if (h_ == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(h_));  // closing the handle drops the lock
  h_ = -1;
}

}  // namespace kestrune
