#include "unzip.h"

#include <fcntl.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <unordered_set>
#include <vector>

#ifdef _WIN32
#define O_NOFOLLOW 0
#else
#include <unistd.h>
#endif

#include "file.h"
#include "manifest.h"
#include "paths.h"

namespace kestrune {

namespace {

bool isDriveLetter(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// Names that mean something else on some system: absolute, with a drive
// letter, or with a backslash (a separator on Windows).
bool unsafeName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string_view::npos) return true;
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    if (isDriveLetter(name.substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

struct entryKind {
  bool dir = false;
  bool link = false;
  int perm = 0;
};

constexpr uint8_t opsysNTFS = 10;  // APPNOTE 4.4.2.2; libzip names it ZIP_OPSYS_WINDOWS_NTFS

entryKind kindOf(zip_t* za, zip_uint64_t i, const std::string& name) {
  entryKind k;
  k.dir = !name.empty() && name.back() == '/';
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return k;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X: {
      uint32_t mode = attr >> 16;
      if ((mode & 0170000) == 0040000) k.dir = true;
      if ((mode & 0170000) == 0120000) k.link = true;
      k.perm = static_cast<int>(mode & 0777);
      break;
    }
    case ZIP_OPSYS_DOS:
    case opsysNTFS:
    case ZIP_OPSYS_VFAT:
      if (attr & 0x10) k.dir = true;
      k.perm = (attr & 0x01) ? 0444 : 0666;
      break;
    default:
      break;
  }
  return k;
}

Status makeFolder(const std::string& p, std::unordered_set<std::string>& made) {
  if (made.count(p)) return std::nullopt;
  if (!makeDirs(p, 0755)) {
    std::error_code ec;
    std::filesystem::create_directories(fsPath(p), ec);
    return Error("mkdir " + p + ": " + (ec ? ec.message() : std::string("not a folder")));
  }
  made.insert(p);
  return std::nullopt;
}

std::string zipMessage(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  std::string msg = zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return msg;
}

}  // namespace

Status unzip(const std::string& zipPath, const std::string& dest) {
  int code = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> za(zip_open(zipPath.c_str(), ZIP_RDONLY, &code), zip_discard);
  if (!za) return Error(zipPath + ": " + zipMessage(code));

  std::string root = clean(dest);
  // Joining onto "." leaves no "./" in front, so there the test is for climbing out.
  std::string prefix = root == "." ? std::string() : root.back() == sep ? root : root + sep;
  std::unordered_set<std::string> made;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t n = 0; n < count; n++) {
    auto i = static_cast<zip_uint64_t>(n);
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_GUESS);
    if (!raw) return Error(zipPath + ": " + zip_strerror(za.get()));
    std::string name = raw;
    size_t slash = name.find('/');
    if (slash == std::string::npos || slash + 1 == name.size()) continue;
    std::string p = join(root, name.substr(slash + 1));
    bool outside = prefix.empty() ? p == "." || p == ".." || p.rfind(std::string("..") + sep, 0) == 0
                                  : p.compare(0, prefix.size(), prefix) != 0;
    if (outside || unsafeName(name)) return Error(name + ": a path outside the folder");

    entryKind k = kindOf(za.get(), i, name);
    if (k.dir) {
      if (Status e = makeFolder(p, made)) return e;
      continue;
    }
    if (k.link) continue;
    if (Status e = makeFolder(dirOf(p), made)) return e;
    if (Status e = extract({za.get(), i}, p, 0644 | (k.perm & 0111))) return e;
  }
  return std::nullopt;
}

Status extract(const zipEntry& f, const std::string& p, int mode) {
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(f.archive, f.index, 0), zip_fclose);
  if (!in) {
    const char* name = zip_get_name(f.archive, f.index, ZIP_FL_ENC_GUESS);
    return Error(std::string(name ? name : "?") + ": " + zip_strerror(f.archive));
  }

  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
  int fd = sysOpen(p, flags, mode);
#ifndef _WIN32
  // A link where the file goes (left by an earlier setup) is replaced, never
  // written through: it may point anywhere.
  if (fd < 0 && errno == ELOOP && ::unlink(p.c_str()) == 0) fd = sysOpen(p, flags, mode);
#endif
  if (fd < 0) return Error(sysError("open", p, errno));

  // One buffer per thread: entries stream through it, whatever their size.
  thread_local std::vector<char> buf(256 * 1024);
  for (;;) {
    zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
    if (n == 0) break;
    Status e;
    if (n < 0) {
      e = Error(p + ": " + zip_file_strerror(in.get()));
    } else {
      e = writeAll(fd, p, buf.data(), static_cast<size_t>(n));
    }
    if (e) {
      sysClose(fd);
      return e;
    }
  }
  if (sysClose(fd) != 0) return Error(sysError("close", p, errno));
  if (sysChmod(p, mode) != 0) return Error(sysError("chmod", p, errno));
  return std::nullopt;
}

}  // namespace kestrune
