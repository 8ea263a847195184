// A modal error box; the Linux leaf also writes the text to stderr.
#pragma once

#include <string>

namespace kestrune {

void alert(const std::string& text);

}  // namespace kestrune
