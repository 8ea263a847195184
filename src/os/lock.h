// An advisory lock held on a file for as long as the object lives. The system
// drops it when the holding process ends, however it ends, so a lock left by a
// killed launcher never blocks the next one.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"

namespace kestrune {

// The kind of the error tryLock gives when another process holds the lock.
inline const std::string kBusy = "busy";
// The kinds of the errors tryLock gives when the lock cannot be taken at all:
// a link stands at the path (never followed), something that is no file
// stands there (a folder, a FIFO), or the file cannot be made or opened (a
// read-only or missing folder, no permission).
inline const std::string kLockLink = "lock is a link";
inline const std::string kLockNotFile = "lock is no file";
inline const std::string kLockDenied = "lock cannot be made";

class fileLock {
public:
  fileLock() = default;
  fileLock(fileLock&& o) noexcept : h_(o.h_) { o.h_ = -1; }
  fileLock& operator=(fileLock&& o) noexcept {
    if (this != &o) {
      release();
      h_ = o.h_;
      o.h_ = -1;
    }
    return *this;
  }
  fileLock(const fileLock&) = delete;
  fileLock& operator=(const fileLock&) = delete;
  ~fileLock() { release(); }

  // Takes the lock on path without waiting. With create the file is made when
  // missing (owner-only); without it a missing file is an error. The last
  // element of path is never followed: a link there is an error, and so is
  // anything but a regular file. A file that cannot be opened for writing is
  // locked through a read-only handle.
  static Result<fileLock> tryLock(const std::string& path, bool create = true);

  bool held() const { return h_ != -1; }
  void release();

private:
  intptr_t h_ = -1;  // a descriptor, or a HANDLE on Windows
};

}  // namespace kestrune
