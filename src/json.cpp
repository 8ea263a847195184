/*
 * Parses JSON bytes and reads them into caller variables through Field entries whose closures hold
 * references to those variables, so the variables must outlive the fields. decode parses, then
 * readObject matches each key of an object to a field and hands its value on with a path such as
 * "a.b" or "a[2]". Reader keeps only the first type error, while reading goes on for the other
 * keys.
 */
#include "json.h"

#include "text.h"

namespace kestrune {

namespace {

// Every type not listed above falls to "a number".
const char* kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "a text";
    case Json::value_t::boolean: return "true or false";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    case Json::value_t::null: return "null";
    default: return "a number";
  }
}

}  // namespace

Result<Json> parseJson(std::string_view bytes) {
  try {
    return Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception& e) {
    // Not only parse_error: a number too large for a double (1e999) throws
    // out_of_range from inside the parser.
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string what = e.what();
    // The tag is cut only when the message starts with "[json.exception" and has a "] " in it.
    if (auto at = what.find("] "); what.rfind("[json.exception", 0) == 0 && at != std::string::npos)
      what = what.substr(at + 2);
    return Error("invalid JSON: " + what);
  }
}

void Reader::wrongType(const std::string& where, const Json& v, const char* want) {
  // Only the first error is kept; later ones are dropped.
  if (!err) err = Error("\"" + where + "\" holds " + kindOf(v) + " where " + want + " belongs");
}

// An exact key match is tried first and only then a match ignoring letter case, so "Name" reaches
// the field "name". At the top level the path is the bare key, and below it parent.key.
void readObject(const Json& v, const std::vector<Field>& fields, Reader& r, const std::string& where) {
  if (v.is_null()) return;
  if (!v.is_object()) return r.wrongType(where.empty() ? "the document" : where, v, "an object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Field* match = nullptr;
    for (const Field& f : fields)
      if (it.key() == f.key) match = &f;
    if (!match)
      for (const Field& f : fields)
        if (sameFold(it.key(), f.key)) {
          match = &f;
          break;
        }
    if (match) match->read(it.value(), r, where.empty() ? match->key : where + "." + match->key);
  }
}

void readText(const Json& v, std::string& out, Reader& r, const std::string& where) {
  if (v.is_null()) return;
  if (!v.is_string()) return r.wrongType(where, v, "a text");
  out = v.get<std::string>();
}

void readBool(const Json& v, bool& out, Reader& r, const std::string& where) {
  if (v.is_null()) return;
  if (!v.is_boolean()) return r.wrongType(where, v, "true or false");
  out = v.get<bool>();
}

// A non-list leaves out unchanged, while a list replaces it whole: ["a", 3] gives {"a", ""}, with
// an error at "key[1]" and the item keeping its place.
void readTexts(const Json& v, std::vector<std::string>& out, Reader& r, const std::string& where) {
  if (v.is_null()) return;
  if (!v.is_array()) return r.wrongType(where, v, "a list of texts");
  std::vector<std::string> items;
  for (size_t i = 0; i < v.size(); i++) {
    std::string s;
    readText(v[i], s, r, where + "[" + std::to_string(i) + "]");
    items.push_back(std::move(s));
  }
  out = std::move(items);
}

Field field(const char* key, std::string& out) {
  return {key, [&out](const Json& v, Reader& r, const std::string& w) { readText(v, out, r, w); }};
}

Field field(const char* key, std::vector<std::string>& out) {
  return {key, [&out](const Json& v, Reader& r, const std::string& w) { readTexts(v, out, r, w); }};
}

Field field(const char* key, bool& out) {
  return {key, [&out](const Json& v, Reader& r, const std::string& w) { readBool(v, out, r, w); }};
}

std::optional<Error> decode(std::string_view bytes, const std::vector<Field>& fields) {
  // A syntax error returns before any field is touched.
  auto doc = parseJson(bytes);
  if (!doc) return doc.error();
  Reader r;
  readObject(*doc, fields, r, "");
  return r.err;
}

}  // namespace kestrune
