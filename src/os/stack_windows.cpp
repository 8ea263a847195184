#include "stack.h"

#include <string>

namespace kestrune {

// No stack is recorded at the throw on Windows; guard logs the value alone.
std::string thrownStack() { return {}; }

}  // namespace kestrune
