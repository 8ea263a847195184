// Catalog rows, release lists and port manifests, as the tests serve them.
#pragma once

#include <string>
#include <vector>

#include "catalog.h"

namespace kestrune {

// One row a platform label, in order, each port named by its place.
inline std::vector<entry> catalog(const std::vector<std::string>& labels) {
  std::vector<entry> out;
  for (size_t i = 0; i < labels.size(); i++)
    out.push_back({"corvalent/port-" + std::to_string(i), "Port " + std::to_string(i), labels[i]});
  return out;
}

// One entry of a release list.
inline std::string rel(const std::string& tag, bool draft = false) {
  return R"({"tag_name":")" + tag + R"(","html_url":"https://github.com/r/)" + tag + R"(","draft":)" +
         (draft ? "true" : "false") + "}";
}

// A port's launcher.json: one game file, one play pattern.
inline std::string portManifest(const std::string& title, const std::string& repo) {
  return R"({"title":")" + title + R"(","repo":")" + repo + R"(","game":{"files":["x.pak"]},"play":"run*"})";
}

}  // namespace kestrune
