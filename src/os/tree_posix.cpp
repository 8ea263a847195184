#include "tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "file.h"
#include "inflate.h"
#include "paths.h"

namespace kestrune {

namespace {

// A folder is only ever a place to open names in, so it needs no read access.
#ifdef O_PATH
constexpr int dirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Something that keeps reappearing in the way is raced by another program;
// after this many rounds that is an error, not a loop.
constexpr int rounds = 8;

Error fsError(const char* op, const std::string& path, int err) {
  if (err == ENOSPC || err == EDQUOT) return Error(sysError(op, path, err), kDiskFull).withHint(diskFullHint(path));
  if (err == ENAMETOOLONG) return Error(sysError(op, path, err), kNameTooLong);
  return Error(sysError(op, path, err));
}

}  // namespace

struct tree::impl {
  std::string root;
  int rootFd = -1;
  std::vector<std::pair<std::string, int>> dirs;  // the folders of the last path, below root
  int file = -1;
  int fileMode = 0;
  int fileDir = -1;
  std::string fileName, filePath;

  ~impl() {
    if (file >= 0) ::close(file);
    for (auto& [name, fd] : dirs) ::close(fd);
    if (rootFd >= 0) ::close(rootFd);
  }

  // Opens name in the folder at as a folder, never through a link; a missing
  // one is made, a link or anything else that is not a folder replaced.
  Result<int> enter(int at, const std::string& name, const std::string& path) {
    for (int i = 0; i < rounds; i++) {
      int fd = ::openat(at, name.c_str(), dirFlags | O_NOFOLLOW);
      if (fd >= 0) return fd;
      int err = errno;
      if (err == ENOENT) {
        if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) return fsError("mkdir", path, errno);
        continue;
      }
      if (err != ENOTDIR && err != ELOOP) return fsError("open", path, err);
      struct stat st {};
      if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return fsError("stat", path, errno);
      }
      if (S_ISDIR(st.st_mode)) continue;
      // Removing a link removes only the link, never what it points to.
      if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT)
        return Error(sysError("remove", path, errno) + " (a file where a folder goes)", kClash);
    }
    return Error("mkdir " + path + ": keeps being replaced", kClash);
  }
};

tree::tree(std::string root) : d_(std::make_unique<impl>()) { d_->root = clean(root); }
tree::~tree() = default;

Status tree::open() {
  makeDirs(d_->root, 0755);
  d_->rootFd = ::open(d_->root.c_str(), dirFlags);
  if (d_->rootFd < 0) return fsError("open", d_->root, errno);
  return std::nullopt;
}

int64_t tree::freeBytes() const {
  struct statvfs sv {};
  if (::fstatvfs(d_->rootFd, &sv) != 0) return -1;
  return static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
}

uint64_t tree::sizeOf(const std::vector<std::string>& parts) const {
  std::string rel;
  for (const std::string& part : parts) rel += (rel.empty() ? "" : "/") + part;
  struct stat st {};
  if (rel.empty() || ::fstatat(d_->rootFd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::string tree::shown(const std::vector<std::string>& parts, size_t n) const {
  std::string p = d_->root;
  for (size_t i = 0; i < n && i < parts.size(); i++) p = join(p, parts[i]);
  return p;
}

Status tree::folder(const std::vector<std::string>& parts, size_t n) {
  auto& dirs = d_->dirs;
  size_t keep = 0;
  while (keep < dirs.size() && keep < n && dirs[keep].first == parts[keep]) keep++;
  while (dirs.size() > keep) {
    ::close(dirs.back().second);
    dirs.pop_back();
  }
  for (size_t i = keep; i < n; i++) {
    int at = i ? dirs[i - 1].second : d_->rootFd;
    auto fd = d_->enter(at, parts[i], shown(parts, i + 1));
    if (!fd) return fd.error();
    dirs.emplace_back(parts[i], *fd);
  }
  return std::nullopt;
}

bool tree::same(const std::vector<std::string>& parts, uint64_t size, uint32_t crc, int mode) {
  if (parts.empty() || folder(parts, parts.size() - 1)) return false;
  int at = d_->dirs.empty() ? d_->rootFd : d_->dirs.back().second;
  // Non-blocking: a FIFO in its place must not stall the unpacking.
  int fd = ::openat(at, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && static_cast<uint64_t>(st.st_size) == size;
  thread_local std::vector<unsigned char> buf(256 * 1024);
  uint32_t c = 0;
  uint64_t seen = 0;
  while (ok) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    seen += static_cast<uint64_t>(n);
    c = crc32Of(c, buf.data(), static_cast<size_t>(n));
  }
  ok = ok && seen == size && c == crc && ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  ::close(fd);
  return ok;
}

Status tree::create(const std::vector<std::string>& parts, int mode) {
  if (parts.empty()) return Error("create " + d_->root + ": no name");
  if (Status e = folder(parts, parts.size() - 1)) return e;
  int at = d_->dirs.empty() ? d_->rootFd : d_->dirs.back().second;
  const std::string& name = parts.back();
  std::string path = shown(parts, parts.size());
  for (int i = 0; i < rounds; i++) {
    // O_EXCL never follows a link and never reuses an old file's inode.
    int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      d_->file = fd;
      d_->fileMode = mode;
      d_->fileDir = at;
      d_->fileName = name;
      d_->filePath = path;
      return std::nullopt;
    }
    if (errno != EEXIST) return fsError("open", path, errno);
    if (::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    int err = errno;
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      return Error(sysError("remove", path, err), kClash);
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
    if (errno == ENOTEMPTY || errno == EEXIST)
      return Error(path + ": a folder with files in it stands where the archive has a file", kClash);
    return Error(sysError("remove", path, errno), kClash);
  }
  return Error("open " + path + ": keeps being replaced", kClash);
}

Status tree::write(const char* p, size_t n) {
  Status e = writeAll(d_->file, d_->filePath, p, n);
  if (e && e->is(kDiskFull)) e->withHint(diskFullHint(d_->root));
  return e;
}

Status tree::close() {
  int fd = std::exchange(d_->file, -1);
  // The system's umask left out of it: the bits are the archive's own.
  Status e;
  if (::fchmod(fd, static_cast<mode_t>(d_->fileMode)) != 0) e = fsError("chmod", d_->filePath, errno);
  if (::close(fd) != 0 && !e) e = fsError("close", d_->filePath, errno);
  if (e) ::unlinkat(d_->fileDir, d_->fileName.c_str(), 0);
  return e;
}

void tree::discard() {
  int fd = std::exchange(d_->file, -1);
  if (fd < 0) return;
  ::close(fd);
  ::unlinkat(d_->fileDir, d_->fileName.c_str(), 0);
}

namespace {

// Deeper than this a tree holds more folders open than a process may.
constexpr int walkDepth = 400;

// The mount a folder belongs to: a bind mount shares its drive's device
// number, so the device alone would not tell it apart.
bool mountOf(int fd, uint64_t& id) {
#ifdef STATX_MNT_ID
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) return false;
  id = sx.stx_mnt_id;
  return true;
#else
  (void)fd;
  (void)id;
  return false;
#endif
}

struct walker {
  explicit walker(bool r) : remove(r) {}

  bool remove;
  treeTally t;
  std::set<std::pair<dev_t, ino_t>> seen;  // files with several names
  bool top = true;
  dev_t dev = 0;
  uint64_t mount = 0;
  bool haveMount = false;

  void fail(const std::string& what) {
    t.failures++;
    if (t.failed.size() < failedKept) t.failed.push_back(what);
  }

  void counted(const struct stat& st) {
    t.entries++;
    if (!S_ISREG(st.st_mode)) return;
    if (st.st_nlink > 1 && !seen.insert({st.st_dev, st.st_ino}).second) return;
    t.bytes += static_cast<uint64_t>(st.st_size);
  }

  // Whether the folder open at fd lies on the drive and mount the walk began on.
  bool sameDrive(int fd, const struct stat& st) {
    uint64_t m = 0;
    bool have = mountOf(fd, m);
    if (top) {
      top = false;
      dev = st.st_dev;
      mount = m;
      haveMount = have;
      return true;
    }
    return st.st_dev == dev && (!haveMount || !have || m == mount);
  }

  // What stands at name in the folder at; never followed.
  void entry(int at, const std::string& name, const std::string& path, int depth) {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) fail(sysError("stat", path, errno));
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      folder(at, name, path, st, depth);
      return;
    }
    // A link goes itself: unlinkat never follows one.
    if (remove && ::unlinkat(at, name.c_str(), 0) != 0) {
      if (errno != ENOENT) fail(sysError("remove", path, errno));
      return;
    }
    counted(st);
  }

  void folder(int at, const std::string& name, const std::string& path, const struct stat& st, int depth) {
    if (depth > walkDepth) {
      fail(path + ": folders nested too deep");
      return;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at, name.c_str(), flags);
    // A folder of the owner's that cannot be listed is opened up to be emptied;
    // fchmodat refuses to follow a link that took its place meanwhile.
    if (fd < 0 && errno == EACCES && remove && st.st_uid == ::geteuid() &&
        ::fchmodat(at, name.c_str(), (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
      fd = ::openat(at, name.c_str(), flags);
    if (fd < 0) {
      int err = errno;
      if (err == ENOENT) return;
      // Something that is no folder took its place: it goes as itself.
      struct stat now {};
      if ((err == ENOTDIR || err == ELOOP) && ::fstatat(at, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISDIR(now.st_mode)) {
        if (!remove || ::unlinkat(at, name.c_str(), 0) == 0) {
          counted(now);
        } else if (errno != ENOENT) {
          fail(sysError("remove", path, errno));
        }
        return;
      }
      fail(sysError("open", path, err));
      return;
    }
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
      fail(sysError("stat", path, errno));
      ::close(fd);
      return;
    }
    if (!sameDrive(fd, own)) {
      fail(path + ": another drive is mounted here, and it was not entered");
      ::close(fd);
      return;
    }
    if (remove && (own.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR) && own.st_uid == ::geteuid())
      ::fchmod(fd, (own.st_mode & 07777) | S_IRWXU);
    DIR* d = ::fdopendir(fd);
    if (!d) {
      fail(sysError("list", path, errno));
      ::close(fd);
      return;
    }
    // The names first: removing entries while reading the folder may skip some.
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    if (errno != 0) fail(sysError("list", path, errno));
    uint64_t before = t.failures;
    for (const std::string& n : names) entry(::dirfd(d), n, path + "/" + n, depth + 1);
    ::closedir(d);
    // A folder that kept something already said why.
    if (remove && ::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno != ENOENT && t.failures == before) fail(sysError("remove", path, errno));
      return;
    }
    t.entries++;
  }

  treeTally run(const std::string& path) {
    std::string p = clean(path), name = baseOf(p);
    if (name.empty() || name == "." || name == ".." || name == "/") {
      fail(p + ": not a name to remove");
      return t;
    }
    // The folders above path are the ones the player chose: links in them count.
    int at = ::open(dirOf(p).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) {
      if (errno != ENOENT) fail(sysError("open", dirOf(p), errno));
      return t;
    }
    entry(at, name, p, 0);
    ::close(at);
    return t;
  }
};

}  // namespace

treeTally measureTree(const std::string& path) { return walker(false).run(path); }

treeTally removeTree(const std::string& path) { return walker(true).run(path); }

}  // namespace kestrune
