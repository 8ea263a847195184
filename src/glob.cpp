/*
 * Finds files under a folder by a slash-separated wildcard pattern. glob splits the pattern into
 * parts, and walk goes down one folder level for each part. A part without wildcards is joined as
 * written. A wildcard part is matched with wildMatch against the folder's sorted names, both
 * lowered first. Every part but the last must name a folder, and the last must name something that
 * exists and is not a folder. wildMatch decodes both strings to code points, turns the pattern
 * into tokens with compile, and matches them with a single star backtrack. hasFile tries the
 * '|'-separated alternatives in turn.
 */
#include "glob.h"

#include <algorithm>
#include <filesystem>

#include "paths.h"
#include "text.h"

namespace kestrune {

namespace {

// Decodes UTF-8 for matching; an invalid byte stands for itself, kept apart
// from every real character.
std::u32string runes(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    bool ok;
    char32_t r = decodeRune(s, i, &ok);
    // An invalid byte maps above 0x10FFFF, so for example 0xFF becomes 0x1100FF and can never
    // equal a decoded character.
    out += ok ? r : 0x110000 + static_cast<unsigned char>(s[at]);
  }
  return out;
}

// A lit token uses c, while a set token uses ranges, inverted when neg is set.
struct Token {
  enum Kind { lit, any, star, set } kind;
  char32_t c = 0;
  bool neg = false;
  std::vector<std::pair<char32_t, char32_t>> ranges = {};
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
        // A ']' closes the set only once it holds a range, so "[]" reaches the test below and is
        // refused.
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
          // A range needs a real upper end, so "[a-]" and "[a--]" are malformed.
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
      // The character is in the set if any range holds it, and neg inverts the answer.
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
  // Sorting the names makes the results come out in byte order.
  std::sort(names.begin(), names.end());
  return names;
}

void walk(const std::string& cur, const std::vector<std::string>& parts, size_t i, std::vector<std::string>& out) {
  const std::string& part = parts[i];
  std::vector<std::string> candidates;
  // Without wildcards the part is used as written, so its case must match the name on disk
  // exactly.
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
      // Only the last part may name a file; folders are skipped there.
      if (fileExists(p)) out.push_back(p);
    } else if (isDir(p)) {
      walk(p, parts, i + 1, out);
    }
  }
}

}  // namespace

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
  // Backslashes count as separators, so "a\b" splits exactly like "a/b".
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

}  // namespace kestrune
