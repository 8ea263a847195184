// The call stack of the exception being handled, where the platform records one.
#pragma once

#include <string>

namespace kestrune {

std::string thrownStack();

}  // namespace kestrune
