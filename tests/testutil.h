// Small fixtures the tests share: temporary folders, files, environment.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "system.h"

namespace kestrune::testing {

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& bytes, int mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  std::error_code ec;
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode), ec);
}

// The mode bits of what stands at p, a link itself rather than its target;
// -1 when nothing does.
inline int modeOf(const std::string& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  if (ec || !std::filesystem::exists(st)) return -1;
  return static_cast<int>(st.permissions() & std::filesystem::perms::mask);
}

// Every entry below dir with its kind, mode and content (a link's target), to
// tell whether anything under it changed at all; folders' modes only when asked.
inline std::map<std::string, std::string> treeSnapshot(const std::string& dir, bool folderModes = true) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string(), p = it->path().string();
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = folderModes ? "folder " + std::to_string(modeOf(p)) : "folder";
    } else {
      out[rel] = "file " + std::to_string(modeOf(p)) + " " + readFile(p);
    }
  }
  return out;
}

// Whether anything stands at p, a dangling link included.
inline bool present(const std::string& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// A fresh folder removed with everything in it when the test ends.
class TempDir {
public:
  TempDir() {
    std::string base = std::filesystem::temp_directory_path().generic_string();
    if (!base.empty() && base.back() == '/') base.pop_back();
    std::random_device rd;
    std::error_code ec;
    // create_directory answers false for a name that is taken: try another.
    for (int i = 0; i < 100; i++) {
      path_ = base + "/kestrune-test-" + std::to_string(rd() % 1000000000u);
      if (std::filesystem::create_directory(path_, ec)) return;
    }
    path_ = base + "/kestrune-test-failed";
  }
  ~TempDir() {
    std::error_code ec;
    // Folders the tests made read-only must be writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms(0755), ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
  std::string path_;
};

// Sets (or with nullopt, unsets) a variable for the scope, then restores it.
class EnvVar {
public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    (void)(value ? setEnv(name, *value) : unsetEnv(name));
  }
  ~EnvVar() { (void)(old_ ? setEnv(name_, *old_) : unsetEnv(name_)); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kestrune::testing

using kestrune::testing::EnvVar;
using kestrune::testing::modeOf;
using kestrune::testing::present;
using kestrune::testing::readFile;
using kestrune::testing::TempDir;
using kestrune::testing::treeSnapshot;
using kestrune::testing::writeFile;
