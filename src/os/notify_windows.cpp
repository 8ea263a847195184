#include "notify.h"

namespace kestrune {

// The taskbar button flashes (the window asks for attention); Windows needs no more.
Status notifyDesktop(const std::string&, const std::string&) { return std::nullopt; }

}  // namespace kestrune
