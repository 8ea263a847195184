#include "registry.h"

namespace kestrune {

// There is no registry here: every value reads as absent.
std::string regValue(const std::string&) { return {}; }

}  // namespace kestrune
