/*
 * Gives the POSIX system key and separator and wraps the environment calls. The key is chosen at
 * compile time from platform macros, and any failure in setenv or unsetenv becomes an Error
 * carrying the errno text.
 */
#include "system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kestrune {

#if defined(__APPLE__)
extern const char* const systemKey = "darwin";
#elif defined(__FreeBSD__)
extern const char* const systemKey = "freebsd";
#else
extern const char* const systemKey = "linux";
#endif
extern const bool windows = false;
extern const char sep = '/';

std::string env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

Status setEnv(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return Error("setenv " + name + ": " + std::strerror(errno));
  return std::nullopt;
}

std::string selfPath() {
  std::error_code ec;
  // Only a system with /proc/self/exe answers; elsewhere the read fails and the path comes back
  // empty.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

Status unsetEnv(const std::string& name) {
  if (::unsetenv(name.c_str()) != 0) return Error("unsetenv " + name + ": " + std::strerror(errno));
  return std::nullopt;
}

}  // namespace kestrune
