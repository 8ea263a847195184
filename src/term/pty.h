// A console child on a pseudo terminal (pseudo console on Windows) whose whole
// process tree can be stopped. Knows nothing of the application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "error.h"

namespace term {

using kestrune::Error;
using kestrune::Result;
using kestrune::Status;

// Used in this order: Start, Read (one thread) until it returns 0 or fails,
// then Wait; Kill at any time from any thread.
class Proc {
public:
  virtual ~Proc() = default;
  // Console output into buf; 0 is the end of the stream.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Bytes to the console's input, as if typed.
  virtual Result<size_t> Write(const char* buf, size_t n) = 0;
  // Stops the child's whole tree; any thread, any number of times, also after
  // the end (then nothing happens). Returns once the stop is requested.
  virtual void Kill() = 0;
  // Blocks until the child has ended, closes the streams, returns the exit
  // code (128 + the signal where a signal ended it). Later calls return the
  // same code at once. Wide, because a Windows status such as 0xC0000005
  // must not read as a negative number.
  virtual int64_t Wait() = 0;
  virtual int64_t Pid() const = 0;
  // How the child's tree is kept from outliving the launcher, in words for
  // the logs; empty where the platform says nothing.
  virtual std::string Guard() const { return {}; }
  // Once Wait has returned: set when the child did not end by itself or by
  // Kill, but because the helper that watched it was stopped and took the
  // tree with it; the code Wait gave is then the helper's, not the child's.
  virtual Status Lost() const { return std::nullopt; }
};

// Runs name with args in dir on a 250 x 50 console. On POSIX, tests may set
// KESTRUNE_TEST_SUBREAPER=1 to run without the PID namespace, as on a system
// that allows no user namespaces; nothing else reads it. A name with a separator is
// taken relative to dir; a bare name is looked up along PATH only.
Result<std::shared_ptr<Proc>> Start(const std::string& dir, const std::string& name,
                                    const std::vector<std::string>& args);

}  // namespace term
