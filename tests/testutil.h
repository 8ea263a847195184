// Small fixtures the tests share: temporary folders, files, environment.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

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
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// The mode bits of what stands at p, a link itself rather than its target;
// -1 when nothing does.
inline int modeOf(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Whether anything stands at p, a dangling link included.
inline bool present(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A fresh folder removed with everything in it when the test ends.
class TempDir {
public:
  TempDir() {
    std::string base = std::filesystem::temp_directory_path().string();
    std::string tmpl = base + "/kestrune-test-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : base + "/kestrune-test-failed";
  }
  ~TempDir() {
    std::error_code ec;
    // Folders the tests made read-only must be writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0755);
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
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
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
using kestrune::testing::writeFile;
