#include "clock.h"

#include <time.h>

namespace kestrune {

localTime localAt(std::time_t t) {
  localTime l;
  localtime_s(&l.tm, &t);
  // The local fields read as UTC give a time that lies ahead of t by the
  // offset, whatever the zone's daylight saving rules are.
  std::tm copy = l.tm;
  std::time_t asUtc = _mkgmtime(&copy);
  if (asUtc != -1) l.offset = static_cast<long>(asUtc - t);
  return l;
}

}  // namespace kestrune
