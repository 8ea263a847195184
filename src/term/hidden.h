// A hidden command: a child with no console or window. Knows nothing of the
// application.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace term {

using kestrune::Error;
using kestrune::Result;
using kestrune::Status;

// No console or window, stdin from the null device, the launcher's
// environment plus what the caller adds. A name with a separator is taken
// relative to Dir; a bare name is looked up along PATH only.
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

}  // namespace term
