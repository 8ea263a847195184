#include "tree.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "file.h"
#include "inflate.h"
#include "paths.h"
#include "utf16_windows.h"

namespace kestrune {

namespace {

// Something that keeps reappearing in the way is raced by another program;
// after this many rounds that is an error, not a loop.
constexpr int rounds = 8;

// Disk-full codes become kDiskFull with a hint for the path, and an overlong name becomes
// kNameTooLong; other codes keep only the message.
Error winError(const char* op, const std::string& path, DWORD code) {
  Error e(std::string(op) + " " + path + ": " + systemMessage(code));
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL)
    return Error(e.message(), kDiskFull).withHint(diskFullHint(path));
  if (code == ERROR_FILENAME_EXCED_RANGE) return Error(e.message(), kNameTooLong);
  return e;
}

bool missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Removes what stands at p: a link (a symbolic link or junction is removed
// itself, never what it points to), a file, read-only or not, or an empty folder.
bool removeEntry(const std::wstring& p, DWORD attrs) {
  // The read-only bit is cleared first, because Windows refuses to delete a read-only file.
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  // A name that is already gone counts as removed.
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(p.c_str()) || missing(GetLastError());
  return DeleteFileW(p.c_str()) || missing(GetLastError());
}

}  // namespace

// Folders are held open without delete sharing, so that no part of the path
// below root can be renamed or swapped for a link while files go in; each
// part is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and checked.
struct tree::impl {
  std::string root;
  std::wstring rootW;  // \\?\ form: names are taken as they are, not normalised
  HANDLE rootH = INVALID_HANDLE_VALUE;
  // Parallel to dirsW: dirsW[i] is the full wide path of dirs[i], and both grow and shrink
  // together.
  std::vector<std::pair<std::string, HANDLE>> dirs;
  std::vector<std::wstring> dirsW;
  // A C runtime descriptor wrapping the handle from create, or -1 while no file is open.
  int file = -1;
  std::wstring fileW;
  std::string filePath;

  ~impl() {
    if (file >= 0) _close(file);
    for (auto& [name, h] : dirs) CloseHandle(h);
    if (rootH != INVALID_HANDLE_VALUE) CloseHandle(rootH);
  }

  // The deepest folder held open for the current path, or the root when none is.
  const std::wstring& at() const { return dirsW.empty() ? rootW : dirsW.back(); }

  Result<HANDLE> enter(const std::wstring& p, const std::string& path) {
    for (int i = 0; i < rounds; i++) {
      // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all, and
      // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target.
      HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (!missing(code)) return winError("open", path, code);
        // ERROR_ALREADY_EXISTS means another program made the folder first; either way the loop
        // opens and checks it again.
        if (!CreateDirectoryW(p.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
          return winError("mkdir", path, GetLastError());
        continue;
      }
      BY_HANDLE_FILE_INFORMATION info{};
      if (!GetFileInformationByHandle(h, &info)) {
        DWORD code = GetLastError();
        CloseHandle(h);
        return winError("stat", path, code);
      }
      DWORD attrs = info.dwFileAttributes;
      // Only a real folder is kept; the caller owns the returned handle.
      if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return h;
      CloseHandle(h);
      // A file or link in the way is removed and the name tried again, up to rounds times.
      if (!removeEntry(p, attrs))
        return Error(winError("remove", path, GetLastError()).message() + " (a file where a folder goes)", kClash);
    }
    return Error("mkdir " + path + ": keeps being replaced", kClash);
  }
};

tree::tree(std::string root) : d_(std::make_unique<impl>()) { d_->root = clean(root); }
tree::~tree() = default;

Status tree::open() {
  // A failure to make the root shows up when its handle is opened below.
  makeDirs(d_->root, 0755);
  std::wstring w = wide(d_->root);
  // The first call returns the buffer size including the terminator, and the second returns the
  // length without it, hence the resize.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  n = n ? GetFullPathNameW(w.c_str(), n, full.data(), nullptr) : 0;
  if (!n) return winError("open", d_->root, GetLastError());
  full.resize(n);
  if (full.rfind(L"\\\\?\\", 0) == 0) {
    d_->rootW = full;
  } else if (full.rfind(L"\\\\", 0) == 0) {
    d_->rootW = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    d_->rootW = L"\\\\?\\" + full;
  }
  while (d_->rootW.size() > 7 && d_->rootW.back() == L'\\') d_->rootW.pop_back();
  // Unlike the folders below it, the root is opened without FILE_FLAG_OPEN_REPARSE_POINT, so a
  // link at the root is followed.
  d_->rootH = CreateFileW(d_->rootW.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (d_->rootH == INVALID_HANDLE_VALUE) return winError("open", d_->root, GetLastError());
  return std::nullopt;
}

int64_t tree::freeBytes() const {
  ULARGE_INTEGER avail{};
  // The bytes available to this user, or -1 when they cannot be read.
  if (!GetDiskFreeSpaceExW(d_->rootW.c_str(), &avail, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(avail.QuadPart);
}

uint64_t tree::sizeOf(const std::vector<std::string>& parts) const {
  std::wstring p = d_->rootW;
  for (const std::string& part : parts) p += L"\\" + wide(part);
  WIN32_FILE_ATTRIBUTE_DATA a{};
  // Returns 0 for an empty path, a missing name, a folder or a link.
  if (parts.empty() || !GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a) ||
      (a.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return 0;
  return static_cast<uint64_t>(a.nFileSizeHigh) << 32 | a.nFileSizeLow;
}

std::string tree::shown(const std::vector<std::string>& parts, size_t n) const {
  std::string p = d_->root;
  for (size_t i = 0; i < n && i < parts.size(); i++) p = join(p, parts[i]);
  return p;
}

Status tree::folder(const std::vector<std::string>& parts, size_t n) {
  // A colon in a folder name would name a stream or a drive, so the whole path is refused before
  // anything opens.
  for (size_t i = 0; i < n; i++)
    if (parts[i].find(':') != std::string::npos)
      return Error(shown(parts, i + 1) + ": not a name this system can hold");
  auto& dirs = d_->dirs;
  size_t keep = 0;
  while (keep < dirs.size() && keep < n && dirs[keep].first == parts[keep]) keep++;
  while (dirs.size() > keep) {
    CloseHandle(dirs.back().second);
    dirs.pop_back();
    d_->dirsW.pop_back();
  }
  for (size_t i = keep; i < n; i++) {
    std::wstring p = d_->at() + L"\\" + wide(parts[i]);
    // On failure the folders entered so far stay held and are reused by the next call.
    auto h = d_->enter(p, shown(parts, i + 1));
    if (!h) return h.error();
    dirs.emplace_back(parts[i], *h);
    d_->dirsW.push_back(std::move(p));
  }
  return std::nullopt;
}

// A read-only file is rewritten instead: a new file is always writable.
bool tree::same(const std::vector<std::string>& parts, uint64_t size, uint32_t crc, int) {
  // Any failure here only means not the same; create then walks the same path and reports the
  // error.
  if (parts.empty() || parts.back().find(':') != std::string::npos || folder(parts, parts.size() - 1)) return false;
  std::wstring p = d_->at() + L"\\" + wide(parts.back());
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // The mode is not used on Windows; a file with several names or one that is not on disk is never
  // the same.
  bool ok =
      GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) &&
      info.nNumberOfLinks == 1 && (static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) == size;
  thread_local std::vector<unsigned char> buf(256 * 1024);
  uint32_t c = 0;
  uint64_t seen = 0;
  while (ok) {
    DWORD n = 0;
    if (!ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      ok = false;
      break;
    }
    // Zero bytes read is the end of the file; seen and c are compared with the expected values
    // after the handle closes.
    if (n == 0) break;
    seen += n;
    c = crc32Of(c, buf.data(), static_cast<size_t>(n));
  }
  CloseHandle(h);
  return ok && seen == size && c == crc;
}

Status tree::create(const std::vector<std::string>& parts, int) {
  if (parts.empty()) return Error("create " + d_->root + ": no name");
  if (parts.back().find(':') != std::string::npos)
    return Error(shown(parts, parts.size()) + ": not a name this system can hold");
  if (Status e = folder(parts, parts.size() - 1)) return e;
  std::wstring p = d_->at() + L"\\" + wide(parts.back());
  std::string path = shown(parts, parts.size());
  // Each round either creates the file, or removes what stood at the name and tries again.
  for (int i = 0; i < rounds; i++) {
    // CREATE_NEW never follows a link and never reuses an old file.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // The descriptor takes over the handle, so _close closes it; if none can be made, the new
      // empty file is deleted.
      int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
      if (fd < 0) {
        CloseHandle(h);
        DeleteFileW(p.c_str());
        return Error("open " + path + ": no descriptor");
      }
      d_->file = fd;
      d_->fileW = p;
      d_->filePath = path;
      return std::nullopt;
    }
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return winError("open", path, code);
    // The name vanished between the failed create and this check, so the loop simply tries again.
    DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) continue;
    if (removeEntry(p, attrs)) continue;
    // A folder that still holds files is not emptied here; it is reported as a clash.
    if (GetLastError() == ERROR_DIR_NOT_EMPTY)
      return Error(path + ": a folder with files in it stands where the archive has a file", kClash);
    return Error(winError("remove", path, GetLastError()).message(), kClash);
  }
  return Error("open " + path + ": keeps being replaced", kClash);
}

Status tree::write(const char* p, size_t n) {
  Status e = writeAll(d_->file, d_->filePath, p, n);
  if (e && e->is(kDiskFull)) e->withHint(diskFullHint(d_->root));
  return e;
}

// A new file always has its owner's write bit, which is all Windows keeps of a mode.
Status tree::close() {
  int fd = std::exchange(d_->file, -1);
  // A failed close deletes the half-written file, and ENOSPC becomes a disk-full error with a hint
  // for the root.
  if (_close(fd) != 0) {
    int err = errno;
    DeleteFileW(d_->fileW.c_str());
    if (err == ENOSPC) return Error(sysError("close", d_->filePath, err), kDiskFull).withHint(diskFullHint(d_->root));
    return Error(sysError("close", d_->filePath, err));
  }
  return std::nullopt;
}

void tree::discard() {
  int fd = std::exchange(d_->file, -1);
  if (fd < 0) return;
  _close(fd);
  // Deletes the unfinished file; it does nothing when no file is open.
  DeleteFileW(d_->fileW.c_str());
}

namespace {

// Deeper than this no path fits even the long form.
constexpr int walkDepth = 400;

// The long form of a path (\\?\C:\... or \\?\UNC\server\share\...): names are
// taken as they are, and no length limit applies.
std::wstring longForm(const std::string& path) {
  std::wstring w = wide(path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  n = n ? GetFullPathNameW(w.c_str(), n, full.data(), nullptr) : 0;
  // If the full path cannot be worked out, the plain wide path is used as it stands.
  if (!n) return w;
  full.resize(n);
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

struct walker {
  bool remove;
  treeTally t;

  void fail(const std::string& what) {
    t.failures++;
    if (t.failed.size() < failedKept) t.failed.push_back(what);
  }

  // What stands at p, with the attributes and size the folder listed. A
  // symbolic link, a junction and a mounted drive are reparse points: each
  // goes itself, and none is entered.
  void entry(const std::wstring& p, const std::string& path, DWORD attrs, uint64_t size, int depth) {
    // A folder that is a reparse point is handled like a file: removed itself and never entered.
    bool dir = attrs & FILE_ATTRIBUTE_DIRECTORY;
    if (dir && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      folder(p, path, attrs, depth);
      return;
    }
    if (remove && !removeEntry(p, attrs)) {
      fail(winError("remove", path, GetLastError()).message());
      return;
    }
    t.entries++;
    // Only plain files add bytes; links and folders count as entries only.
    if (!dir && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) t.bytes += size;
  }

  void folder(const std::wstring& p, const std::string& path, DWORD attrs, int depth) {
    if (depth > walkDepth) {
      fail(path + ": folders nested too deep");
      return;
    }
    WIN32_FIND_DATAW f{};
    // FindExInfoBasic leaves out short names, and FIND_FIRST_EX_LARGE_FETCH asks for larger
    // batches per call.
    HANDLE h = FindFirstFileExW((p + L"\\*").c_str(), FindExInfoBasic, &f, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    // The names first: removing entries while reading the folder may skip some.
    struct item {
      std::wstring name;
      DWORD attrs;
      uint64_t size;
    };
    std::vector<item> items;
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring n = f.cFileName;
        if (n != L"." && n != L"..")
          items.push_back({n, f.dwFileAttributes, static_cast<uint64_t>(f.nFileSizeHigh) << 32 | f.nFileSizeLow});
      } while (FindNextFileW(h, &f));
      FindClose(h);
    } else if (DWORD code = GetLastError(); code == ERROR_PATH_NOT_FOUND) {
      return;
    } else if (code != ERROR_FILE_NOT_FOUND) {
      fail(winError("list", path, code).message());
      return;
    }
    uint64_t before = t.failures;
    // Each child is visited one level deeper, so walkDepth bounds the recursion.
    for (const item& i : items) entry(p + L"\\" + i.name, path + "\\" + narrow(i.name), i.attrs, i.size, depth + 1);
    // Removed only after all its entries, so RemoveDirectoryW fails if any of them stayed.
    if (remove && !removeEntry(p, attrs)) {
      // A folder that kept something already said why.
      if (t.failures == before) fail(winError("remove", path, GetLastError()).message());
      return;
    }
    t.entries++;
  }

  treeTally run(const std::string& path) {
    std::string p = clean(path), name = baseOf(p);
    // Refuses names such as C: or one ending in a backslash, which would mean a drive or its root.
    if (name.empty() || name == "." || name == ".." || name.back() == ':' || name.back() == '\\') {
      fail(p + ": not a name to remove");
      return t;
    }
    std::wstring w = longForm(p);
    WIN32_FILE_ATTRIBUTE_DATA a{};
    // A top name that does not exist gives an empty tally with no failure.
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &a)) {
      DWORD code = GetLastError();
      if (!missing(code)) fail(winError("open", p, code).message());
      return t;
    }
    entry(w, p, a.dwFileAttributes, static_cast<uint64_t>(a.nFileSizeHigh) << 32 | a.nFileSizeLow, 0);
    return t;
  }
};

}  // namespace

// The tally starts empty; only remove differs between measuring and removing.
treeTally measureTree(const std::string& path) { return walker{false, {}}.run(path); }

treeTally removeTree(const std::string& path) { return walker{true, {}}.run(path); }

}  // namespace kestrune
