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
  // missing (owner-only); without it a missing file is an error.
  static Result<fileLock> tryLock(const std::string& path, bool create = true);

  bool held() const { return h_ != -1; }
  void release();

private:
  intptr_t h_ = -1;  // a descriptor, or a HANDLE on Windows
};

}  // namespace kestrune
