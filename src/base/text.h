// UTF-8 helpers shared by matching, the output lines and the reasons shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

inline constexpr char32_t replacementChar = 0xFFFD;

// Decodes one character at s[i]; advances i. An invalid byte (also an overlong
// form, a surrogate or a value past U+10FFFF) is U+FFFD and takes one byte.
char32_t decodeRune(std::string_view s, size_t& i, bool* valid = nullptr);
void appendRune(std::string& out, char32_t r);

// Lower or upper case for ASCII and the common European alphabets; other
// characters and invalid bytes are kept as they are.
std::string lower(std::string_view s);
std::string upperFirst(std::string_view s);
// Whether a and b are equal with ASCII letters of either case taken as one.
bool sameFold(std::string_view a, std::string_view b);

// White space trimmed at both ends.
std::string_view trimSpace(std::string_view s);

// A run of ASCII digits as a number, held at INT64_MAX when it is larger.
int64_t parseCount(std::string_view digits);

// A revision as a player reads it: a full commit hash cut to its first seven
// digits, a branch or tag as it is.
std::string shortRev(std::string_view rev);

// A duration cut to whole seconds: 0s, 59s, 1m0s, 1h2m5s.
std::string duration(std::chrono::nanoseconds d);

// A file-name-safe form of a name: "Start Game (HD)" gives "start-game-hd".
std::string slug(std::string_view text);

// Standard Base64 with padding; nullopt when s is not that.
std::optional<std::string> base64Decode(std::string_view s);

}  // namespace kestrune
