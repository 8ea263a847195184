// The launcher log, and how the program stops on an error it cannot carry on from.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>

#include "error.h"

namespace kestrune {

// Full path of launcher.log, creating its folder when needed.
std::string logPath();

// Appends one entry ("<RFC 3339 time> <message>\n") with a single write.
// Failures are silent: the entry is lost.
void noteLine(const std::string& message);

template <class... Args>
void note(fmt::format_string<Args...> f, Args&&... args) {
  noteLine(fmt::format(f, std::forward<Args>(args)...));
}

// Logs the error, shows the message box, exits with code 1. Never returns.
[[noreturn]] void fatal(const Error& err);

// Runs fn; an exception escaping it is logged with its call stack and becomes
// a fatal error.
void guard(const std::function<void()>& fn);

// The local time as RFC 3339 with seconds and offset ("Z" for UTC).
std::string rfc3339Now();

}  // namespace kestrune
