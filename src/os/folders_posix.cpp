#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "paths.h"
#include "shell.h"
#include "term/hidden.h"

namespace kestrune {

namespace {

// Whether an executable file of that name lies on PATH.
bool onPath(const std::string& name) {
  const char* p = std::getenv("PATH");
  std::string path = p ? p : "";
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    std::string dir = path.substr(i, j - i);
    std::string file = join(dir.empty() ? "." : dir, name);
    struct stat sb;
    if (::stat(file.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

Result<std::string> askFolder(const std::string& title, std::stop_token stop) {
  // The title is one argument of its own: it never passes through a shell.
  std::optional<term::Command> cmd;
  if (onPath("zenity")) {
    cmd.emplace("zenity", std::vector<std::string>{"--file-selection", "--directory", "--title=" + title});
  } else if (onPath("kdialog")) {
    cmd.emplace("kdialog", std::vector<std::string>{"--getexistingdirectory", home(), "--title", title});
  } else {
    return Error("Install zenity or kdialog to choose a folder.");
  }
  // Cancelling ends either tool with a non-zero status.
  auto out = cmd->Stop(std::move(stop)).Output();
  if (!out) return std::string();
  std::string path = std::move(*out);
  // Only the line feed the tools end with: a name may end in a blank.
  if (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

}  // namespace kestrune
