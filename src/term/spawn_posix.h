// What the pseudo-terminal runner and the hidden command both need to start a
// child and read its end.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace term {

using kestrune::Error;
using kestrune::Result;

Error sysError(const std::string& what, int err);

// A name with a separator is taken from dir; a bare name only along PATH,
// never from the current folder (a program planted there must not run).
Result<std::string> lookPath(const std::string& dir, const std::string& name);

// The launcher's environment with the given entries set; of two settings of
// one key the later wins, as getenv would otherwise see the first.
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& set);

// The null-terminated array execve takes, pointing into v.
std::vector<char*> pointers(std::vector<std::string>& v);

// "exit status N" or "killed by signal N".
std::string exitError(int status);

// waitpid, again after a signal interrupts it.
pid_t reap(pid_t pid, int* status);

}  // namespace term
