#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "paths.h"

namespace kestrune {

namespace {

// Up to most bytes of a regular file; with whole, a file past most fails.
std::optional<std::string> readBytes(const std::string& path, size_t most, bool whole) {
  // Non-blocking, so that a FIFO's open returns at once; fstat then turns away
  // everything that is not a plain file of a sane size.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (!whole || static_cast<uintmax_t>(st.st_size) <= most)) {
    out.emplace();
    out->reserve(std::min(static_cast<size_t>(st.st_size), most));
    char buf[65536];
    while (whole || out->size() < most) {
      // The whole file is read in full pieces; only its start stops at most.
      ssize_t n = ::read(fd, buf, whole ? sizeof buf : std::min(sizeof buf, most - out->size()));
      if (n < 0 && errno == EINTR) continue;
      // A file that grew past the bound meanwhile counts as too big.
      if (n < 0 || (whole && out->size() + static_cast<size_t>(n) > most)) {
        out.reset();
        break;
      }
      if (n == 0) break;
      out->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string readAll(const std::string& path, size_t most) { return readBytes(path, most, true).value_or(""); }

std::optional<std::string> readWhole(const std::string& path, size_t most) { return readBytes(path, most, true); }

std::optional<std::string> readStart(const std::string& path, size_t n) { return readBytes(path, n, false); }

}  // namespace kestrune
