// Decoding JSON records by the rules all our files share: a key matches
// exactly or, failing that, whatever its letter case; unknown keys are ignored;
// null and missing keys leave the field as it was; a value of the wrong type is
// an error naming the key, while the other keys are still taken.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace kestrune {

using Json = nlohmann::ordered_json;

// Parses a whole document; the error reads like "invalid JSON at line 1, column 3: ...".
Result<Json> parseJson(std::string_view bytes);

// Collects the first type error while decoding goes on.
struct Reader {
  std::optional<Error> err;
  void wrongType(const std::string& where, const Json& v, const char* want);
};

using FieldFn = std::function<void(const Json&, Reader&, const std::string& where)>;
struct Field {
  const char* key;  // lower case
  FieldFn read;
};

void readObject(const Json& v, const std::vector<Field>& fields, Reader& r, const std::string& where);
void readText(const Json& v, std::string& out, Reader& r, const std::string& where);
void readBool(const Json& v, bool& out, Reader& r, const std::string& where);
void readTexts(const Json& v, std::vector<std::string>& out, Reader& r, const std::string& where);

// The usual fields: a key read into a text, a list of texts or a flag.
Field field(const char* key, std::string& out);
Field field(const char* key, std::vector<std::string>& out);
Field field(const char* key, bool& out);

template <class T>
void readList(const Json& v, std::vector<T>& out, Reader& r, const std::string& where,
              const std::function<void(const Json&, T&, Reader&, const std::string&)>& one) {
  if (v.is_null()) return;
  if (!v.is_array()) return r.wrongType(where, v, "a list");
  out.clear();
  for (size_t i = 0; i < v.size(); i++) {
    T item{};
    one(v[i], item, r, where + "[" + std::to_string(i) + "]");
    out.push_back(std::move(item));
  }
}

template <class T>
void readMap(const Json& v, std::map<std::string, T>& out, Reader& r, const std::string& where,
             const std::function<void(const Json&, T&, Reader&, const std::string&)>& one) {
  if (v.is_null()) return;
  if (!v.is_object()) return r.wrongType(where, v, "an object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    one(it.value(), item, r, where + "." + it.key());
    out[it.key()] = std::move(item);
  }
}

// Decodes a document into a record with readObject's rules; the first error
// (syntax or type) is returned after every well-typed key was taken.
std::optional<Error> decode(std::string_view bytes, const std::vector<Field>& fields);

}  // namespace kestrune
