// The local time, as the build log's name and the launcher log's lines show it.
#pragma once

#include <ctime>

namespace kestrune {

struct localTime {
  std::tm tm{};
  long offset = 0;  // seconds east of UTC, daylight saving included
};

// The local time at t, in the zone the system is set to.
localTime localAt(std::time_t t);

inline localTime localNow() { return localAt(std::time(nullptr)); }

}  // namespace kestrune
