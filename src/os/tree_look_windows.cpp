// The check's look at a tree on Windows: each folder and file seen as itself (reparse points not followed).
#include "tree_look.h"

#include <windows.h>

#include <string_view>
#include <vector>

#include "inflate.h"
#include "paths.h"
#include "utf16_windows.h"

namespace kestrune {

namespace {

// Only these two codes count as missing; any other failure to read attributes is reported as
// changed rather than as an error.
bool missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

treeLook::seen gone(DWORD code) { return missing(code) ? treeLook::seen::missing : treeLook::seen::changed; }

// Neither a folder nor a link (a symbolic link or junction is a reparse
// point), and not read-only: unzip rewrites a read-only file.
bool plainFile(DWORD attrs) {
  return !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY));
}

}  // namespace

struct treeLook::impl {
  std::string root;
  // Built by open from the full path, e.g. C:\game becomes \\?\C:\game and \\server\share\x
  // becomes \\?\UNC\server\share\x; trailing backslashes are trimmed only while more than seven
  // characters remain.
  std::wstring rootW;           // \\?\ form: names are taken as they are
  // Kept parallel to okW, where okW[i] is the full wide path of ok[i], so a later path that starts
  // with the same folders skips checking them again.
  std::vector<std::string> ok;  // the folders of the last path, seen to be real folders
  std::vector<std::wstring> okW;
  std::vector<unsigned char> buf;
};

treeLook::treeLook(std::string root) : d_(std::make_unique<impl>()) { d_->root = clean(root); }
treeLook::~treeLook() = default;

Status treeLook::open() {
  std::wstring w = wide(d_->root);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  n = n ? GetFullPathNameW(w.c_str(), n, full.data(), nullptr) : 0;
  if (!n) return Error("open " + d_->root + ": " + systemMessage(GetLastError()));
  full.resize(n);
  if (full.rfind(L"\\\\?\\", 0) == 0) {
    d_->rootW = full;
  } else if (full.rfind(L"\\\\", 0) == 0) {
    d_->rootW = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    d_->rootW = L"\\\\?\\" + full;
  }
  while (d_->rootW.size() > 7 && d_->rootW.back() == L'\\') d_->rootW.pop_back();
  DWORD attrs = GetFileAttributesW(d_->rootW.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Error("open " + d_->root + ": " + systemMessage(GetLastError()));
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return Error("open " + d_->root + ": not a folder");
  return std::nullopt;
}

// Splits f.path on '/', checks only the folders not already in ok, then the file's attributes and
// size, and reads the content for a CRC only when content is set.
treeLook::seen treeLook::look(const indexedFile& f, bool content, const std::stop_token& ctx) {
  std::vector<std::string_view> parts;
  for (size_t i = 0;;) {
    size_t j = f.path.find('/', i);
    parts.push_back(std::string_view(f.path).substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  // Example: the last path was a/b/c.txt and f.path is a/d/e.txt, so n is 2 and keep stops at 1;
  // ok shrinks to ["a"] and only d is checked.
  size_t n = parts.size() - 1, keep = 0;
  while (keep < d_->ok.size() && keep < n && d_->ok[keep] == parts[keep]) keep++;
  d_->ok.resize(keep);
  d_->okW.resize(keep);
  for (size_t i = keep; i < n; i++) {
    std::wstring p = (i ? d_->okW[i - 1] : d_->rootW) + L"\\" + wide(std::string(parts[i]));
    DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return gone(GetLastError());
    // A folder that is a reparse point is not followed: the path counts as changed.
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return seen::changed;
    d_->ok.emplace_back(parts[i]);
    d_->okW.push_back(std::move(p));
  }
  std::wstring p = (n ? d_->okW.back() : d_->rootW) + L"\\" + wide(std::string(parts.back()));
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) return gone(GetLastError());
  // The 64-bit size is put together from its high and low halves; a read-only file counts as
  // changed, as plainFile defines.
  if (!plainFile(a.dwFileAttributes) || (static_cast<uint64_t>(a.nFileSizeHigh) << 32 | a.nFileSizeLow) != f.size)
    return seen::changed;
  if (!content) return seen::same;

  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, and sharing only reads keeps others from
  // opening the file for writing while it is read.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return gone(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  seen verdict = seen::changed;
  // The name may have been swapped since the attribute check, so the open handle is checked again:
  // a disk file, plain attributes and a single name.
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) && plainFile(info.dwFileAttributes) &&
      info.nNumberOfLinks == 1) {
    d_->buf.resize(256 * 1024);
    uint32_t crc = 0;
    uint64_t read = 0;
    for (;;) {
      // Checked before every read of up to 256 KiB, so a stop request ends a long file early with
      // stopped.
      if (ctx.stop_requested()) {
        verdict = seen::stopped;
        break;
      }
      DWORD got = 0;
      // A failed read leaves the verdict at changed.
      if (!ReadFile(h, d_->buf.data(), static_cast<DWORD>(d_->buf.size()), &got, nullptr)) break;
      if (got == 0) {
        if (read == f.size && crc == f.crc) verdict = seen::same;
        break;
      }
      read += got;
      // More bytes than recorded ends the read at once as changed, without hashing the rest.
      if (read > f.size) break;
      crc = crc32Of(crc, d_->buf.data(), got);
    }
  }
  CloseHandle(h);
  return verdict;
}

}  // namespace kestrune
