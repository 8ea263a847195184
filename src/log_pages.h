// A build log of any size, shown a page at a time with little memory: the
// offsets of a few line starts are kept (every 256th line's at first), and
// only the lines a screen asks for are read from the file. Growth is followed
// by reading just the new end. Not for use from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// A line longer than this many bytes is cut for display, and ends in "…".
inline constexpr size_t logLineCut = 4096;

class logPages {
public:
  // No file is read until refresh. Every line start at a multiple of every is
  // kept; past marksMost of them, every other one is dropped and every
  // doubles, so the index never holds more than marksMost offsets.
  explicit logPages(std::string path, size_t every = 256, size_t marksMost = size_t{1} << 16);

  // Indexes what was added to the file since the last call (all of it at
  // first). A file shorter than what was indexed is another file under that
  // name: it is indexed anew. False when it is no regular file that can be
  // read; the index is then empty.
  bool refresh();

  // The lines indexed so far; a last line without its line feed counts.
  uint64_t count() const { return breaks_ + (end_ > lastStart_ ? 1 : 0); }

  // Up to n lines from line first (counted from 0), ready to draw: a line
  // feed's CR, escape sequences and other control characters (but tabs) left
  // out, what a lone CR overwrote left out, invalid UTF-8 as U+FFFD, cut at
  // logLineCut bytes on a character's edge. Only indexed bytes are read; fewer
  // lines when the file cannot be read.
  std::vector<std::string> lines(uint64_t first, size_t n) const;

  // The bytes of the file indexed so far.
  uint64_t size() const { return end_; }
  // The memory the index takes, in bytes.
  size_t indexBytes() const { return marks_.capacity() * sizeof(uint64_t); }

private:
  void reset();

  std::string path_;
  size_t every_;
  size_t marksMost_;
  // marks_[k]: where line k * every_ starts.
  std::vector<uint64_t> marks_;
  uint64_t end_ = 0;        // bytes indexed
  uint64_t breaks_ = 0;     // line feeds among them
  uint64_t lastStart_ = 0;  // where the last line starts
};

// A raw line of a log as lines() gives it; cut says the line went on.
std::string logLineText(std::string_view raw, bool cut);

}  // namespace kestrune
