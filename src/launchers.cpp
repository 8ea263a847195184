#include <algorithm>

#include "app.h"
#include "paths.h"
#include "text.h"

namespace kestrune {

void App::findLaunchers() {
  launchers.clear();
  const std::vector<std::string> exts =
      windows ? std::vector<std::string>{".cmd", ".lnk", ".bat"} : std::vector<std::string>{".sh", ".command"};
  if (m.Play.empty()) return;
  for (const std::string& f : glob(repoDir(), m.Play)) {
    std::string base = baseOf(f);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos) continue;
    std::string ext = lower(base.substr(dot));
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) launchers.push_back(f);
  }
  std::sort(launchers.begin(), launchers.end());
}

}  // namespace kestrune
