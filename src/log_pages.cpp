// The paged build log: a sparse index of line starts, lines read on demand.
#include "log_pages.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "file.h"
#include "paths.h"
#include "term/cleaner.h"
#include "text.h"

namespace kestrune {

namespace {

// The pieces the file is read in.
constexpr size_t piece = 64 << 10;

// Reads lines from [pos, end) of an open file, a piece at a time.
struct scanner {
  int fd;
  uint64_t pos, end;
  std::vector<char> buf = std::vector<char>(piece);
  size_t at = 0, have = 0;

  bool fill() {
    if (pos >= end) return false;
    long r = sysReadAt(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), end - pos)), pos);
    if (r <= 0) return false;
    have = static_cast<size_t>(r);
    at = 0;
    pos += have;
    return true;
  }

  // Passes over one line; false when none is left.
  bool skip() {
    bool any = false;
    for (;;) {
      if (at == have && !fill()) return any;
      any = true;
      const void* lf = std::memchr(buf.data() + at, '\n', have - at);
      if (lf) {
        at = static_cast<size_t>(static_cast<const char*>(lf) - buf.data()) + 1;
        return true;
      }
      at = have;
    }
  }

  // One line without its line feed, at most keep bytes of it; over says that
  // more followed. False when none is left.
  bool line(std::string& out, size_t keep, bool& over) {
    out.clear();
    over = false;
    bool any = false;
    for (;;) {
      if (at == have && !fill()) return any;
      any = true;
      const char* b = buf.data() + at;
      const void* lf = std::memchr(b, '\n', have - at);
      size_t len = lf ? static_cast<size_t>(static_cast<const char*>(lf) - b) : have - at;
      size_t room = keep - out.size();
      out.append(b, std::min(len, room));
      over = over || len > room;
      at += len;
      if (lf) {
        at++;
        return true;
      }
    }
  }
};

// How many bytes the UTF-8 character that begins with c takes; 1 for a byte
// that begins none.
size_t runeLength(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF7) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string logLineText(std::string_view raw, bool cut) {
  if (cut) {
    // A character the cut went through is left out whole.
    size_t i = raw.size();
    while (i > 0 && raw.size() - i < 3 && (static_cast<unsigned char>(raw[i - 1]) & 0xC0) == 0x80) i--;
    if (i > 0 && runeLength(static_cast<unsigned char>(raw[i - 1])) > raw.size() - (i - 1)) raw = raw.substr(0, i - 1);
  } else if (raw.ends_with('\r')) {
    // The CR of a CR LF.
    raw.remove_suffix(1);
  }
  std::string text = term::Clean(raw);
  // A terminal shows what was written after a lone CR, over what came before.
  if (size_t cr = text.rfind('\r'); cr != std::string::npos) text.erase(0, cr + 1);
  std::string out;
  out.reserve(text.size() + 3);
  for (size_t i = 0; i < text.size();) {
    bool valid = true;
    char32_t r = decodeRune(text, i, &valid);
    if (!valid) r = replacementChar;
    if ((r < 0x20 && r != '\t') || r == 0x7F) continue;
    appendRune(out, r);
  }
  if (cut) out += "\u2026";
  return out;
}

logPages::logPages(std::string path, size_t every, size_t marksMost)
    : path_(std::move(path)), every_(std::max<size_t>(every, 1)), marksMost_(std::max<size_t>(marksMost, 2)) {
  reset();
}

void logPages::reset() {
  marks_.assign(1, 0);
  end_ = breaks_ = lastStart_ = 0;
}

bool logPages::refresh() {
  std::error_code ec;
  auto kind = std::filesystem::symlink_status(fsPath(path_), ec);
  uint64_t size = ec || !std::filesystem::is_regular_file(kind) ? 0 : std::filesystem::file_size(fsPath(path_), ec);
  if (ec || !std::filesystem::is_regular_file(kind)) {
    reset();
    return false;
  }
  if (size < end_) reset();
  if (size == end_) return true;
  int fd = sysOpen(path_, O_RDONLY, 0);
  if (fd < 0) {
    reset();
    return false;
  }
  std::vector<char> buf(piece);
  // Up to the size seen: what a writer adds meanwhile waits for the next call.
  while (end_ < size) {
    long r = sysReadAt(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size - end_)), end_);
    if (r <= 0) break;
    const char* b = buf.data();
    const char* e = b + r;
    for (const char* p = b; p < e; p++) {
      p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
      if (!p) break;
      breaks_++;
      lastStart_ = end_ + static_cast<uint64_t>(p - b) + 1;
      if (breaks_ % every_ != 0) continue;
      marks_.push_back(lastStart_);
      if (marks_.size() <= marksMost_) continue;
      // Every other mark goes: marks_[k] is then line k * 2 * every's start.
      size_t j = 0;
      for (size_t i = 0; i < marks_.size(); i += 2) marks_[j++] = marks_[i];
      marks_.resize(j);
      every_ *= 2;
    }
    end_ += static_cast<uint64_t>(r);
  }
  sysClose(fd);
  return true;
}

std::vector<std::string> logPages::lines(uint64_t first, size_t n) const {
  std::vector<std::string> out;
  uint64_t total = count();
  if (first >= total || n == 0) return out;
  n = static_cast<size_t>(std::min<uint64_t>(n, total - first));
  size_t k = static_cast<size_t>(first / every_);
  int fd = sysOpen(path_, O_RDONLY, 0);
  if (fd < 0) return out;
  scanner s{fd, marks_[k], end_};
  bool ok = true;
  for (uint64_t i = static_cast<uint64_t>(k) * every_; i < first && ok; i++) ok = s.skip();
  // One byte more than is shown: the CR of a CR LF does not make a line cut.
  std::string raw;
  bool over = false;
  while (ok && out.size() < n && s.line(raw, logLineCut + 1, over)) {
    bool cut = over || (raw.size() > logLineCut && raw.back() != '\r');
    if (cut) raw.resize(logLineCut);
    out.push_back(logLineText(raw, cut));
  }
  sysClose(fd);
  return out;
}

}  // namespace kestrune
