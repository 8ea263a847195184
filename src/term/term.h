// A console child on a pseudo terminal (pseudo console on Windows) whose whole
// process tree can be stopped, a hidden command runner, and the cleaner that
// turns terminal output into plain lines. Knows nothing of the application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace term {

using kestrune::Error;
using kestrune::Result;
using kestrune::Status;

// Used in this order: Start, Read (one thread) until it returns 0 or fails,
// then Wait; Kill at any time from any thread.
class Proc {
public:
  virtual ~Proc() = default;
  // Console output into buf; 0 is the end of the stream.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Bytes to the console's input, as if typed.
  virtual Result<size_t> Write(const char* buf, size_t n) = 0;
  // Stops the child's whole tree; any thread, any number of times, also after
  // the end (then nothing happens). Returns once the stop is requested.
  virtual void Kill() = 0;
  // Blocks until the child has ended, closes the streams, returns the exit
  // code (128 + the signal where a signal ended it). Later calls return the
  // same code at once. Wide, because a Windows status such as 0xC0000005
  // must not read as a negative number.
  virtual int64_t Wait() = 0;
  virtual int64_t Pid() const = 0;
};

// Runs name with args in dir on a 250 x 50 console. A name with a separator is
// taken relative to dir; a bare name is looked up along PATH only.
Result<std::shared_ptr<Proc>> Start(const std::string& dir, const std::string& name,
                                    const std::vector<std::string>& args);

// A hidden command: no console or window, stdin from the null device, the
// launcher's environment plus what the caller adds. A name is found as for
// Start, with Dir in place of dir.
class Command {
public:
  Command(std::string name, std::vector<std::string> args) : name_(std::move(name)), args_(std::move(args)) {}
  Command& Dir(std::string dir) {
    dir_ = std::move(dir);
    return *this;
  }
  Command& Env(const std::string& key, const std::string& value) {
    env_.emplace_back(key, value);
    return *this;
  }
  // Stopping the token ends the command (and what it started) and the run
  // with an error: a dialog closes when the launcher does.
  Command& Stop(std::stop_token stop) {
    stop_ = std::move(stop);
    return *this;
  }
  // Runs to the end and returns its standard output; an error when it cannot
  // start or does not exit with 0 ("exit status N").
  Result<std::string> Output() { return run(true); }
  // Runs to the end with no output kept; an error as for Output.
  Status Run() {
    Result<std::string> r = run(false);
    if (!r) return r.error();
    return std::nullopt;
  }

  const std::string& name() const { return name_; }
  const std::vector<std::string>& args() const { return args_; }

private:
  Result<std::string> run(bool keep);

  std::string name_;
  std::vector<std::string> args_;
  std::string dir_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::stop_token stop_;
};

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
  // The bytes kept back for the next chunk.
  size_t held() const { return tail_.size(); }

private:
  std::string settle(std::string_view s, bool last);

  std::string tail_;
  bool cr_ = false;  // a CR ended the text handed out last, and is held
};

// Where the unfinished end of s begins (s.size() when nothing is unfinished).
size_t unfinished(std::string_view s);
// Whether the escape sequence at the start of e is complete within e.
bool escapeEnds(std::string_view e);

}  // namespace term
