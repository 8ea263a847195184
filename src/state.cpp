#include "state.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <tuple>

#include "file.h"
#include "json.h"
#include "lock.h"
#include "paths.h"
#include "text.h"

namespace kestrune {

namespace {

std::string quote(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

// A text over textMost keeps the value it had; such a list entry is dropped.
void bound(std::string& got, const std::string& had) {
  if (got.size() > textMost) got = had;
}
void bound(std::vector<std::string>& got, const std::vector<std::string>&) {
  std::erase_if(got, [](const std::string& id) { return id.size() > textMost; });
}

std::string encodeValue(const std::string& s) { return quote(s); }
// An empty list is written as null, which reads back as empty.
std::string encodeValue(const std::vector<std::string>& list) {
  if (list.empty()) return "null";
  std::string out = "[\n";
  for (size_t i = 0; i < list.size(); i++) out += "    " + quote(list[i]) + (i + 1 < list.size() ? ",\n" : "\n");
  return out + "  ]";
}

}  // namespace

std::string stateDir() {
  std::string base = configDir();
  if (base.empty()) base = homeDir();
  return join(base.empty() ? std::string_view(".") : std::string_view(base), "kestrune-launcher");
}

std::vector<Field> stateFields(state& st) {
  std::vector<Field> fields;
  for (const stateKey& k : stateKeys)
    std::visit([&](auto member) { fields.push_back(field(k.name, st.*member)); }, k.field);
  return fields;
}

std::string readState(const std::string& path) { return readAll(path, stateMost); }

void decodeState(std::string_view bytes, state& st) {
  state next = st;
  auto err = decode(bytes, stateFields(next));
  // Only a syntax error leaves everything as it was; type errors keep the rest.
  if (err && err->message().rfind("invalid JSON", 0) == 0) return;
  for (const stateKey& k : stateKeys) std::visit([&](auto member) { bound(next.*member, st.*member); }, k.field);
  st = std::move(next);
}

namespace {

// Whether bytes can be what a save of encodeState began to write: nothing
// yet, or the file's opening, or more that starts with it.
bool startsLikeState(std::string_view bytes) {
  static const std::string opening = "{\n  " + quote(stateKeys[0].name) + ": ";
  size_t n = std::min(bytes.size(), opening.size());
  return bytes.substr(0, n) == std::string_view(opening).substr(0, n);
}

}  // namespace

// A save locks its temporary file right after making it, until the rename.
// Only what a save can show it made is removed: a name of writeFileAtomic's
// marked form whose content begins as a state file does, that nobody holds
// and that is over a minute old. The minute covers the moment between making
// and locking, the lock a save that is slow to write. A file of the player's
// that merely looks like one stays.
void removeStaleSavesOf(const std::string& path, const std::function<bool(const std::string&)>& ours) {
  namespace fs = std::filesystem;
  const std::string base = baseOf(path);
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(fsPath(dirOf(path)), ec), end; !ec && it != end; it.increment(ec)) {
    if (!isAtomicTemp(fromFsPath(it->path().filename()), base)) continue;
    std::error_code e;
    if (it->symlink_status(e).type() != fs::file_type::regular) continue;
    auto when = fs::last_write_time(it->path(), e);
    if (e || now - when < std::chrono::minutes(1)) continue;
    std::string p = fromFsPath(it->path());
    if (!ours(p)) continue;
    auto held = fileLock::tryLock(p, false);
    if (held) fs::remove(it->path(), e);
  }
}

void removeStaleSaves(const std::string& path) {
  removeStaleSavesOf(path, [](const std::string& p) {
    auto bytes = readWhole(p, stateMost);
    return bytes && startsLikeState(*bytes);
  });
}

namespace {

// Whether the log at path begins as the build log of port name: its first
// line is buildLogOpening, a repository whose last part is name, " at ".
bool madeByBuild(const std::string& path, std::string_view name) {
  auto head = readStart(path, 4096);
  if (!head || !head->starts_with(buildLogOpening)) return false;
  std::string_view line(*head);
  line = line.substr(buildLogOpening.size(), line.find('\n') - buildLogOpening.size());
  size_t at = line.find(" at ");
  if (at == std::string_view::npos) return false;
  std::string_view repo = line.substr(0, at);
  return repo.size() > name.size() && repo.ends_with(name) && repo[repo.size() - name.size() - 1] == '/';
}

}  // namespace

namespace {

// The build logs of one port in dir that the launcher can show it wrote,
// newest first: stamp, counter and path.
std::vector<std::tuple<std::string, int64_t, std::string>> buildLogs(const std::string& dir, const std::string& name) {
  static const RE2 form(R"(-(\d{8}-\d{6})(?:-(\d+))?\.log)");
  std::vector<std::tuple<std::string, int64_t, std::string>> logs;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(fsPath(dir), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string base = fromFsPath(it->path().filename());
    std::string stamp, n;
    if (!base.starts_with(name) || !RE2::FullMatch(std::string_view(base).substr(name.size()), form, &stamp, &n))
      continue;
    std::error_code kind;
    if (it->symlink_status(kind).type() != std::filesystem::file_type::regular) continue;
    std::string p = join(dir, base);
    if (!madeByBuild(p, name)) continue;
    logs.emplace_back(stamp, n.empty() ? 1 : parseCount(n), p);
  }
  std::sort(logs.begin(), logs.end(), std::greater<>());
  return logs;
}

}  // namespace

void pruneBuildLogs(const std::string& dir, const std::string& name, const std::string& current, size_t keep) {
  auto logs = buildLogs(dir, name);
  std::erase_if(logs, [&](const auto& l) { return std::get<2>(l) == current; });
  // The log in use is the newest and counts among those kept.
  if (keep > 0) keep--;
  if (logs.size() <= keep) return;
  for (size_t i = keep; i < logs.size(); i++) sysRemove(std::get<2>(logs[i]));
}

std::string newestBuildLog(const std::string& dir, const std::string& name) {
  auto logs = buildLogs(dir, name);
  return logs.empty() ? std::string() : std::get<2>(logs.front());
}

std::string encodeState(const state& st) {
  std::string out;
  for (const stateKey& k : stateKeys) {
    out += out.empty() ? "{\n  " : ",\n  ";
    std::visit([&](auto member) { out += quote(k.name) + ": " + encodeValue(st.*member); }, k.field);
  }
  return out + "\n}";
}

}  // namespace kestrune
