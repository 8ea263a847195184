/*
 * Keeps the launcher log and stops the program on errors it cannot carry on from. note lines go
 * through noteLine, which stamps each with rfc3339Now and appends it to the file logPath names.
 * fatal logs the error, prints it to stderr, shows it with alert and exits; guard runs a function
 * and turns any exception it lets out into a logged stack trace and a call to fatal.
 */
#include "fatal.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "alert.h"
#include "clock.h"
#include "file.h"
#include "paths.h"
#include "stack.h"

namespace kestrune {

std::string logPath() {
  std::string dir = configDir();
  // With no config folder the log goes under the temporary folder.
  if (dir.empty()) dir = tempDir();
  dir = join(dir, "kestrune-launcher");
  makeDirs(dir, 0755);
  return join(dir, "launcher.log");
}

std::string rfc3339Now() {
  auto [tm, off] = localNow();
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string s = buf;
  if (off == 0) return s + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // off is in seconds east of UTC: -18000 gives "-05:00", 19800 gives "+05:30".
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  return s + buf;
}

void noteLine(const std::string& message) {
  // One write at the end: entries of launchers running side by side do not mix.
  (void)appendFile(logPath(), rfc3339Now() + " " + message + "\n", 0644);
}

void fatal(const Error& err) {
  note("stopped: {}", err.message());
  // The box's text goes to stderr once, whole: a terminal shows no box.
  std::string text = "The installer stopped: " + err.message() + "\n\nDetails: " + logPath();
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  alert(text);
  // _Exit runs no atexit handlers and flushes no streams, hence the explicit flush of stderr
  // above.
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
