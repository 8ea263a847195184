#include "fatal.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "alert.h"
#include "paths.h"
#include "stack.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestrune {

std::string logPath() {
  std::string dir = configDir();
  if (dir.empty()) dir = tempDir();
  dir = join(dir, "kestrune-launcher");
  makeDirs(dir, 0755);
  return join(dir, "launcher.log");
}

std::string rfc3339Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  long off = 0;
#ifdef _WIN32
  localtime_s(&tm, &t);
  std::tm utc{};
  gmtime_s(&utc, &t);
  off = static_cast<long>(std::difftime(std::mktime(&tm), std::mktime(&utc)));
  if (tm.tm_isdst > 0) off += 3600;
#else
  localtime_r(&t, &tm);
  off = tm.tm_gmtoff;
#endif
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string s = buf;
  if (off == 0) return s + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  return s + buf;
}

void noteLine(const std::string& message) {
  std::string path = logPath();
#ifdef _WIN32
  int fd = ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, 0644);
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
  if (fd < 0) return;
  std::string entry = rfc3339Now() + " " + message + "\n";
#ifdef _WIN32
  (void)::_write(fd, entry.data(), static_cast<unsigned>(entry.size()));
  ::_close(fd);
#else
  ssize_t n = ::write(fd, entry.data(), entry.size());
  (void)n;
  ::close(fd);
#endif
}

void fatal(const Error& err) {
  note("stopped: {}", err.message());
  // The box's text goes to stderr once, whole: a terminal shows no box.
  std::string text = "The installer stopped: " + err.message() + "\n\nDetails: " + logPath();
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  alert(text);
  std::_Exit(1);
}

void guard(const std::function<void()>& fn) {
  std::string value;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    value = e.what();
  } catch (const Error& e) {
    value = e.message();
  } catch (const char* s) {
    value = s;
  } catch (const std::string& s) {
    value = s;
  } catch (...) {
    value = "unknown exception";
  }
  note("panic: {}\n{}", value, thrownStack());
  fatal(Error(value));
}

}  // namespace kestrune
