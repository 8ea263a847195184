#include "manifest.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "json.h"
#include "paths.h"
#include "registry.h"
#include "text.h"

namespace kestrune {

namespace {

void readSource(const Json& v, source& s, Reader& r, const std::string& where) {
  readObject(v,
             {{"repo", [&](const Json& x, Reader& r, const std::string& w) { readText(x, s.Repo, r, w); }},
              {"ref", [&](const Json& x, Reader& r, const std::string& w) { readText(x, s.Ref, r, w); }},
              {"dir", [&](const Json& x, Reader& r, const std::string& w) { readText(x, s.Dir, r, w); }}},
             r, where);
}

void readChoice(const Json& v, choice& c, Reader& r, const std::string& where) {
  readObject(v,
             {{"id", [&](const Json& x, Reader& r, const std::string& w) { readText(x, c.ID, r, w); }},
              {"label", [&](const Json& x, Reader& r, const std::string& w) { readText(x, c.Label, r, w); }},
              {"note", [&](const Json& x, Reader& r, const std::string& w) { readText(x, c.Note, r, w); }}},
             r, where);
}

void readGame(const Json& v, gameInfo& g, Reader& r, const std::string& where) {
  readObject(v,
             {{"name", [&](const Json& x, Reader& r, const std::string& w) { readText(x, g.Name, r, w); }},
              {"files", [&](const Json& x, Reader& r, const std::string& w) { readTexts(x, g.Files, r, w); }},
              {"steam", [&](const Json& x, Reader& r, const std::string& w) { readText(x, g.Steam, r, w); }},
              {"registry",
               [&](const Json& x, Reader& r, const std::string& w) { readTexts(x, g.Registry, r, w); }},
              {"get", [&](const Json& x, Reader& r, const std::string& w) { readText(x, g.Get, r, w); }}},
             r, where);
}

// Decodes UTF-8 for matching; an invalid byte stands for itself, kept apart
// from every real character.
std::u32string runes(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    bool ok;
    char32_t r = decodeRune(s, i, &ok);
    out += ok ? r : 0x110000 + static_cast<unsigned char>(s[at]);
  }
  return out;
}

struct Token {
  enum Kind { lit, any, star, set } kind;
  char32_t c = 0;
  bool neg = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

// Parses one wildcard part; false when it is malformed (an unclosed or empty
// set, a range with a missing end).
bool compile(const std::u32string& p, std::vector<Token>& out) {
  for (size_t i = 0; i < p.size();) {
    char32_t c = p[i];
    if (c == '*') {
      out.push_back({Token::star});
      i++;
    } else if (c == '?') {
      out.push_back({Token::any});
      i++;
    } else if (c == '[') {
      Token t{Token::set};
      i++;
      if (i < p.size() && p[i] == '^') {
        t.neg = true;
        i++;
      }
      bool closed = false;
      while (i < p.size()) {
        if (p[i] == ']' && !t.ranges.empty()) {
          closed = true;
          i++;
          break;
        }
        char32_t lo = p[i];
        if (lo == '-' || lo == ']') return false;
        i++;
        char32_t hi = lo;
        if (i < p.size() && p[i] == '-') {
          i++;
          if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
          hi = p[i++];
        }
        t.ranges.push_back({lo, hi});
      }
      if (!closed) return false;
      out.push_back(std::move(t));
    } else {
      out.push_back({Token::lit, c});
      i++;
    }
  }
  return true;
}

bool one(const Token& t, char32_t c) {
  switch (t.kind) {
    case Token::lit: return t.c == c;
    case Token::any: return true;
    case Token::set: {
      bool in = false;
      for (auto [lo, hi] : t.ranges) in = in || (lo <= c && c <= hi);
      return in != t.neg;
    }
    default: return false;
  }
}

std::vector<std::string> listSorted(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(fsPath(dir), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(fromFsPath(it->path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

void walk(const std::string& cur, const std::vector<std::string>& parts, size_t i,
          std::vector<std::string>& out) {
  const std::string& part = parts[i];
  std::vector<std::string> candidates;
  if (part.find_first_of("*?[") == std::string::npos) {
    candidates.push_back(part);
  } else {
    std::string want = lower(part);
    for (const std::string& n : listSorted(cur))
      if (wildMatch(want, lower(n))) candidates.push_back(n);
  }
  for (const std::string& c : candidates) {
    std::string p = join(cur, c);
    if (i + 1 == parts.size()) {
      if (fileExists(p)) out.push_back(p);
    } else if (isDir(p)) {
      walk(p, parts, i + 1, out);
    }
  }
}

std::vector<std::string> steamRoots() {
#ifdef _WIN32
  return {regValue("HKCU\\Software\\Valve\\Steam\\SteamPath"),
          regValue("HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam\\InstallPath"),
          "C:\\Program Files (x86)\\Steam"};
#else
  std::string h = homeDir();
  if (h.empty()) return {};
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string data = xdg && xdg[0] == '/' ? std::string(xdg) : join(h, ".local/share");
  return {join(data, "Steam"),
          join(h, ".steam/steam"),
          join(h, ".steam/root"),
          join(h, ".steam/debian-installation"),
          join(h, ".var/app/com.valvesoftware.Steam/.local/share/Steam"),
          join(h, ".var/app/com.valvesoftware.Steam/data/Steam"),
          join(h, "snap/steam/common/.local/share/Steam")};
#endif
}

}  // namespace

Result<manifest> loadManifest(std::string_view bytes) {
  manifest m;
  auto err = decode(
      bytes,
      {{"title", [&](const Json& x, Reader& r, const std::string& w) { readText(x, m.Title, r, w); }},
       {"repo", [&](const Json& x, Reader& r, const std::string& w) { readText(x, m.Repo, r, w); }},
       {"accent", [&](const Json& x, Reader& r, const std::string& w) { readText(x, m.Accent, r, w); }},
       {"note",
        [&](const Json& x, Reader& r, const std::string& w) {
          readMap<std::string>(x, m.Note, r, w, readText);
        }},
       {"game", [&](const Json& x, Reader& r, const std::string& w) { readGame(x, m.Game, r, w); }},
       {"sources",
        [&](const Json& x, Reader& r, const std::string& w) { readList<source>(x, m.Sources, r, w, readSource); }},
       {"setup",
        [&](const Json& x, Reader& r, const std::string& w) {
          readMap<std::vector<std::string>>(x, m.Setup, r, w, readTexts);
        }},
       {"play", [&](const Json& x, Reader& r, const std::string& w) { readText(x, m.Play, r, w); }},
       {"choices",
        [&](const Json& x, Reader& r, const std::string& w) { readList<choice>(x, m.Choices, r, w, readChoice); }}});
  if (err) return *err;
  for (size_t i = 0; i < m.Sources.size(); i++) {
    const std::string& dir = m.Sources[i].Dir;
    if (!plainPath(dir))
      return Error("sources[" + std::to_string(i) + "].dir: \"" + dir + "\" is not a folder inside the build folder")
          .withHint("This port's launcher.json puts a source outside its build folder, so it cannot be built.");
  }
  return m;
}

bool plainName(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool plainPath(std::string_view s) {
  size_t i = 0;
  while (true) {
    size_t j = s.find('/', i);
    if (!plainName(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i))) return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

std::string manifest::name() const {
  std::string r = Repo;
  while (!r.empty() && r.back() == '/') r.pop_back();
  if (r.empty()) return ".";
  size_t i = r.rfind('/');
  return i == std::string::npos ? r : r.substr(i + 1);
}

std::vector<std::string> manifest::picked(const std::vector<std::string>& ticked) const {
  std::vector<std::string> out;
  for (const choice& c : Choices)
    if (std::find(ticked.begin(), ticked.end(), c.ID) != ticked.end()) out.push_back(c.ID);
  return out;
}

std::string manifest::filesText() const {
  std::string out;
  for (size_t e = 0; e < Game.Files.size(); e++) {
    std::vector<std::string> seen, kept;
    std::string alt;
    const std::string& entry = Game.Files[e];
    size_t start = 0;
    while (true) {
      size_t bar = entry.find('|', start);
      alt = entry.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      std::string l = lower(alt);
      if (std::find(seen.begin(), seen.end(), l) == seen.end()) {
        seen.push_back(l);
        kept.push_back(alt);
      }
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (e) out += " and ";
    for (size_t i = 0; i < kept.size(); i++) out += (i ? " or " : "") + kept[i];
  }
  return out;
}

std::optional<colour> parseAccent(const std::string& accent) {
  std::string s = accent;
  if (!s.empty() && s[0] == '#') s.erase(0, 1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                            : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return colour{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 255};
}

bool isDir(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(fsPath(path), ec);
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  if (path.empty()) return false;
  auto st = std::filesystem::status(fsPath(path), ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

bool wildMatch(const std::string& part, const std::string& name) {
  std::vector<Token> toks;
  if (!compile(runes(part), toks)) return false;
  std::u32string s = runes(name);
  // Iterative match with one backtrack point per star.
  size_t p = 0, i = 0, starP = std::string::npos, starI = 0;
  while (i < s.size()) {
    if (p < toks.size() && toks[p].kind == Token::star) {
      starP = p++;
      starI = i;
    } else if (p < toks.size() && one(toks[p], s[i])) {
      p++;
      i++;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      i = ++starI;
    } else {
      return false;
    }
  }
  while (p < toks.size() && toks[p].kind == Token::star) p++;
  return p == toks.size();
}

std::vector<std::string> glob(const std::string& dir, const std::string& pattern) {
  std::string p = pattern;
  std::replace(p.begin(), p.end(), '\\', '/');
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    parts.push_back(p.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::vector<std::string> out;
  walk(dir, parts, 0, out);
  return out;
}

bool hasFile(const std::string& dir, const std::string& entry) {
  size_t start = 0;
  while (true) {
    size_t bar = entry.find('|', start);
    std::string alt = entry.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!glob(dir, alt).empty()) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

bool manifest::isGame(const std::string& dir) const {
  if (dir.empty()) return false;
  for (const std::string& e : Game.Files)
    if (!hasFile(dir, e)) return false;
  return true;
}

std::vector<std::string> steamLibraries() {
  static const RE2 vdfPath("\"path\"\\s+\"([^\"]+)\"");
  std::vector<std::string> out;
  for (const std::string& root : steamRoots()) {
    if (root.empty() || !isDir(root)) continue;
    out.push_back(root);
    std::string text = readAll(join(root, "steamapps", "libraryfolders.vdf"));
    re2::StringPiece in(text);
    std::string path;
    while (RE2::FindAndConsume(&in, vdfPath, &path)) {
      std::string single;
      for (size_t i = 0; i < path.size(); i++) {
        single += path[i];
        if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') i++;
      }
      out.push_back(single);
    }
  }
  return out;
}

std::pair<std::string, std::string> manifest::findGame() const {
  for (const std::string& key : Game.Registry) {
    std::string v = regValue(key);
    if (v.empty()) continue;
    v = clean(v);
    if (isGame(v)) return {v, "Found on this computer"};
  }
  if (!Game.Steam.empty())
    for (const std::string& lib : steamLibraries()) {
      std::string dir = join(join(lib, "steamapps", "common"), Game.Steam);
      if (isGame(dir)) return {dir, "Found in your Steam library"};
    }
  return {"", ""};
}

}  // namespace kestrune
