#include "state.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "file.h"
#include "json.h"
#include "lock.h"
#include "paths.h"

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

std::string home() {
  std::string h = homeDir();
  return h.empty() ? "." : h;
}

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

// A save's temporary file: "." + the file's name + "." + six letters or digits.
bool isSave(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

// A save locks its temporary file right after making it, until the rename.
// Only a file that nobody holds and that is over a minute old is removed:
// the minute covers the moment between making and locking, the lock a save
// that is slow to write.
void removeStaleSaves(const std::string& path) {
  namespace fs = std::filesystem;
  const std::string prefix = "." + baseOf(path) + ".";
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(fsPath(dirOf(path)), ec), end; !ec && it != end; it.increment(ec)) {
    if (!isSave(fromFsPath(it->path().filename()), prefix)) continue;
    std::error_code e;
    if (it->symlink_status(e).type() != fs::file_type::regular) continue;
    auto when = fs::last_write_time(it->path(), e);
    if (e || now - when < std::chrono::minutes(1)) continue;
    auto held = fileLock::tryLock(fromFsPath(it->path()), false);
    if (held) fs::remove(it->path(), e);
  }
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
