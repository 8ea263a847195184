// unzip on any archive bytes: whatever the entries say, nothing may land
// outside the target folder. The target lies four levels below a folder of
// the run's own, so an entry that climbs out with ".." shows up there; and it
// holds a link to a folder beside it, as a setup may leave, through which
// nothing may be written.
#include "unzip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct places {
  std::string top;      // holds only the archive, bait and root/a/b/target afterwards
  std::string target;   // top/root/a/b/target
  std::string archive;  // top/in.zip
  std::string bait;     // top/bait, empty; target/gamedata points at it
  std::string link;     // target/gamedata
};

const places& where() {
  // Never destroyed: the exit handler below still needs it.
  static const places& p = *new places([] {
    std::string tmpl = (fs::temp_directory_path() / "kestrune-unzip-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    places w;
    w.top = tmpl;
    w.target = tmpl + "/root/a/b/target";
    w.archive = tmpl + "/in.zip";
    w.bait = tmpl + "/bait";
    w.link = w.target + "/gamedata";
    fs::create_directories(tmpl + "/root/a/b");
    fs::create_directories(w.bait);
    // The folder goes when the run ends, however many inputs it took.
    std::atexit([] { fs::remove_all(where().top); });
    return w;
  }());
  return p;
}

void writeAll(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<size_t>(n);
  }
  ::close(fd);
}

bool inside(const fs::path& p, const std::string& dir) {
  std::string s = p.string();
  return s.size() > dir.size() && s.compare(0, dir.size(), dir) == 0 && s[dir.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const places& w = where();
  writeAll(w.archive, data, size);
  fs::create_directories(w.target);
  fs::create_directory_symlink(w.bait, w.link);
  (void)kestrune::unzip({}, w.archive, w.target);

  // Besides the archive and the folders above the target, everything is in
  // the target, nothing came through the link into bait, and no link is left
  // but that one, untouched.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(w.top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == w.archive || p == w.bait || p == w.top + "/root" || p == w.top + "/root/a" || p == w.top + "/root/a/b" ||
        p == w.target)
      continue;
    if (!inside(p, w.target)) {
      std::fprintf(stderr, "written outside the target: %s\n", p.c_str());
      std::abort();
    }
    if (it->is_symlink() && !(p == w.link && fs::read_symlink(p) == w.bait)) {
      std::fprintf(stderr, "a link was made: %s\n", p.c_str());
      std::abort();
    }
  }
  if (ec) std::abort();
  fs::remove_all(w.target);
  return 0;
}
