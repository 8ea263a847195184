// Registry values (Windows); the Linux leaf has none and answers empty.
#pragma once

#include <string>

namespace kestrune {

// "HKLM\key\path\value" or "HKCU\...": the value's text, or empty.
std::string regValue(const std::string& path);

}  // namespace kestrune
