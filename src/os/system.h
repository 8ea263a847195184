// The system the program runs on: its names, its path separator, its environment.
#pragma once

#include <string>

#include "error.h"

namespace kestrune {

// The system's key in the manifest's maps and the build log: "linux", "windows", "darwin", "freebsd".
extern const char* const systemKey;
extern const bool windows;
// The separator that joined paths get.
extern const char sep;

// The processor's key beside systemKey: "amd64", "arm64", "386".
constexpr const char* archKey() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
  return "unknown";
#endif
}

// An environment variable's value in UTF-8; empty when it is not set.
std::string env(const std::string& name);
// Sets it for this process and the children it starts from now on.
Status setEnv(const std::string& name, const std::string& value);
// Removes it from this process's environment.
Status unsetEnv(const std::string& name);

// The running program's own file; empty when the system does not say.
std::string selfPath();

}  // namespace kestrune
