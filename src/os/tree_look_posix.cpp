// The check's look at a tree on POSIX systems: each folder opened as itself with openat, no link followed.
#include "tree_look.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "file.h"
#include "inflate.h"
#include "paths.h"

namespace kestrune {

namespace {

// A folder is only ever a place to look names up in.
#ifdef O_PATH
constexpr int dirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

treeLook::seen gone(int err) { return err == ENOENT ? treeLook::seen::missing : treeLook::seen::changed; }

}  // namespace

struct treeLook::impl {
  std::string root;
  int rootFd = -1;
  std::vector<std::pair<std::string, int>> dirs;  // the folders of the last path, below root
  std::vector<std::string_view> parts;
  std::vector<unsigned char> buf;

  ~impl() {
    for (auto& [name, fd] : dirs) ::close(fd);
    if (rootFd >= 0) ::close(rootFd);
  }
};

treeLook::treeLook(std::string root) : d_(std::make_unique<impl>()) { d_->root = clean(root); }
treeLook::~treeLook() = default;

Status treeLook::open() {
  d_->rootFd = ::open(d_->root.c_str(), dirFlags);
  if (d_->rootFd < 0) return Error(sysError("open", d_->root, errno));
  return std::nullopt;
}

treeLook::seen treeLook::look(const indexedFile& f, bool content, const std::stop_token& ctx) {
  auto& parts = d_->parts;
  parts.clear();
  for (size_t i = 0;;) {
    size_t j = f.path.find('/', i);
    parts.push_back(std::string_view(f.path).substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  // The folders above it, each opened as itself: a link among them is not followed.
  auto& dirs = d_->dirs;
  size_t n = parts.size() - 1, keep = 0;
  while (keep < dirs.size() && keep < n && dirs[keep].first == parts[keep]) keep++;
  while (dirs.size() > keep) {
    ::close(dirs.back().second);
    dirs.pop_back();
  }
  for (size_t i = keep; i < n; i++) {
    int at = i ? dirs[i - 1].second : d_->rootFd;
    int fd = ::openat(at, std::string(parts[i]).c_str(), dirFlags | O_NOFOLLOW);
    if (fd < 0) return gone(errno);
    dirs.emplace_back(parts[i], fd);
  }
  int at = dirs.empty() ? d_->rootFd : dirs.back().second;
  std::string name(parts.back());
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return gone(errno);
  // Execute bits only: the others say nothing about how the build will go.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || static_cast<uint64_t>(st.st_size) != f.size ||
      (st.st_mode & 0111) != (f.mode & 0111u))
    return seen::changed;
  if (!content) return seen::same;

  int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return gone(errno);
  struct stat now {};
  seen verdict = seen::changed;
  if (::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
    d_->buf.resize(256 * 1024);
    uint32_t crc = 0;
    uint64_t read = 0;
    for (;;) {
      if (ctx.stop_requested()) {
        verdict = seen::stopped;
        break;
      }
      ssize_t got = ::read(fd, d_->buf.data(), d_->buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0 && read == f.size && crc == f.crc) verdict = seen::same;
        break;
      }
      read += static_cast<uint64_t>(got);
      if (read > f.size) break;
      crc = crc32Of(crc, d_->buf.data(), static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return verdict;
}

}  // namespace kestrune
