/*
 * Decodes launcher.json into a manifest by handing decode one handler per top-level key, where
 * nested objects go to the read helpers below with the same Reader and location text. After
 * decoding, any source whose dir is not a plain relative path is refused. The other functions
 * answer questions about a decoded manifest: its short name, which ticked choices exist, how its
 * required game files read to a player, whether a folder holds them, and what its accent colour
 * is.
 */
#include "manifest.h"

#include <algorithm>

#include "glob.h"
#include "json.h"
#include "text.h"

namespace kestrune {

namespace {

void readSource(const Json& v, source& s, Reader& r, const std::string& where) {
  readObject(v, {field("repo", s.Repo), field("ref", s.Ref), field("dir", s.Dir)}, r, where);
}

void readChoice(const Json& v, choice& c, Reader& r, const std::string& where) {
  readObject(v, {field("id", c.ID), field("label", c.Label), field("note", c.Note)}, r, where);
}

void readGame(const Json& v, gameInfo& g, Reader& r, const std::string& where) {
  readObject(v,
             {field("name", g.Name), field("files", g.Files), field("steam", g.Steam), field("registry", g.Registry),
              field("get", g.Get)},
             r, where);
}

}  // namespace

Result<manifest> loadManifest(std::string_view bytes) {
  manifest m;
  auto err = decode(
      bytes,
      {field("title", m.Title),
       field("repo", m.Repo),
       field("accent", m.Accent),
       {"note",
        [&](const Json& x, Reader& r, const std::string& w) { readMap<std::string>(x, m.Note, r, w, readText); }},
       {"game", [&](const Json& x, Reader& r, const std::string& w) { readGame(x, m.Game, r, w); }},
       {"sources",
        [&](const Json& x, Reader& r, const std::string& w) { readList<source>(x, m.Sources, r, w, readSource); }},
       {"setup", [&](const Json& x, Reader& r,
                     const std::string& w) { readMap<std::vector<std::string>>(x, m.Setup, r, w, readTexts); }},
       field("play", m.Play),
       {"choices",
        [&](const Json& x, Reader& r, const std::string& w) { readList<choice>(x, m.Choices, r, w, readChoice); }}});
  // A decode error returns before the source check, so a partly filled m is never returned.
  if (err) return *err;
  // Only the first offending source is reported, by index: a dir of "a/../b" in the first source
  // fails at its ".." element as sources[0].dir.
  for (size_t i = 0; i < m.Sources.size(); i++) {
    const std::string& dir = m.Sources[i].Dir;
    if (!plainPath(dir))
      return Error("sources[" + std::to_string(i) + "].dir: \"" + dir + "\" is not a folder inside the build folder")
          .withHint("This port's launcher.json puts a source outside its build folder, so it cannot be built.");
  }
  return m;
}

bool plainName(std::string_view s) {
  // The NUL is given with an explicit length of 4, since the literal would otherwise end before
  // it.
  return !s.empty() && s != "." && s != ".." &&
         s.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Each piece between slashes must pass plainName, so an empty piece is refused: "", "/a", "a/" and
// "a//b" all fail, while "a/b" passes.
bool plainPath(std::string_view s) {
  size_t i = 0;
  while (true) {
    size_t j = s.find('/', i);
    if (!plainName(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i))) return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

// Trailing slashes are dropped first, so "owner/port/" gives "port", and a Repo made only of
// slashes gives ".".
std::string manifest::name() const {
  std::string r = Repo;
  while (!r.empty() && r.back() == '/') r.pop_back();
  if (r.empty()) return ".";
  size_t i = r.rfind('/');
  return i == std::string::npos ? r : r.substr(i + 1);
}

// The loop walks Choices, not ticked, so the order follows the manifest and ticked identifiers
// that name no choice are dropped.
std::vector<std::string> manifest::picked(const std::vector<std::string>& ticked) const {
  std::vector<std::string> out;
  for (const choice& c : Choices)
    if (std::find(ticked.begin(), ticked.end(), c.ID) != ticked.end()) out.push_back(c.ID);
  return out;
}

// Each Files entry may list alternatives split by "|". An alternative whose lower() form matches
// an earlier one in the same entry is kept only in its first spelling, so {"a.exe|A.EXE|b.exe",
// "data"} gives "a.exe or b.exe and data".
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

// An empty dir never matches, and each entry goes to hasFile whole, with its "|" alternatives
// included.
bool manifest::isGame(const std::string& dir) const {
  if (dir.empty()) return false;
  for (const std::string& e : Game.Files)
    if (!hasFile(dir, e)) return false;
  return true;
}

// Hex digits accumulate into v, and any value above 0xFFFFFFFF stops at once. For example,
// "#d0342c" gives r 0xd0, g 0x34, b 0x2c; "ffd0342c" gives the same colour, its top byte lost to
// the uint8_t casts. Alpha is always 255, and "" or "#" gives nullopt.
std::optional<colour> parseAccent(const std::string& accent) {
  std::string s = accent;
  if (!s.empty() && s[0] == '#') s.erase(0, 1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return colour{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 255};
}

}  // namespace kestrune
