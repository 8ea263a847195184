// One row of the all-games catalog.
#pragma once

#include <string>

namespace kestrune {

struct entry {
  std::string Repo;  // owner/name
  std::string Title;
  std::string Platform;
};

}  // namespace kestrune
