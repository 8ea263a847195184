#include "lock.h"

#include <windows.h>

#include "paths.h"

namespace kestrune {

Result<fileLock> fileLock::tryLock(const std::string& path, bool create) {
  HANDLE h = CreateFileW(fsPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return Error("lock " + path + ": cannot open (" + std::to_string(GetLastError()) + ")");
  // Windows locks bar reads and writes, even through the holder's other
  // handles: lock one byte far past any content instead.
  OVERLAPPED ov{};
  ov.OffsetHigh = 0x40000000;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION) return Error("lock " + path + ": held by another process", kBusy);
    return Error("lock " + path + ": cannot lock (" + std::to_string(err) + ")");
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
