#include "shortcuts.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "actions.h"
#include "file.h"
#include "glob.h"
#include "paths.h"
#include "state.h"
#include "steam.h"
#include "system.h"
#include "term/hidden.h"
#include "text.h"

namespace kestrune {

namespace {

enum : uint8_t {
  tMap = 0,
  tString = 1,
  tInt32 = 2,
  tFloat = 3,
  tPointer = 4,
  tWide = 5,
  tColour = 6,
  tUint64 = 7,
  tEnd = 8,
  tInt64 = 10
};

// Nesting deeper than this is no list Steam wrote.
constexpr int maxDepth = 64;

struct reader {
  std::string_view in;
  size_t at = 0;

  bool cstr(std::string& out) {
    size_t end = in.find('\0', at);
    if (end == std::string_view::npos) return false;
    out.assign(in.substr(at, end - at));
    at = end + 1;
    return true;
  }

  // A leaf's value as raw bytes; false for a kind whose length is not known.
  bool value(uint8_t type, std::string& raw) {
    size_t n = 0;
    switch (type) {
      case tString: {
        size_t end = in.find('\0', at);
        if (end == std::string_view::npos) return false;
        n = end + 1 - at;
        break;
      }
      case tWide: {
        size_t i = at;
        while (i + 1 < in.size() && (in[i] != '\0' || in[i + 1] != '\0')) i += 2;
        if (i + 1 >= in.size()) return false;
        n = i + 2 - at;
        break;
      }
      case tInt32:
      case tFloat:
      case tPointer:
      case tColour: n = 4; break;
      case tUint64:
      case tInt64: n = 8; break;
      default: return false;
    }
    if (in.size() - at < n) return false;
    raw.assign(in.substr(at, n));
    at += n;
    return true;
  }

  // The entries of a map up to its end mark.
  bool map(kvNode& m, int depth) {
    if (depth > maxDepth) return false;
    while (at < in.size()) {
      auto type = static_cast<uint8_t>(in[at++]);
      if (type == tEnd) return true;
      kvNode n;
      n.type = type;
      if (!cstr(n.key)) return false;
      if (type == tMap) {
        if (!map(n, depth + 1)) return false;
      } else if (!value(type, n.raw)) {
        return false;
      }
      m.kids.push_back(std::move(n));
    }
    return false;
  }
};

void encode(const kvNode& n, std::string& out) {
  out += static_cast<char>(n.type);
  out += n.key;
  out += '\0';
  if (n.type != tMap) {
    out += n.raw;
    return;
  }
  for (const kvNode& k : n.kids) encode(k, out);
  out += static_cast<char>(tEnd);
}

kvNode leaf(std::string key, std::string_view s) {
  kvNode n{tString, std::move(key), std::string(s), {}};
  n.raw += '\0';
  return n;
}

kvNode leaf(std::string key, uint32_t v) {
  kvNode n{tInt32, std::move(key), std::string(4, '\0'), {}};
  for (int i = 0; i < 4; i++) n.raw[i] = static_cast<char>(v >> (8 * i) & 0xff);
  return n;
}

// Steam writes paths in the list with quotes around them.
std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string unquoted(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// The script an entry starts, without Steam's quotes; nullopt for a value
// that is no entry or has no script.
std::optional<std::string> entryExe(kvNode& e) {
  kvNode* exe = e.type == tMap ? e.find("Exe") : nullptr;
  if (!exe || !exe->str()) return std::nullopt;
  return unquoted(*exe->str());
}

// Takes the entries whose script passes ours out of f; how many went.
size_t dropEntries(kvFile& f, const scriptTest& ours) {
  auto& kids = f.root.kids;
  size_t before = kids.size();
  std::erase_if(kids, [&](kvNode& e) {
    auto exe = entryExe(e);
    return exe && ours(*exe);
  });
  return before - kids.size();
}

// Every Steam user's list of non-Steam games, each Steam folder once (the
// installer's links make one folder appear under several names).
std::vector<std::string> steamLists() {
  std::vector<std::string> lists;
  std::set<std::string> seen;
  for (const std::string& root : steamRoots()) {
    if (root.empty() || !isDir(root)) continue;
    std::error_code ec;
    auto real = std::filesystem::canonical(fsPath(root), ec);
    if (!seen.insert(ec ? root : fromFsPath(real)).second) continue;
    std::string userdata = join(root, "userdata");
    std::vector<std::string> ids;
    for (auto it = std::filesystem::directory_iterator(fsPath(userdata), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string id = fromFsPath(it->path().filename());
      // Account ids are numbers; 0 is the folder of no account.
      if (id.empty() || id == "0" || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      std::error_code kind;
      if (it->symlink_status(kind).type() != std::filesystem::file_type::directory) continue;
      ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) lists.push_back(join(join(join(userdata, id), "config"), "shortcuts.vdf"));
  }
  return lists;
}

// What entryValue made of s, read back; nullopt for text it cannot have made.
std::optional<std::string> fromEntryValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    if (++i == v.size()) return std::nullopt;
    switch (v[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

void set(kvNode& entry, const std::string& key, kvNode value) {
  if (kvNode* old = entry.find(key)) {
    value.key = old->key;
    *old = std::move(value);
  } else {
    entry.kids.push_back(std::move(value));
  }
}

}  // namespace

kvNode* kvNode::find(std::string_view k) {
  for (kvNode& n : kids)
    if (sameFold(n.key, k)) return &n;
  return nullptr;
}

std::optional<std::string> kvNode::str() const {
  if (type != tString || raw.empty()) return std::nullopt;
  return raw.substr(0, raw.size() - 1);
}

std::optional<kvFile> decodeKV(std::string_view bytes) {
  reader r{bytes};
  kvFile f;
  if (bytes.empty() || static_cast<uint8_t>(bytes[0]) != tMap) return std::nullopt;
  r.at = 1;
  f.root.type = tMap;
  if (!r.cstr(f.root.key) || !r.map(f.root, 0)) return std::nullopt;
  f.tail.assign(bytes.substr(r.at));
  return f;
}

std::string encodeKV(const kvFile& f) {
  std::string out;
  encode(f.root, out);
  return out + f.tail;
}

uint32_t shortcutID(std::string_view exe, std::string_view name) {
  std::string key = inQuotes(exe) + std::string(name);
  uLong c = crc32(0, reinterpret_cast<const Bytef*>(key.data()), static_cast<uInt>(key.size()));
  return static_cast<uint32_t>(c) | 0x80000000u;
}

Result<std::string> addShortcuts(std::string_view bytes, const std::vector<shortcut>& add) {
  kvFile f;
  if (bytes.empty()) {
    // What Steam writes for an empty list: the map and a closing mark after it.
    f.root = kvNode{tMap, "shortcuts", "", {}};
    f.tail = std::string(1, static_cast<char>(tEnd));
  } else {
    auto got = decodeKV(bytes);
    if (!got || !sameFold(got->root.key, "shortcuts")) return Error("not a list of Steam shortcuts");
    f = std::move(*got);
  }
  for (const shortcut& s : add) {
    kvNode* entry = nullptr;
    for (kvNode& e : f.root.kids) {
      if (entryExe(e) == s.exe) {
        entry = &e;
        break;
      }
    }
    if (!entry) {
      // Entries are numbered from 0; the next number is one past the highest.
      long next = 0;
      for (const kvNode& e : f.root.kids) {
        char* end = nullptr;
        long n = std::strtol(e.key.c_str(), &end, 10);
        if (!e.key.empty() && *end == '\0' && n >= next) next = n + 1;
      }
      kvNode e{tMap, std::to_string(next), "", {}};
      e.kids = {leaf("appid", shortcutID(s.exe, s.name)),
                leaf("AppName", s.name),
                leaf("Exe", inQuotes(s.exe)),
                leaf("StartDir", inQuotes(s.dir)),
                leaf("icon", s.icon),
                leaf("ShortcutPath", ""),
                leaf("LaunchOptions", ""),
                leaf("IsHidden", 0u),
                leaf("AllowDesktopConfig", 1u),
                leaf("AllowOverlay", 1u),
                leaf("OpenVR", 0u),
                leaf("Devkit", 0u),
                leaf("DevkitGameID", ""),
                leaf("DevkitOverrideAppID", 0u),
                leaf("LastPlayTime", 0u),
                leaf("FlatpakAppID", ""),
                kvNode{tMap, "tags", "", {}}};
      f.root.kids.push_back(std::move(e));
      continue;
    }
    set(*entry, "AppName", leaf("AppName", s.name));
    set(*entry, "StartDir", leaf("StartDir", inQuotes(s.dir)));
    set(*entry, "icon", leaf("icon", s.icon));
  }
  return encodeKV(f);
}

Status addShortcutsTo(const std::string& path, const std::vector<shortcut>& add) {
  std::error_code ec;
  bool had = std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), ec));
  // A link, a folder or a file too big is not a list Steam wrote: left alone.
  // An empty file is an empty list.
  std::optional<std::string> read = had ? readWhole(path) : std::string();
  if (!read) return Error("could not read " + path);
  const std::string& old = *read;
  auto next = addShortcuts(old, add);
  if (!next) return Error(path + ": " + next.error().message());
  if (had) {
    if (Status e = writeFileAtomic(path + ".bak", old, 0644)) return e;
  } else {
    makeDirs(dirOf(path), 0755);
  }
  return writeFileAtomic(path, *next, 0644);
}

Result<std::string> removeShortcuts(std::string_view bytes, const std::vector<std::string>& exes) {
  if (bytes.empty()) return std::string();
  auto f = decodeKV(bytes);
  if (!f || !sameFold(f->root.key, "shortcuts")) return Error("not a list of Steam shortcuts");
  std::set<std::string> gone(exes.begin(), exes.end());
  dropEntries(*f, [&](const std::string& exe) { return gone.contains(exe); });
  return encodeKV(*f);
}

Result<size_t> removeShortcutsFrom(const std::string& path, const scriptTest& ours) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), ec))) return size_t{0};
  // A link, a folder or a file too big is not a list Steam wrote: left alone.
  std::optional<std::string> old = readWhole(path);
  if (!old) return Error("could not read " + path);
  if (old->empty()) return size_t{0};
  auto f = decodeKV(*old);
  if (!f || !sameFold(f->root.key, "shortcuts")) return Error(path + ": not a list of Steam shortcuts");
  size_t n = dropEntries(*f, ours);
  if (n == 0) return n;
  if (Status e = writeFileAtomic(path + ".bak", *old, 0644)) return *e;
  if (Status e = writeFileAtomic(path, encodeKV(*f), 0644)) return *e;
  return n;
}

steamRemoval removeFromSteam(const scriptTest& ours) {
  steamRemoval r;
  if (steamRunning()) {
    r.running = true;
    return r;
  }
  for (const std::string& list : steamLists()) {
    auto n = removeShortcutsFrom(list, ours);
    if (!n) {
      r.failed.push_back(n.error());
    } else if (*n > 0) {
      r.entries += *n;
      r.users++;
    }
  }
  return r;
}

std::string desktopEntry(const std::string& path) {
  std::string base = baseOf(path);
  size_t dot = base.rfind('.');
  std::string name = dot == std::string::npos ? base : base.substr(0, dot);
  return "[Desktop Entry]\nType=Application\nName=" + entryValue(name) + "\nExec=" + desktopExec(path) +
         "\nPath=" + entryValue(dirOf(path)) + "\nTerminal=false\nIcon=kestrune-launcher\n";
}

std::optional<std::string> entryScript(std::string_view text) {
  size_t at = text.find("\nExec=\"");
  if (at == std::string_view::npos) return std::nullopt;
  at += 7;
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos || end - at < 2 || text[end - 1] != '"') return std::nullopt;
  // desktopExec's two layers undone: the value's escapes, then the quoting.
  auto quoted = fromEntryValue(text.substr(at, end - 1 - at));
  if (!quoted) return std::nullopt;
  std::string path;
  for (size_t i = 0; i < quoted->size(); i++) {
    char c = (*quoted)[i];
    if ((c == '\\' || c == '%') && i + 1 < quoted->size()) c = (*quoted)[++i];
    path += c;
  }
  // Whatever the reading, only an entry made for that very path counts.
  if (path.empty() || desktopEntry(path) != text) return std::nullopt;
  return path;
}

std::string dataHome() {
  std::string x = env("XDG_DATA_HOME");
  // A relative value is invalid by the base-directory rules and is ignored.
  if (x.starts_with('/')) return x;
  return join(home(), ".local/share");
}

std::string applicationsFolder() {
  if (windows) return {};
  return join(dataHome(), "applications");
}

std::string desktopFolder() {
  if (windows) return {};
  auto out = term::Command("xdg-user-dir", {"DESKTOP"}).Output();
  if (out) {
    std::string dir = clean(trimSpace(*out));
    // The home folder itself is how the user-dirs settings switch the Desktop off.
    if (dir == clean(home())) return {};
    if (isDir(dir)) return dir;
  }
  std::string fallback = join(home(), "Desktop");
  return isDir(fallback) ? fallback : std::string();
}

std::vector<std::string> desktopFileNames(const std::string& port, const std::vector<std::string>& displayNames) {
  std::set<std::string> taken;
  std::vector<std::string> out;
  for (const std::string& name : displayNames) {
    std::string s = slug(name), stem = s;
    for (int n = 2; !taken.insert(stem).second; n++) stem = s.empty() ? std::to_string(n) : s + "-" + std::to_string(n);
    out.push_back(port + "-" + stem + ".desktop");
  }
  return out;
}

std::string addToSteam(const std::vector<shortcut>& add) {
  if (steamRunning()) return "Close Steam first, then add the game again.";
  int users = 0;
  std::vector<Error> failed;
  // Each user's list on its own: one that cannot be changed is left as it
  // was and named below, and the others are still updated.
  for (const std::string& list : steamLists()) {
    if (Status e = addShortcutsTo(list, add)) {
      failed.push_back(*e);
    } else {
      users++;
    }
  }
  if (users == 0 && failed.empty()) return "Steam was not found on this computer.";
  std::string why = failed.empty() ? std::string() : failed.front().message();
  if (failed.size() > 1) why += " (and " + std::to_string(failed.size() - 1) + " more)";
  if (users == 0) return "Could not add it to Steam: " + why;
  if (failed.empty()) return "Added to Steam: the game is in your library the next time Steam starts.";
  return "Added to Steam for " + std::to_string(users) + " of " + std::to_string(users + failed.size()) +
         " Steam users; " +
         (failed.size() == 1 ? "the other list was left as it was: " : "the other lists were left as they were: ") +
         why;
}

}  // namespace kestrune
