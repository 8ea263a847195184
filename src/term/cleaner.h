// The cleaner that turns terminal output into plain lines. Knows nothing of
// the application.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace term {

// The cleaned form of a complete text: cursor-forward moves become blanks,
// moves to column 1 line ends, other escape sequences go, "\r\n" becomes "\n";
// a lone "\r" stays for the caller.
std::string Clean(std::string_view s);

// The same by the regular expressions themselves, pass by pass: the
// reference that Clean's single scan must match byte for byte.
std::string cleanByPatterns(std::string_view s);

// Streaming form: holds back a cut escape sequence, a trailing CR and a cut
// UTF-8 character (never more than 255 bytes). One Cleaner per stream; the
// concatenation of everything returned is the cleaned stream.
class Cleaner {
public:
  std::string Clean(std::string_view chunk);
  std::string Flush();
  // The same into out, which is replaced: a reader that keeps out between
  // chunks allocates nothing per chunk.
  void Clean(std::string_view chunk, std::string& out);
  void Flush(std::string& out);
  // The bytes kept back for the next chunk.
  size_t held() const { return tail_.size(); }

private:
  void settle(std::string_view s, bool last, std::string& text);

  std::string tail_;
  bool cr_ = false;  // a CR ended the text handed out last, and is held
  // tail_ and the next chunk, when tail_ holds something.
  std::string joined_;
};

// Where the unfinished end of s begins (s.size() when nothing is unfinished).
size_t unfinished(std::string_view s);
// Whether the escape sequence at the start of e is complete within e.
bool escapeEnds(std::string_view e);

}  // namespace term
