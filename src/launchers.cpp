// The launcher scripts a setup leaves: the files in the build folder that
// match the manifest's pattern and end as this system's scripts do.
#include <algorithm>

#include "glob.h"
#include "paths.h"
#include "port.h"
#include "text.h"

namespace kestrune {

std::vector<std::string> launcherFiles(const std::string& dir, const std::string& play) {
  std::vector<std::string> found;
  const std::vector<std::string> exts =
      windows ? std::vector<std::string>{".cmd", ".lnk", ".bat"} : std::vector<std::string>{".sh", ".command"};
  if (play.empty()) return found;
  for (const std::string& f : glob(dir, play)) {
    std::string base = baseOf(f);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos) continue;
    std::string ext = lower(base.substr(dot));
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) found.push_back(f);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace kestrune
