#include "tree_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>

#include "file.h"
#include "inflate.h"
#include "lock.h"
#include "paths.h"
#include "state.h"
#include "text.h"
#include "unzip.h"

namespace kestrune {

namespace {

constexpr std::string_view versionLine = "kestrune tree index 1\n";
constexpr std::string_view indexMark = ".kestrune-index-";
constexpr size_t markedSize = 20;
// An index of a million files is some 80 MiB; anything larger is not ours.
constexpr size_t indexMost = 256u << 20;

// FNV-1a: the digits of an index's name follow from the tree's name.
uint64_t nameHash(std::string_view s) {
  uint64_t h = 14695981039346656037ULL;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

std::string indexName(std::string_view base) {
  std::string name = ".";
  name += base;
  name += indexMark;
  name += markedDigits(nameHash(base));
  return name;
}

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A path on one line: "%", CR and LF escaped as %25, %0D and %0A.
std::string escapePath(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (char c : p) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescapePath(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] != '%') {
      out += p[i];
      continue;
    }
    if (i + 2 >= p.size() || !hexDigit(p[i + 1]) || !hexDigit(p[i + 2])) return std::nullopt;
    out += static_cast<char>(hexValue(p[i + 1]) * 16 + hexValue(p[i + 2]));
    i += 2;
  }
  return out;
}

// A path below the tree: plain parts, none empty, "." or "..", and no NUL.
bool treePath(std::string_view p) {
  if (p.empty() || p.find('\0') != std::string_view::npos) return false;
  size_t i = 0;
  while (true) {
    size_t j = p.find('/', i);
    std::string_view part = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (part.empty() || part == "." || part == "..") return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

template <typename T>
bool number(std::string_view s, T& v, int base = 10) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  return ec == std::errc() && end == s.data() + s.size();
}

// The next line of s from at, without its LF; false when none ends.
bool nextLine(std::string_view s, size_t& at, std::string_view& line) {
  size_t nl = s.find('\n', at);
  if (nl == std::string_view::npos) return false;
  line = s.substr(at, nl - at);
  at = nl + 1;
  return true;
}

std::string crcText(uint32_t crc) { return fmt::format("{:08x}", crc); }

// A save of the index that a killed launcher left: writeFileAtomic's marked
// name beside it, content that begins as an index does, over a minute old
// and held by no save.
void removeStaleIndexSaves(const std::string& path) {
  removeStaleSavesOf(path, [](const std::string& p) {
    auto start = readStart(p, versionLine.size());
    return start && versionLine.starts_with(*start);
  });
}

}  // namespace

bool isCommitId(std::string_view s) { return s.size() == 40 && std::all_of(s.begin(), s.end(), hexDigit); }

std::string indexPath(const std::string& dest) {
  std::string d = clean(dest);
  std::string base = baseOf(d);
  if (base.empty() || base == "." || base == ".." || base == d) return "";
  return join(dirOf(d), indexName(base));
}

bool isIndexName(std::string_view name) {
  if (name.size() <= 1 + indexMark.size() + markedSize || name[0] != '.') return false;
  std::string_view base = name.substr(1, name.size() - 1 - indexMark.size() - markedSize);
  return name == indexName(base);
}

std::string encodeIndex(const treeIndex& idx) {
  std::string out(versionLine);
  out += "commit " + (idx.commit.empty() ? std::string("-") : idx.commit) + "\n";
  out += fmt::format("files {}\n", idx.files.size());
  for (const indexedFile& f : idx.files)
    out += fmt::format("{} {} {:o} {}\n", crcText(f.crc), f.size, f.mode, escapePath(f.path));
  out += "end " + crcText(crc32Of(0, out.data(), out.size())) + "\n";
  return out;
}

std::optional<treeIndex> decodeIndex(std::string_view bytes) {
  if (!bytes.starts_with(versionLine)) return std::nullopt;
  // The closing line: "end " and the CRC-32 of everything before it.
  constexpr size_t endLine = 4 + 8 + 1;
  if (bytes.size() < versionLine.size() + endLine || !bytes.ends_with('\n')) return std::nullopt;
  std::string_view body = bytes.substr(0, bytes.size() - endLine), last = bytes.substr(body.size());
  if (!body.ends_with('\n') || last != "end " + crcText(crc32Of(0, body.data(), body.size())) + "\n")
    return std::nullopt;

  treeIndex idx;
  size_t at = versionLine.size();
  std::string_view line;
  if (!nextLine(body, at, line) || !line.starts_with("commit ")) return std::nullopt;
  line.remove_prefix(7);
  if (line != "-") {
    if (!isCommitId(line)) return std::nullopt;
    idx.commit = lower(line);
  }
  uint64_t count = 0;
  if (!nextLine(body, at, line) || !line.starts_with("files ") || !number(line.substr(6), count)) return std::nullopt;
  // Each file takes at least "crc size mode path\n": no count larger than the bytes allow.
  if (count > body.size() / 16) return std::nullopt;
  idx.files.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; i++) {
    if (!nextLine(body, at, line)) return std::nullopt;
    indexedFile f;
    size_t a = line.find(' '), b = a == std::string_view::npos ? a : line.find(' ', a + 1),
           c = b == std::string_view::npos ? b : line.find(' ', b + 1);
    if (c == std::string_view::npos || a != 8 || !number(line.substr(0, a), f.crc, 16) ||
        !number(line.substr(a + 1, b - a - 1), f.size) || !number(line.substr(b + 1, c - b - 1), f.mode, 8) ||
        f.mode > 07777)
      return std::nullopt;
    auto p = unescapePath(line.substr(c + 1));
    if (!p || !treePath(*p)) return std::nullopt;
    f.path = std::move(*p);
    idx.files.push_back(std::move(f));
  }
  if (at != body.size()) return std::nullopt;
  return idx;
}

Result<treeIndex> indexArchive(const std::string& zipPath) {
  std::string comment;
  auto files = unzippedFiles(zipPath, comment);
  if (!files) return files.error();
  treeIndex idx;
  if (std::string_view c = trimSpace(comment); isCommitId(c)) idx.commit = lower(c);
  idx.files.reserve(files->size());
  // The mode as unzip gives a file: its own execute bits on 0644.
  for (unzippedFile& f : *files)
    idx.files.push_back({std::move(f.path), f.size, f.crc, static_cast<uint16_t>(0644 | (f.perm & 0111))});
  return idx;
}

Status saveIndex(const std::string& dest, const treeIndex& idx) {
  std::string p = indexPath(dest);
  if (p.empty()) return Error("no index beside " + dest + ": it has no name of its own");
  removeStaleIndexSaves(p);
  return writeFileAtomic(p, encodeIndex(idx), 0644);
}

std::optional<treeIndex> loadIndex(const std::string& dest) {
  std::string p = indexPath(dest);
  if (p.empty()) return std::nullopt;
  auto bytes = readWhole(p, indexMost);
  if (!bytes) return std::nullopt;
  return decodeIndex(*bytes);
}

void dropIndex(const std::string& dest) {
  if (std::string p = indexPath(dest); !p.empty()) sysRemove(p);
}

Result<treeCheck> checkTree(std::stop_token ctx, const std::string& dest, const treeIndex& idx,
                            const std::function<void(uint64_t done, uint64_t total)>& onFile, bool untilFirst) {
  auto cancelled = [&] { return Error("checking " + dest + ": cancelled", kCancelled); };
  const uint64_t total = idx.files.size();
  treeCheck r;
  // Until the first difference, the count starts once sizes and kinds have
  // passed: a fetch that then downloads never shows files counted.
  if (onFile && !untilFirst) onFile(0, total);
  if (ctx.stop_requested()) return cancelled();
  treeLook look(dest);
  if (Status e = look.open()) {
    std::error_code ec;
    if (std::filesystem::symlink_status(fsPath(dest), ec).type() != std::filesystem::file_type::not_found) return *e;
    // Nothing at dest: every file is missing.
    for (const indexedFile& f : idx.files) {
      r.missing.push_back(f.path);
      r.checked++;
      if (untilFirst) break;
    }
    if (onFile && !untilFirst) onFile(r.checked, total);
    return r;
  }
  auto note = [&](treeLook::seen s, const std::string& path) {
    if (s == treeLook::seen::missing) r.missing.push_back(path);
    if (s == treeLook::seen::changed) r.changed.push_back(path);
  };
  // Sizes and kinds first: a missing or resized file is found without
  // reading the content of all the others.
  if (untilFirst) {
    for (const indexedFile& f : idx.files) {
      if (ctx.stop_requested()) return cancelled();
      treeLook::seen s = look.look(f, false, ctx);
      r.checked++;
      if (s != treeLook::seen::same) {
        note(s, f.path);
        return r;
      }
    }
    r.checked = 0;
    if (onFile) onFile(0, total);
  }
  for (const indexedFile& f : idx.files) {
    if (ctx.stop_requested()) return cancelled();
    treeLook::seen s = look.look(f, true, ctx);
    if (s == treeLook::seen::stopped) return cancelled();
    note(s, f.path);
    r.checked++;
    if (onFile) onFile(r.checked, total);
    if (untilFirst && !r.clean()) break;
  }
  return r;
}

}  // namespace kestrune
