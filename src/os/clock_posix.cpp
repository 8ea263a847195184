/*
 * Takes the local fields and the UTC offset from localtime_r and tm_gmtoff.
 */
#include "clock.h"

namespace kestrune {

localTime localAt(std::time_t t) {
  localTime l;
  localtime_r(&t, &l.tm);
  l.offset = l.tm.tm_gmtoff;
  return l;
}

}  // namespace kestrune
